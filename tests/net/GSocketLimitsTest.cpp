// What a connection refuses to wait for, and what it refuses to send: a peer
// that stalls in any phase ends the call with the time-out (10060), and a
// command line that holds a line break or a NUL is not sent at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SocksSelected.h"
#include "net/GSocket.h"
#include "platform/Socket.h"
#include "protocols/GPopClient.h"
#include "tests/net/ScriptedServer.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;
using orbel::test::ScriptedServer;
using orbel::test::SocksSelected;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

GSocketOptions ShortTimeouts() {
  GSocketOptions options;
  options.connectTimeoutSeconds = 1;
  options.readTimeoutSeconds = 1;
  return options;
}

// Runs call on a thread. Should it still wait long after the time-out, the
// socket is aborted, so that a missing time-out fails the test instead of
// hanging it.
uint32_t WithWatchdog(const std::function<void()>& abort, const std::function<uint32_t()>& call) {
  std::packaged_task<uint32_t()> task(call);
  std::future<uint32_t> result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting a minute after a one-second time-out";
    abort();
  }
  worker.join();
  return result.get();
}

// Each row: a peer that accepts and then stays silent at one point of the
// conversation, directly or as the SOCKS proxy.
TEST(GSocketTimeout, APeerThatStallsInAnyPhaseEndsTheCallWith10060) {
  const std::string socksGreeting = Bytes({5, 0});
  const std::string socksConnected = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 110});
  struct Row {
    const char* phase;
    bool socks;
    bool tls;
    std::function<void(ScriptedServer&)> script;
    bool readAfterConnect;  // the stall comes after a successful connect
  };
  const Row rows[] = {
      {"plain read", false, false, [](ScriptedServer&) {}, true},
      {"read after a partial line", false, false, [](ScriptedServer& s) { s.Send("+OK hal"); }, true},
      {"TLS handshake", false, true, [](ScriptedServer&) {}, false},
      {"SOCKS method reply", true, false, [](ScriptedServer& s) { s.ExpectBytes(3); }, false},
      {"SOCKS connect reply", true, false,
       [&](ScriptedServer& s) { s.ExpectBytes(3).Send(socksGreeting).ExpectBytes(18); }, false},
      {"SOCKS reply cut short", true, false,
       [&](ScriptedServer& s) { s.ExpectBytes(3).Send(socksGreeting).ExpectBytes(18).Send(Bytes({5, 0, 0, 1})); },
       false},
      {"TLS handshake inside SOCKS", true, true,
       [&](ScriptedServer& s) { s.ExpectBytes(3).Send(socksGreeting).ExpectBytes(18).Send(socksConnected); }, false},
      {"read inside SOCKS", true, false,
       [&](ScriptedServer& s) { s.ExpectBytes(3).Send(socksGreeting).ExpectBytes(18).Send(socksConnected); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phase);
    ScriptedServer server;
    row.script(server);
    server.Start();
    std::unique_ptr<SocksSelected> selected;
    if (row.socks) selected = std::make_unique<SocksSelected>(server.Port());
    GSocket socket(row.socks ? 110 : server.Port());
    socket.SetOptions(ShortTimeouts());
    ASSERT_EQ(socket.Create(row.tls), 0u);
    const uint32_t code = WithWatchdog([&] { socket.Abort(); }, [&]() -> uint32_t {
      uint32_t result = socket.Connect(row.socks ? "example.org" : "127.0.0.1");
      if (result != 0 || !row.readAfterConnect) return result;
      GString line;
      bool end = false;
      return socket.ReadLine(line, end) ? 0 : socket.LastError();
    });
    EXPECT_EQ(code, platform::wsa::kTimedOut);
    EXPECT_EQ(socket.LastError(), platform::wsa::kTimedOut);
    EXPECT_STREQ(socket.ErrorText(code), "The connection timed out.");
    socket.Close();
    server.Stop();
  }
}

// What `orbel check` meets: a POP3 server that accepts and never greets.
TEST(GSocketTimeout, APopServerThatNeverGreetsFailsTheConnectWithTheTimeOut) {
  ScriptedServer server;
  server.Start();
  GPopClient client;
  client.setUp("Test", "127.0.0.1", "ann", "pw", server.Port(), false);
  client.setTlsOptions(ShortTimeouts());
  const uint32_t code = WithWatchdog([&] { client.abort(); }, [&] { return client.connect(); });
  EXPECT_EQ(code, platform::wsa::kTimedOut);
  EXPECT_EQ(client.lastError(), platform::wsa::kTimedOut);
  EXPECT_STREQ(client.errorText(), "The connection timed out.");
  EXPECT_FALSE(client.isConnected());
  server.Stop();
}

// A value put into a command must not end it and start another one.
TEST(GSocketCommandText, LinesHoldingALineBreakOrNulAreRefusedAndNothingIsSent) {
  ScriptedServer server;
  server.Expect();
  server.Start();
  LogCapture log;
  GSocket socket(server.Port());
  socket.SetLogTraffic(true);
  ASSERT_EQ(socket.Create(false), 0u);
  ASSERT_EQ(socket.Connect("127.0.0.1"), 0u);
  const std::vector<std::string> refused = {
      "USER ann\r\nDELE 1", "USER ann\nDELE 1", "USER ann\rDELE 1", "\r\n", "PASS secret\r",
      std::string("PASS sec\0ret", 12), std::string("\0", 1),
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const std::string& text = refused[i];
    EXPECT_EQ(socket.SendLine(text.data(), static_cast<uint32_t>(text.size()), "PASS [password]"),
              GSocket::kErrorCommandText)
        << "row " << i;
    if (text.find('\0') == std::string::npos) {
      EXPECT_EQ(socket.SendLine(text.c_str()), GSocket::kErrorCommandText) << "row " << i;
    }
  }
  EXPECT_EQ(socket.LastError(), GSocket::kErrorCommandText);
  EXPECT_NE(GString(socket.ErrorText(GSocket::kErrorCommandText)).Find("line break"), -1);
  // The connection is untouched: the next good line goes out alone.
  EXPECT_EQ(socket.SendLine("NOOP"), 0u);
  socket.Close();
  server.Join();
  EXPECT_EQ(server.Received(), "NOOP\r\n");
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("sec"), std::string::npos) << line;
  }
}

// Through the POP3 client, as a user name or password from the configuration
// would arrive.
TEST(GSocketCommandText, ACredentialHoldingCrLfInjectsNoCommand) {
  struct Row {
    const char* user;
    const char* password;
    bool userSent;  // USER goes out when only the password is bad
  };
  const Row rows[] = {
      {"ann\r\nDELE 1", "pw", false},
      {"ann\nDELE 1", "pw", false},
      {"ann\rDELE 1", "pw", false},
      {"ann", "pw\r\nDELE 1", true},
      {"ann", "pw\nDELE 1", true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    ScriptedServer server;
    server.Send("+OK ready\r\n");
    for (int reply = 0; reply < 4; ++reply) server.Expect().Send("+OK\r\n");
    server.Start();
    LogCapture log;
    GPopClient client;
    client.setUp("Test", "127.0.0.1", rows[i].user, rows[i].password, server.Port(), false);
    ASSERT_EQ(client.connect(), 0u) << "row " << i;
    EXPECT_EQ(client.login(), GSocket::kErrorCommandText) << "row " << i;
    EXPECT_NE(client.errorText().Find("line break"), -1) << "row " << i;
    client.abort();
    client.quit();
    server.Stop();
    std::vector<std::string> expected;
    if (rows[i].userSent) expected.push_back("USER ann");
    EXPECT_EQ(server.Lines(), expected) << "row " << i;
    EXPECT_EQ(server.Received().find("DELE"), std::string::npos) << "row " << i;
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("pw"), std::string::npos) << "row " << i << ": " << line;
    }
  }
}

}  // namespace
