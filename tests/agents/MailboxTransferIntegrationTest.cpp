// Copying and moving between IMAP mailboxes against the test Dovecot: within
// one account the server copies; into another account the message is taken
// whole and appended; a move deletes at the source only what arrived.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImapTestHelpers.h"
#include "IndexTestHelpers.h"
#include "TestServers.h"
#include "agents/AgentIMAP.h"
#include "agents/AgentPOP.h"
#include "agents/MailboxTransfer.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"

namespace {

using imaptest::Message;
using imaptest::ServerSide;
using indextest::TempFolder;

// Three mailboxes share one IMAPS provider: inbox and archive use the same account, other uses a
// second one, and the Archive folder is created on the server before each test.
class MailboxTransferTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    orbel::test::ServersTest::SetUp();
    // Stops early when the base fixture skipped the test or already failed, so no server calls are
    // made.
    if (IsSkipped() || HasFatalFailure()) return;
    provider_.SetService(ConfigProvider::kImap4, true, servers().host().c_str(), servers().port("IMAPS_PORT"), true,
                         "", "", 0, true);
    for (ConfigMailbox* mb : {&inbox_, &archive_, &other_}) {
      mb->provider = &provider_;
      mb->syncOptions = ConfigMailbox::kSyncList;
      mb->cacheMemoryLevel = 1;
    }
    inbox_.account = archive_.account = servers().value("USER").c_str();
    inbox_.password = archive_.password = servers().value("PASSWORD").c_str();
    archive_.serverMailbox = "Archive";
    other_.account = servers().value("USER2").c_str();
    other_.password = servers().value("PASSWORD2").c_str();
    ServerSide server(servers());
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(server.Create("Archive"));
  }
  // Returns a fresh IMAP agent that indexes into the test's folder and trusts the test server's CA
  // file.
  std::unique_ptr<AgentIMAP> Agent(ConfigMailbox& mailbox) {
    auto agent = std::make_unique<AgentIMAP>();
    agent->Init(nullptr, &mailbox, folder_.path().c_str(), 0);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    agent->SetTlsOptions(options);
    return agent;
  }
  // Performs a full sync and returns the attach error if there is one, otherwise the result of
  // detaching.
  static uint32_t Check(AgentServer& agent) {
    uint32_t result = agent.Attach(nullptr, true, AgentServer::kSyncFull, 0);
    if (result != 0) return result;
    return agent.Detach(nullptr, false, false);
  }
  // Lists subjects in the order of the local index, so the comparisons depend on that order.
  static std::vector<std::string> Subjects(AgentServer& agent) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < agent.Index().Count(); ++i) out.emplace_back(agent.Index().At(i)->subject.Text().Buffer());
    return out;
  }
  static std::vector<GString> Ids(AgentServer& agent) {
    std::vector<GString> ids;
    for (int32_t i = 0; i < agent.Index().Count(); ++i) ids.push_back(agent.Index().At(i)->uid);
    return ids;
  }
  void Put(const std::string& text) {
    std::string error;
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }
  // Both attached, as the engine runs a transfer.
  uint32_t Transfer(AgentServer& from, const std::vector<GString>& ids, AgentServer& to, bool move,
                    TransferResult& result) {
    EXPECT_EQ(0u, from.Attach(nullptr, false, 0, 0));
    EXPECT_EQ(0u, to.Attach(nullptr, false, 0, 0));
    const uint32_t code = TransferMessages(nullptr, from, ids, to, move, result);
    EXPECT_EQ(0u, to.Detach(nullptr, false, false)) << to.LastError().Buffer();
    EXPECT_EQ(0u, from.Detach(nullptr, false, false)) << from.LastError().Buffer();
    return code;
  }

  TempFolder folder_;
  ConfigProvider provider_;
  ConfigMailbox inbox_{"mb_imap", "Inbox"};
  ConfigMailbox archive_{"mb_imap", "Archive"};
  ConfigMailbox other_{"mb_imap", "Other"};
};

TEST_F(MailboxTransferTest, CopyWithinTheAccountKeepsTheSource) {
  Put(Message("One"));
  Put(Message("Two"));
  auto inbox = Agent(inbox_);
  auto archive = Agent(archive_);
  ASSERT_EQ(0u, Check(*inbox)) << inbox->LastError().Buffer();
  TransferResult result;
  // A copy within one account succeeds for both messages and fails none.
  ASSERT_EQ(0u, Transfer(*inbox, Ids(*inbox), *archive, false, result)) << result.error.Buffer();
  EXPECT_EQ(2, result.copied);
  EXPECT_EQ(0, result.failed);
  // The source index is unchanged after a copy.
  EXPECT_EQ((std::vector<std::string>{"One", "Two"}), Subjects(*inbox));
  // The archive agent has not synced yet, so it must be checked before its index shows the copied
  // messages.
  ASSERT_EQ(0u, Check(*archive)) << archive->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"One", "Two"}), Subjects(*archive));
  ServerSide server(servers());
  EXPECT_EQ(2, server.Count("INBOX"));
  EXPECT_EQ(2, server.Count("Archive"));
}

TEST_F(MailboxTransferTest, MoveWithinTheAccountLeavesTheSource) {
  Put(Message("One"));
  Put(Message("Two"));
  Put(Message("Three"));
  auto inbox = Agent(inbox_);
  auto archive = Agent(archive_);
  ASSERT_EQ(0u, Check(*inbox)) << inbox->LastError().Buffer();
  const std::vector<GString> ids = Ids(*inbox);
  TransferResult result;
  // Only the first and third messages move, so "Two" is the only one left in the source.
  ASSERT_EQ(0u, Transfer(*inbox, {ids[0], ids[2]}, *archive, true, result)) << result.error.Buffer();
  EXPECT_EQ(2, result.copied);
  // The source's local index already drops the moved messages before any resync.
  EXPECT_EQ((std::vector<std::string>{"Two"}), Subjects(*inbox));
  {
    ServerSide server(servers());
    EXPECT_EQ(1, server.Count("INBOX")) << "expunged when the source's session closed";
    EXPECT_EQ(2, server.Count("Archive"));
  }
  ASSERT_EQ(0u, Check(*inbox));
  EXPECT_EQ((std::vector<std::string>{"Two"}), Subjects(*inbox));
  ASSERT_EQ(0u, Check(*archive));
  EXPECT_EQ((std::vector<std::string>{"One", "Three"}), Subjects(*archive));
}

// Into another account the message travels whole (appended), byte for byte
// as the source's cache holds it; a message the source no longer has fails
// alone and nothing of it is deleted.
TEST_F(MailboxTransferTest, MoveIntoAnotherAccountAppendsTheWholeMessage) {
  Put(Message("Whole", 40));
  Put(Message("Vanishing"));
  auto inbox = Agent(inbox_);
  auto other = Agent(other_);
  ASSERT_EQ(0u, Check(*inbox)) << inbox->LastError().Buffer();
  const std::vector<GString> ids = Ids(*inbox);
  {
    ServerSide server(servers());
    // Removes the second message on the server after the inbox index was built, so the transfer
    // still asks for a message the server no longer has.
    ASSERT_TRUE(server.Expunge("INBOX", 2));
  }
  TransferResult result;
  // The overall code is non-zero even though one message got through; the counts and error text
  // show the partial outcome.
  EXPECT_NE(0u, Transfer(*inbox, ids, *other, true, result));
  EXPECT_EQ(1, result.copied);
  EXPECT_EQ(1, result.failed);
  EXPECT_FALSE(result.error.IsEmpty());
  // Expects one message in INBOX on the server view opened with true, and later none in the first
  // account's INBOX, since "Whole" was deleted after it arrived and "Vanishing" was already gone.
  ServerSide server(servers(), true);
  ASSERT_TRUE(server.Ok());
  EXPECT_EQ(1, server.Count("INBOX"));
  ASSERT_EQ(0u, Check(*other)) << other->LastError().Buffer();
  ASSERT_EQ((std::vector<std::string>{"Whole"}), Subjects(*other));
  ServerSide source(servers());
  EXPECT_EQ(0, source.Count("INBOX"));
}

// The POP agent is never attached; the transfer is refused outright, counting its single id as
// failed and setting an error.
TEST_F(MailboxTransferTest, ATargetThatIsNotImapIsRefused) {
  ConfigMailbox pop{"mb_pop", "Pop"};
  pop.provider = &provider_;
  AgentPOP target;
  target.Init(nullptr, &pop, folder_.path().c_str(), 0);
  auto inbox = Agent(inbox_);
  TransferResult result;
  EXPECT_NE(0u, TransferMessages(nullptr, *inbox, {GString("1")}, target, false, result));
  EXPECT_EQ(1, result.failed);
  EXPECT_FALSE(result.error.IsEmpty());
}

}  // namespace
