// The single-instance socket: the quoting of handed-over arguments, the
// framing and its bounds, the peer check, and the server as a second start
// and a one-shot job meet it.
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

using instance::FrameReader;
using instance::InstanceClient;
using instance::InstanceServer;
using orbel::test::TempFolder;

TEST(HandOverQuoting, HostileArgumentsComeBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"mailto:x@example.org"},
      {"a b", "c"},
      {"a\" \"b"},                        // a quote that would end the argument early
      {"\" \"--cfg\" \"/tmp/evil"},       // ... and add arguments of its own
      {"back\\", "slash\\\"", "\\\\"},  // backslashes before a quote and at the end
      {"\"", "\"\"", " ", "  "},
      {"tab\there", "new\nline", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& arguments : cases) {
    const std::string text = instance::JoinQuotedArguments(arguments);
    std::vector<std::string> back = {"left over"};
    ASSERT_TRUE(instance::SplitQuotedArguments(text, back)) << text;
    EXPECT_EQ(back, arguments) << text;
  }
  // Plain arguments keep the simple form: each in quotes, single spaces.
  EXPECT_EQ(instance::JoinQuotedArguments({"mailto:x@example.org", "/tmp/a b.eml"}),
            "\"mailto:x@example.org\" \"/tmp/a b.eml\"");
}

TEST(HandOverQuoting, TextNotMadeByJoiningIsRefused) {
  const char* cases[] = {
      "plain",             // no quotes
      "\"open",            // never closed
      "\"a\"\"b\"",        // no space between
      "\"a\"  \"b\"",      // two spaces
      "\"a\" ",            // trailing space
      " \"a\"",            // leading space
      "\"a\\x\"",          // an escape of something else
      "\"a\\",             // an escape at the end
      "\"a\" b",           // an unquoted word
  };
  for (const char* text : cases) {
    std::vector<std::string> words = {"kept"};
    EXPECT_FALSE(instance::SplitQuotedArguments(text, words)) << text;
    EXPECT_EQ(words, std::vector<std::string>{"kept"}) << text;
  }
  std::vector<std::string> words;
  EXPECT_FALSE(instance::SplitQuotedArguments(std::string("\"a\0b\"", 5), words));
  EXPECT_FALSE(instance::SplitQuotedArguments("\"a\" \"b\" \"c\"", words, 2));
  EXPECT_TRUE(instance::SplitQuotedArguments("\"a\" \"b\"", words, 2));
}

int64_t OnlyArguments(uint8_t type) { return type == 'A' ? 10 : -1; }

TEST(Framing, FramesAreCutAtTheirLengthAndBounded) {
  {
    // Two frames arriving byte by byte.
    FrameReader reader(&OnlyArguments);
    const std::string bytes = instance::EncodeFrame('A', "hello") + instance::EncodeFrame('A', "");
    uint8_t type = 0;
    std::string payload;
    std::vector<std::string> got;
    for (char c : bytes) {
      reader.Append(&c, 1);
      while (reader.Next(type, payload) == FrameReader::kFrame) got.push_back(payload);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"hello", ""}));
  }
  {
    // A length above the bound is refused from the header alone, before the
    // payload is waited for or kept.
    FrameReader reader(&OnlyArguments);
    const std::string frame = instance::EncodeFrame('A', std::string(11, 'x'));
    reader.Append(frame.data(), 5);
    uint8_t type = 0;
    std::string payload;
    EXPECT_EQ(reader.Next(type, payload), FrameReader::kBad);
    reader.Append(frame.data() + 5, frame.size() - 5);
    EXPECT_EQ(reader.Next(type, payload), FrameReader::kBad);
  }
  {
    // A type the side does not accept, and a 4 GiB length.
    FrameReader reader(&OnlyArguments);
    uint8_t type = 0;
    std::string payload;
    reader.Append("Z", 1);
    EXPECT_EQ(reader.Next(type, payload), FrameReader::kBad);
    FrameReader huge(&OnlyArguments);
    huge.Append("A\xFF\xFF\xFF\xFF", 5);
    EXPECT_EQ(huge.Next(type, payload), FrameReader::kBad);
  }
}

TEST(PeerCheck, OnlyTheSameUserIsAccepted) {
  struct ucred mine {};
  mine.uid = 1000;
  mine.pid = 42;
  EXPECT_TRUE(instance::CredentialAllowed(mine, 1000));
  struct ucred other = mine;
  other.uid = 1001;
  EXPECT_FALSE(instance::CredentialAllowed(other, 1000));
  struct ucred root = mine;
  root.uid = 0;
  EXPECT_FALSE(instance::CredentialAllowed(root, 1000));

  // A real socket pair is this process on both ends.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(instance::PeerAllowed(pair[0], ::geteuid()));
  EXPECT_FALSE(instance::PeerAllowed(pair[0], ::geteuid() + 1));
  ::close(pair[0]);
  ::close(pair[1]);
}

// A socket file nobody listens on, as a run that was killed leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// The server on this thread's event loop; the callers on another thread.
class InstanceServerTest : public testing::Test {
 protected:
  // Runs the event loop until body (on its own thread) has returned.
  template <typename Body>
  void WithCallers(Body body) {
    std::atomic<bool> finished{false};
    std::thread callers([&] {
      body();
      finished = true;
      QMetaObject::invokeMethod(&app_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // A body that failed before the loop ran has its quit queued already.
    QCoreApplication::exec();
    callers.join();
    EXPECT_TRUE(finished);
  }

  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  TempFolder folder_;
};

TEST_F(InstanceServerTest, ArgumentsAndChecksReachTheInstance) {
  std::vector<std::vector<std::string>> received;
  std::vector<std::string> checked;
  InstanceServer::Handlers handlers;
  handlers.arguments = [&](const std::vector<std::string>& a) { received.push_back(a); };
  handlers.check = [&](const std::vector<std::string>& names, InstanceServer::Reply reply) {
    checked = names;
    // The answer comes later, from the loop, as a check's would.
    QTimer::singleShot(0, [reply] { reply(3, "Inbox: 2 new\n"); });
  };
  InstanceServer server(handlers);
  GString error;
  ASSERT_TRUE(server.Listen(folder_.path().c_str(), error)) << error.Buffer();
  struct stat st;
  ASSERT_EQ(::stat((folder_ / instance::kSocketName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WithCallers([&] {
    InstanceClient client;
    ASSERT_EQ(client.Connect(folder_.path().c_str(), 5000), InstanceClient::Probe::kFound);
    EXPECT_EQ(client.InstancePid(), ::getpid());
    GString sendError;
    EXPECT_TRUE(client.SendArguments({"mailto:x@example.org", "a\" \"b"}, 5000, sendError)) << sendError.Buffer();

    InstanceClient checker;
    ASSERT_EQ(checker.Connect(folder_.path().c_str(), 5000), InstanceClient::Probe::kFound);
    int status = -1;
    std::string report;
    EXPECT_TRUE(checker.RunCheck({"Inbox"}, status, report, sendError)) << sendError.Buffer();
    EXPECT_EQ(status, 3);
    EXPECT_EQ(report, "Inbox: 2 new\n");
  });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"mailto:x@example.org", "a\" \"b"}));
  EXPECT_EQ(checked, std::vector<std::string>{"Inbox"});

  server.Close();
  EXPECT_FALSE(std::filesystem::exists(folder_ / instance::kSocketName));
}

// Sends raw bytes after the instance's answer and tells whether the
// instance answered anything before it closed the connection.
std::string RawExchange(const std::string& folder, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  instance::SocketAddress address;
  address.Set(folder.c_str());
  if (::connect(fd, address.Address(), address.Length()) != 0) return "no connection";
  char identity[13];
  size_t got = 0;
  while (got < sizeof identity) {
    const ssize_t n = ::recv(fd, identity + got, sizeof identity - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

TEST_F(InstanceServerTest, BadRequestsAreDroppedAndNeverHandled) {
  int handled = 0;
  InstanceServer::Handlers handlers;
  handlers.arguments = [&](const std::vector<std::string>&) { ++handled; };
  InstanceServer server(handlers);
  GString error;
  ASSERT_TRUE(server.Listen(folder_.path().c_str(), error)) << error.Buffer();
  const std::string quoted = "\"a\"";
  WithCallers([&] {
    // Longer than any request may be: dropped from the header, no answer.
    std::string header = "A";
    const uint32_t big = instance::kMaxRequest + 1;
    for (int i = 0; i < 4; ++i) header += static_cast<char>((big >> (8 * i)) & 0xFF);
    EXPECT_EQ(RawExchange(folder_.path(), header), "");
    // A type only the instance sends.
    EXPECT_EQ(RawExchange(folder_.path(), instance::EncodeFrame('K', "")), "");
    // Without the terminating zero, with a zero inside, or not quoted.
    for (const std::string& payload : {quoted, quoted + std::string("\0\0", 2), std::string("a") + '\0'}) {
      EXPECT_EQ(RawExchange(folder_.path(), instance::EncodeFrame('A', payload)),
                instance::EncodeFrame('E', "malformed request"));
    }
    // More after the one request.
    EXPECT_EQ(RawExchange(folder_.path(), instance::EncodeFrame('A', quoted + '\0') + "x"), "");
    // A caller that sends half a frame does not hold up the next one.
    const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    instance::SocketAddress address;
    address.Set(folder_.path().c_str());
    ASSERT_EQ(::connect(stuck, address.Address(), address.Length()), 0);
    ::send(stuck, "A\x05\x00", 3, MSG_NOSIGNAL);
    EXPECT_EQ(RawExchange(folder_.path(), instance::EncodeFrame('A', quoted + '\0')), instance::EncodeFrame('K', ""));
    ::close(stuck);
  });
  EXPECT_EQ(handled, 1);
}

TEST_F(InstanceServerTest, ALeftOverSocketIsNoInstanceAndIsReplaced) {
  const std::string path = folder_ / instance::kSocketName;
  LeaveStaleSocket(path);
  InstanceClient client;
  EXPECT_EQ(client.Connect(folder_.path().c_str(), 5000), InstanceClient::Probe::kNone);
  // A plain file in its place is no instance either.
  std::filesystem::remove(path);
  orbel::test::WriteAll(path, "not a socket");
  EXPECT_EQ(client.Connect(folder_.path().c_str(), 5000), InstanceClient::Probe::kNone);
  std::filesystem::remove(path);
  LeaveStaleSocket(path);

  InstanceServer server(InstanceServer::Handlers{});
  GString error;
  ASSERT_TRUE(server.Listen(folder_.path().c_str(), error)) << error.Buffer();
  WithCallers([&] {
    InstanceClient again;
    EXPECT_EQ(again.Connect(folder_.path().c_str(), 5000), InstanceClient::Probe::kFound);
  });
}

TEST_F(InstanceServerTest, AFolderPathTooLongForASocketAddressStillWorks) {
  std::string deep = folder_.path();
  while (deep.size() < 200) {
    deep += "a-rather-long-folder-name/";
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  InstanceServer server(InstanceServer::Handlers{});
  GString error;
  ASSERT_TRUE(server.Listen(deep.c_str(), error)) << error.Buffer();
  EXPECT_TRUE(std::filesystem::exists(deep + instance::kSocketName));
  WithCallers([&] {
    InstanceClient client;
    EXPECT_EQ(client.Connect(deep.c_str(), 5000), InstanceClient::Probe::kFound);
  });
  server.Close();
  EXPECT_FALSE(std::filesystem::exists(deep + instance::kSocketName));
}

}  // namespace
