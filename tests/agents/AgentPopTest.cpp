// The POP3 agent against a scripted server, for what Dovecot will not do on
// request: a server that stops answering in the middle of a listing, lists
// out of maildrop order, disagrees with its own STAT or sends endless text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IndexTestHelpers.h"
#include "agents/AgentPOP.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "tests/net/ScriptedServer.h"

namespace {

using indextest::TempFolder;
using orbel::test::ScriptedServer;

// The greeting, a log-in the server accepts, and CAPA (listing PIPELINING
// or refused).
ScriptedServer& LoggedIn(ScriptedServer& server, bool pipelining = false) {
  return server.Send("+OK ready\r\n").Expect().Send("+OK\r\n").Expect().Send("+OK\r\n").Expect().Send(
      pipelining ? "+OK\r\nTOP\r\nUIDL\r\npipelining\r\n.\r\n" : "-ERR unknown command\r\n");
}

std::string Header(const std::string& subject) {
  return "+OK\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\n.\r\n";
}

// A POP3 mailbox of a provider on the scripted server, with its agent.
struct PopMailbox {
  ConfigProvider provider;
  ConfigMailbox mailbox{"mb_pop", "Scripted"};
  std::unique_ptr<AgentPOP> agent;

  explicit PopMailbox(int32_t syncOptions = 0) {
    mailbox.provider = &provider;
    mailbox.account = "user";
    mailbox.password = "secret";
    mailbox.version = 0;
    mailbox.cacheMemoryLevel = 1;  // the index stays loaded to be looked at
    mailbox.syncOptions = syncOptions;
  }
  // A new agent (as after a restart) on the server at port.
  AgentPOP& Open(const TempFolder& folder, uint16_t port) {
    provider.SetService(ConfigProvider::kPop3, true, "127.0.0.1", port, true, "", "", 0, false);
    agent = std::make_unique<AgentPOP>();
    agent->Init(nullptr, &mailbox, folder.path().c_str(), 0);
    return *agent;
  }
  // A check as the command line runs one: attach, check, download, detach.
  uint32_t Check(const TempFolder& folder, uint16_t port) {
    AgentPOP& pop = Open(folder, port);
    uint32_t result = pop.Attach(nullptr, false, 0, 0);
    if (result != 0) return result;
    result = pop.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0);
    if (result == 0) result = pop.DownloadPass(nullptr, false);
    pop.Detach(nullptr, false, false);
    return result;
  }
  GInternetMessage* Find(const char* uid) {
    const int32_t at = agent->Index().Find(uid);
    return at >= 0 ? agent->Index().At(at) : nullptr;
  }
};

// A server that lists LIST and UIDL out of maildrop order: every message
// keeps its own number, so its header, its body and its deletion go to it
// and to no other.
TEST(AgentPopListing, OutOfOrderListingsReachTheRightMessages) {
  ScriptedServer server;
  ASSERT_NE(0, server.Port());
  LoggedIn(server)
      .Expect().Send("+OK 3 600\r\n")
      .Expect().Send("+OK\r\n2 200\r\n3 300\r\n1 100\r\n.\r\n")
      .Expect().Send("+OK\r\n3 ccc\r\n1 aaa\r\n2 bbb\r\n.\r\n")
      .Expect().Send(Header("one"))
      .Expect().Send(Header("two"))
      .Expect().Send(Header("three"))
      .Expect().Send("+OK\r\nSubject: two\r\n\r\nbody of two\r\n.\r\n")
      .Expect().Send("+OK deleted\r\n")
      .Expect().Send("+OK bye\r\n");
  server.Start();

  TempFolder folder;
  PopMailbox box;
  AgentPOP& agent = box.Open(folder, server.Port());
  ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0)) << agent.LastError().Buffer();
  const char* uids[] = {"aaa", "bbb", "ccc"};
  const char* subjects[] = {"one", "two", "three"};
  const int32_t sizes[] = {100, 200, 300};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(uids[i]);
    GInternetMessage* m = box.Find(uids[i]);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ(subjects[i], m->subject.Text());
    EXPECT_EQ(sizes[i], m->size);
    EXPECT_EQ(i + 1, agent.FindMessageNumber(uids[i]));
  }
  ASSERT_EQ(0u, agent.RetrieveToCache(nullptr, box.Find("bbb"), -1)) << agent.LastError().Buffer();
  const std::string cached = indextest::ReadAll(agent.Cache().FolderPath().Buffer() +
                                                std::string(box.Find("bbb")->state.cacheFile.Buffer()));
  EXPECT_NE(std::string::npos, cached.find("body of two"));
  ASSERT_EQ(0u, agent.DeleteFromMailbox(nullptr, box.Find("aaa"), true)) << agent.LastError().Buffer();
  agent.Detach(nullptr, false, false);
  server.Join();
  const std::vector<std::string> sent = server.Lines();
  ASSERT_GE(sent.size(), 10u);
  EXPECT_EQ((std::vector<std::string>{"TOP 1 0", "TOP 2 0", "TOP 3 0", "RETR 2", "DELE 1", "QUIT"}),
            std::vector<std::string>(sent.end() - 6, sent.end()));
}

// Ids are looked up in any order, and an id the server lists twice gives
// its first row's number even when the row after the last answer holds it
// again.
TEST(AgentPopListing, IdsListedTwiceGiveTheFirstNumberInAnyOrder) {
  ScriptedServer server;
  ASSERT_NE(0, server.Port());
  LoggedIn(server)
      .Expect().Send("+OK 5 50\r\n")
      .Expect().Send("+OK\r\n1 10\r\n2 10\r\n3 10\r\n4 10\r\n5 10\r\n.\r\n")
      .Expect().Send("+OK\r\n1 aaa\r\n2 bbb\r\n3 aaa\r\n4 ccc\r\n5 ddd\r\n.\r\n")
      .Expect().Send("+OK bye\r\n");
  server.Start();
  TempFolder folder;
  PopMailbox box;
  AgentPOP& agent = box.Open(folder, server.Port());
  ASSERT_EQ(0u, agent.Connect());
  ASSERT_EQ(0u, agent.Login());
  ASSERT_EQ(0u, agent.ReadStatus(AgentServer::kSyncFull));
  const struct {
    const char* id;
    int32_t want;
  } lookups[] = {{"aaa", 1}, {"bbb", 2}, {"aaa", 1}, {"ccc", 4}, {"ddd", 5}, {"zzz", -1}, {"aaa", 1},
                 {"bbb", 2}, {"ccc", 4}, {"AAA", -1}, {"", -1},   {"ddd", 5}, {"ccc", 4}};
  for (const auto& l : lookups) EXPECT_EQ(l.want, agent.FindMessageNumber(l.id)) << l.id;
  EXPECT_EQ(0u, agent.Disconnect());
  server.Join();
}

// A binary body keeps every byte on its way into the cache: a NUL does not
// end its line, and a doubled leading dot is undone after it too.
TEST(AgentPopRetrieve, BodiesWithNulBytesReachTheCacheWhole) {
  const std::string body("bin\0ary\0\r\n..dot\0ted\r\nlast", 25);
  ScriptedServer server;
  LoggedIn(server)
      .Expect().Send("+OK 1 100\r\n")
      .Expect().Send("+OK\r\n1 100\r\n.\r\n")
      .Expect().Send("+OK\r\n1 aaa\r\n.\r\n")
      .Expect().Send(Header("one"))
      .Expect().Send("+OK\r\nSubject: one\r\n\r\n" + body + "\r\n.\r\n")
      .Expect().Send("+OK bye\r\n");
  server.Start();

  TempFolder folder;
  PopMailbox box;
  AgentPOP& agent = box.Open(folder, server.Port());
  ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0)) << agent.LastError().Buffer();
  ASSERT_EQ(0u, agent.RetrieveToCache(nullptr, box.Find("aaa"), -1)) << agent.LastError().Buffer();
  const std::string cached = indextest::ReadAll(agent.Cache().FolderPath().Buffer() +
                                                std::string(box.Find("aaa")->state.cacheFile.Buffer()));
  EXPECT_EQ("Subject: one\r\n\r\n" + std::string("bin\0ary\0\r\n.dot\0ted\r\nlast\r\n", 26), cached);
  agent.Detach(nullptr, false, false);
  server.Join();
}

// A check whose listing cannot be trusted (it disagrees with STAT, does not
// scan) or breaks off (a refusal, a dropped connection) fails with the
// reason and drops nothing cached; a maildrop that really is empty empties
// the mailbox, as it should.
TEST(AgentPopListing, AListingThatCannotBeTrustedLosesNothingCached) {
  struct Row {
    const char* name;
    std::vector<std::string> replies;  // the server's, one per command after the log-in
    bool closeAfter;
    const char* error;  // null: the check succeeds and empties the mailbox
  };
  const Row rows[] = {
      {"UIDL longer than STAT", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n", "+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n"}, false, "Too many messages"},
      {"UIDL shorter than STAT", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n", "+OK\r\n.\r\n"}, false, "Too few messages"},
      {"LIST longer than STAT", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n"}, false, "Too many messages"},
      {"UIDL line that does not scan", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n", "+OK\r\n1 aaa\r\n2\r\n.\r\n"}, false, "Cannot scan UIDL result"},
      {"STAT refused", {"-ERR unavailable\r\n"}, false, "Server: -ERR unavailable"},
      {"UIDL refused", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n", "-ERR no UIDL\r\n"}, false, "Server: -ERR no UIDL"},
      {"connection dropped in UIDL", {"+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n", "+OK\r\n1 aaa\r\n"}, true, nullptr},
      {"an empty maildrop", {"+OK 0 0\r\n"}, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    PopMailbox box(ConfigMailbox::kSyncFull);
    {
      ScriptedServer first;
      LoggedIn(first)
          .Expect().Send("+OK 2 20\r\n")
          .Expect().Send("+OK\r\n1 10\r\n2 10\r\n.\r\n")
          .Expect().Send("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n")
          .Expect().Send(Header("one"))
          .Expect().Send(Header("two"))
          .Expect().Send("+OK\r\nSubject: one\r\n\r\nbody\r\n.\r\n")
          .Expect().Send("+OK\r\nSubject: two\r\n\r\nbody\r\n.\r\n")
          .Expect().Send("+OK bye\r\n");
      first.Start();
      ASSERT_EQ(0u, box.Check(folder, first.Port())) << box.agent->LastError().Buffer();
      first.Join();
    }
    ASSERT_EQ(2, box.agent->Index().Count());
    std::vector<std::string> files;
    for (const char* uid : {"aaa", "bbb"}) {
      ASSERT_NE(nullptr, box.Find(uid));
      files.push_back(box.agent->Cache().FolderPath().Buffer() + std::string(box.Find(uid)->state.cacheFile.Buffer()));
      ASSERT_TRUE(std::filesystem::exists(files.back()));
    }

    ScriptedServer second;
    LoggedIn(second);
    for (const std::string& reply : row.replies) second.Expect().Send(reply);
    if (row.closeAfter) {
      second.Close();
    } else {
      second.Expect().Send("+OK bye\r\n");
    }
    second.Start();
    const uint32_t result = box.Check(folder, second.Port());
    second.Join();
    const bool emptied = row.error == nullptr && !row.closeAfter;
    if (emptied) {
      EXPECT_EQ(0u, result);
      EXPECT_EQ(0, box.agent->Index().Count());
      for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
      continue;
    }
    EXPECT_NE(0u, result);
    if (row.error != nullptr) {
      EXPECT_STREQ(row.error, box.agent->LastError());
    }
    EXPECT_EQ(2, box.agent->Index().Count());
    for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
}

// Without PIPELINING in CAPA every command waits for the reply to the one
// before; with it, the headers are asked for a window at a time, and each
// reply still goes to its own command: a refused TOP fails the check at its
// message, and the replies still outstanding are read before QUIT's.
TEST(AgentPopPipelining, CommandsWaitUnlessTheServerListsPipelining) {
  for (bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelining" : "one at a time");
    ScriptedServer server;
    LoggedIn(server, pipelining)
        .ExpectAlone().Send("+OK 3 30\r\n")
        .ExpectAlone().Send("+OK\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n")
        .ExpectAlone().Send("+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n")
        .ExpectAlone().Send(Header("one"))
        .ExpectAlone().Send(Header("two"))
        .ExpectAlone().Send(Header("three"))
        .Expect().Send("+OK\r\nSubject: one\r\n\r\nbody\r\n.\r\n")
        .Expect().Send("+OK\r\nSubject: two\r\n\r\nbody\r\n.\r\n")
        .Expect().Send("+OK\r\nSubject: three\r\n\r\nbody\r\n.\r\n")
        .Expect().Send("+OK bye\r\n");
    server.Start();
    TempFolder folder;
    PopMailbox box(ConfigMailbox::kSyncFull);
    ASSERT_EQ(0u, box.Check(folder, server.Port())) << box.agent->LastError().Buffer();
    server.Join();
    EXPECT_EQ(3, box.agent->Index().Count());
    const std::vector<std::string> sent = server.Lines();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{"STAT", "LIST", "UIDL", "TOP 1 0", "TOP 2 0", "TOP 3 0"}),
              std::vector<std::string>(sent.begin() + 3, sent.begin() + 9));
    // With pipelining the three TOPs arrive together.
    EXPECT_EQ(pipelining ? 2u : 0u, server.EarlyLines());
  }
}

TEST(AgentPopPipelining, AFailureInsideAWindowKeepsWhatWasFiled) {
  struct Row {
    const char* name;
    std::string tops;  // the replies to TOP 1, 2 and 3
    bool drop;
    uint32_t result;
    const char* error;
  };
  const Row rows[] = {
      {"TOP 2 refused", Header("one") + "-ERR no such message\r\n" + Header("three"), false, 1u,
       "Server: -ERR no such message"},
      {"connection dropped in TOP 2", Header("one") + "+OK\r\nSubject: tw", true, platform::wsa::kDisconnected,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    LoggedIn(server, true)
        .Expect().Send("+OK 3 30\r\n")
        .Expect().Send("+OK\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n")
        .Expect().Send("+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n")
        .ExpectLines(3).Send(row.tops);
    if (row.drop) {
      server.Close();
    } else {
      server.Expect().Send("+OK bye\r\n");
    }
    server.Start();
    TempFolder folder;
    PopMailbox box;
    AgentPOP& agent = box.Open(folder, server.Port());
    ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
    EXPECT_EQ(row.result, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0));
    if (row.error != nullptr) {
      EXPECT_STREQ(row.error, agent.LastError());
    }
    ASSERT_EQ(1, agent.Index().Count());
    EXPECT_STREQ("aaa", agent.Index().At(0)->uid);
    EXPECT_STREQ("one", agent.Index().At(0)->subject.Text());
    agent.Detach(nullptr, false, false);
    server.Join();
    const std::vector<std::string> sent = server.Lines();
    std::vector<std::string> expected = {"TOP 1 0", "TOP 2 0", "TOP 3 0"};
    // The reply to TOP 3 and its header are read before QUIT's.
    if (!row.drop) expected.push_back("QUIT");
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(sent.end() - static_cast<std::ptrdiff_t>(expected.size()), sent.end()));
  }
}

// Replies without end: a header that never ends and a line that never ends
// fail the check with a clear text, after a bounded read, and drop nothing
// listed before.
TEST(AgentPopListing, EndlessHeadersAndLinesFailTheCheck) {
  const std::string longLine(GStream::kDefaultMaxLineLength + 10, 'h');
  std::string longHeader = "+OK\r\n";
  while (longHeader.size() <= AgentPOP::kMaxHeaderBytes) longHeader += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  longHeader += "\r\n.\r\n";
  struct Row {
    const char* name;
    std::string top;
    std::string error;
  };
  const Row rows[] = {
      {"a header past the limit", longHeader,
       "The header of message 2 is too long (over " + std::to_string(AgentPOP::kMaxHeaderBytes) + " bytes)"},
      {"a header line past the limit", "+OK\r\nSubject: " + longLine + "\r\n\r\n.\r\n",
       "Line too long in the server's reply (over " + std::to_string(GStream::kDefaultMaxLineLength) + " bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    LoggedIn(server)
        .Expect().Send("+OK 2 20\r\n")
        .Expect().Send("+OK\r\n1 10\r\n2 10\r\n.\r\n")
        .Expect().Send("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n")
        .Expect().Send(Header("one"))
        .Expect().Send(row.top);
    server.Start();
    TempFolder folder;
    PopMailbox box;
    AgentPOP& agent = box.Open(folder, server.Port());
    ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
    EXPECT_EQ(2u, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0));
    EXPECT_EQ(row.error, std::string(agent.LastError().Buffer()));
    EXPECT_FALSE(agent.IsConnected());
    ASSERT_EQ(1, agent.Index().Count());
    EXPECT_STREQ("aaa", agent.Index().At(0)->uid);
    agent.Detach(nullptr, false, false);
    server.Stop();
  }
}

// Stop pressed from another thread while the check waits for a header that
// never comes: the check ends at once, the connection is dropped, and what
// was listed before stays in the index.
TEST(AgentPopInterrupt, StopFromAnotherThreadEndsAStalledCheck) {
  ScriptedServer server;
  ASSERT_NE(0, server.Port());
  server.Send("+OK ready\r\n")
      .Expect()
      .Send("+OK\r\n")  // USER
      .Expect()
      .Send("+OK\r\n")  // PASS
      .Expect()
      .Send("-ERR\r\n")  // CAPA
      .Expect()
      .Send("+OK 2 200\r\n")  // STAT
      .Expect()
      .Send("+OK\r\n1 100\r\n2 100\r\n.\r\n")  // LIST
      .Expect()
      .Send("+OK\r\n1 first\r\n2 second\r\n.\r\n")  // UIDL
      .Expect()
      .Send("+OK\r\nSubject: one\r\n\r\n.\r\n")  // TOP 1 0
      .Expect();                                 // TOP 2 0: no answer
  server.Start();

  TempFolder folder;
  ConfigProvider provider;
  provider.SetService(ConfigProvider::kPop3, true, "127.0.0.1", server.Port(), true, "", "", 0, false);
  ConfigMailbox mailbox{"mb_pop", "Stalled"};
  mailbox.provider = &provider;
  mailbox.account = "user";
  mailbox.password = "secret";
  mailbox.version = 0;
  mailbox.cacheMemoryLevel = 1;  // the index stays loaded to be looked at
  AgentPOP agent;
  agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);
  ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));

  // The stop comes once the server has the unanswered TOP 2 0 (so the check
  // is under way) and, as far as can be seen, the check waits for it.
  const int checker = static_cast<int>(::gettid());
  std::thread stopper([&agent, &server, checker] {
    while (server.Lines().size() < 8) std::this_thread::yield();
    orbel::test::WaitUntilBlocked(checker);
    agent.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  const uint32_t result = agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();

  EXPECT_NE(0u, result);
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the check waited for the server after the stop";
  EXPECT_FALSE(agent.IsConnected());
  EXPECT_FALSE(agent.IsBusy());
  ASSERT_EQ(1, agent.Index().Count());
  EXPECT_STREQ("first", agent.Index().At(0)->uid);
  agent.Detach(nullptr, false, false);
  server.Stop();
}

}  // namespace

namespace {

// The ".eml" files of the agent's cache folder.
std::vector<std::string> CachedFiles(AgentPOP& agent) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(agent.Cache().FolderPath().Buffer(), error)) {
    if (entry.path().extension() == ".eml") names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string Whole(const std::string& subject) {
  return "+OK\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n.\r\n";
}

// Three messages listed (with or without PIPELINING); the agent is attached
// and checked, ready for retrievals or deletions.
ScriptedServer& ListedThree(ScriptedServer& server, bool pipelining) {
  LoggedIn(server, pipelining)
      .Expect().Send("+OK 3 30\r\n")
      .Expect().Send("+OK\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n")
      .Expect().Send("+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n");
  if (pipelining) return server.ExpectLines(3).Send(Header("one") + Header("two") + Header("three"));
  return server.Expect().Send(Header("one")).Expect().Send(Header("two")).Expect().Send(Header("three"));
}

// The download pass (whole messages: RETR) and the deletion of several
// messages at the server (DELE): without PIPELINING in CAPA each command
// waits for the reply to the one before (the server counts any command that
// came early); with it they go out together, on the same lines in the same
// order.
TEST(AgentPopPipelining, RetrAndDeleWaitUnlessTheServerListsPipelining) {
  enum class Job { kRetrieve, kDelete };
  struct Row {
    const char* name;
    Job job;
    bool pipelining;
  };
  const Row rows[] = {
      {"RETR one at a time", Job::kRetrieve, false},
      {"RETR pipelined", Job::kRetrieve, true},
      {"DELE one at a time", Job::kDelete, false},
      {"DELE pipelined", Job::kDelete, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    ListedThree(server, row.pipelining);
    if (row.job == Job::kRetrieve) {
      server.ExpectAlone().Send(Whole("one")).ExpectAlone().Send(Whole("two")).ExpectAlone().Send(Whole("three"));
    } else {
      server.ExpectAlone().Send("+OK\r\n").ExpectAlone().Send("+OK\r\n").ExpectAlone().Send("+OK\r\n");
    }
    server.ExpectAlone().Send("+OK bye\r\n");
    server.Start();
    TempFolder folder;
    PopMailbox box(row.job == Job::kRetrieve ? ConfigMailbox::kSyncFull : 0);
    AgentPOP& agent = box.Open(folder, server.Port());
    ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
    ASSERT_EQ(0u, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0)) << agent.LastError().Buffer();
    ASSERT_EQ(3, agent.Index().Count());
    if (row.job == Job::kRetrieve) {
      ASSERT_EQ(0u, agent.DownloadPass(nullptr, false)) << agent.LastError().Buffer();
      for (const char* uid : {"aaa", "bbb", "ccc"}) {
        ASSERT_NE(nullptr, box.Find(uid));
        EXPECT_EQ(GMailboxIndex::kLevelComplete, box.Find(uid)->state.cacheLevel) << uid;
      }
      EXPECT_EQ(3u, CachedFiles(agent).size());
    } else {
      ASSERT_EQ(0u, agent.DeleteManyFromMailbox(nullptr, {box.Find("aaa"), box.Find("bbb"), box.Find("ccc")}, true))
          << agent.LastError().Buffer();
      EXPECT_EQ(0, agent.Index().Count());
    }
    agent.Detach(nullptr, false, false);
    server.Join();
    const std::vector<std::string> sent = server.Lines();
    ASSERT_GE(sent.size(), 4u);
    const std::vector<std::string> expected =
        row.job == Job::kRetrieve ? std::vector<std::string>{"RETR 1", "RETR 2", "RETR 3", "QUIT"}
                                  : std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3", "QUIT"};
    EXPECT_EQ(expected, std::vector<std::string>(sent.end() - 4, sent.end()));
    // Pipelined, the three commands of the window arrive together.
    EXPECT_EQ(row.pipelining ? 2u : 0u, server.EarlyLines());
  }
}

// A reply that fails inside a window belongs to its own command: the other
// messages are retrieved or deleted all the same. A connection dropped
// inside a window keeps what was filed before it (a whole message in the
// cache, nothing half written) and deletes nothing locally, for the server
// deletes nothing of a session that did not end with QUIT.
TEST(AgentPopPipelining, FailuresInsideARetrOrDeleWindowStayWithTheirCommand) {
  enum class Job { kRetrieve, kDelete };
  struct Row {
    const char* name;
    Job job;
    std::string replies;  // to the three commands of the window
    bool drop;
    std::vector<std::string> done;  // retrieved, or deleted
    const char* error;
  };
  const Row rows[] = {
      {"RETR 2 refused", Job::kRetrieve, Whole("one") + "-ERR gone\r\n" + Whole("three"), false, {"aaa", "ccc"},
       "Server: -ERR gone"},
      {"connection dropped in RETR 2", Job::kRetrieve, Whole("one") + "+OK\r\nSubject: two\r\n\r\nbody o", true,
       {"aaa"}, nullptr},
      {"DELE 2 refused", Job::kDelete, "+OK\r\n-ERR locked\r\n+OK\r\n", false, {"aaa", "ccc"},
       "Server: -ERR locked"},
      {"connection dropped after DELE 1", Job::kDelete, "+OK\r\n", true, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    ListedThree(server, true).ExpectLines(3).Send(row.replies);
    if (row.drop) {
      server.Close();
    } else {
      server.Expect().Send("+OK bye\r\n");
    }
    server.Start();
    TempFolder folder;
    PopMailbox box(row.job == Job::kRetrieve ? ConfigMailbox::kSyncFull : 0);
    AgentPOP& agent = box.Open(folder, server.Port());
    ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));
    ASSERT_EQ(0u, agent.ConnectAndSync(nullptr, AgentServer::kSyncFull, 0)) << agent.LastError().Buffer();
    uint32_t result;
    if (row.job == Job::kRetrieve) {
      result = agent.DownloadPass(nullptr, false);
    } else {
      result = agent.DeleteManyFromMailbox(nullptr, {box.Find("aaa"), box.Find("bbb"), box.Find("ccc")}, true);
    }
    EXPECT_NE(0u, result);
    if (row.error != nullptr) {
      EXPECT_STREQ(row.error, agent.LastError());
    }
    if (row.job == Job::kRetrieve) {
      ASSERT_EQ(3, agent.Index().Count());
      for (const char* uid : {"aaa", "bbb", "ccc"}) {
        const bool retrieved = std::find(row.done.begin(), row.done.end(), uid) != row.done.end();
        GInternetMessage* m = box.Find(uid);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(retrieved, !m->state.cacheFile.IsEmpty()) << uid;
        if (!retrieved) continue;
        EXPECT_EQ(GMailboxIndex::kLevelComplete, m->state.cacheLevel) << uid;
        const std::string cached =
            indextest::ReadAll(agent.Cache().FolderPath().Buffer() + std::string(m->state.cacheFile.Buffer()));
        EXPECT_NE(std::string::npos, cached.find("body of " + std::string(m->subject.Text().Buffer()))) << uid;
      }
      EXPECT_EQ(row.done.size(), CachedFiles(agent).size());
    } else {
      std::vector<std::string> left;
      for (int32_t i = 0; i < agent.Index().Count(); ++i) left.emplace_back(agent.Index().At(i)->uid.Buffer());
      for (const char* uid : {"aaa", "bbb", "ccc"}) {
        const bool deleted = std::find(row.done.begin(), row.done.end(), uid) != row.done.end();
        EXPECT_EQ(!deleted, std::find(left.begin(), left.end(), uid) != left.end()) << uid;
      }
      EXPECT_EQ(0, agent.Index().HiddenCount());
    }
    agent.Detach(nullptr, false, false);
    server.Join();
    const std::vector<std::string> sent = server.Lines();
    std::vector<std::string> expected = row.job == Job::kRetrieve
                                            ? std::vector<std::string>{"RETR 1", "RETR 2", "RETR 3"}
                                            : std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3"};
    if (!row.drop) expected.push_back("QUIT");
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(sent.end() - static_cast<std::ptrdiff_t>(expected.size()), sent.end()));
  }
}

}  // namespace
