// The POP3 agent against a scripted server, for what Dovecot will not do on
// request: a server that stops answering in the middle of a listing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "IndexTestHelpers.h"
#include "agents/AgentPOP.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "tests/net/ScriptedServer.h"

namespace {

using indextest::TempFolder;
using orbel::test::ScriptedServer;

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

  std::thread stopper([&agent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
