// The IMAP agent against the test Dovecot: checks by UID, deletions, previews
// and downloads that leave \Seen alone, a folder recreated at the server, an
// empty and a missing folder, and checks cut short by a dropped connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ImapTestHelpers.h"
#include "IndexTestHelpers.h"
#include "TestServers.h"
#include "agents/AgentIMAP.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"

namespace {

using imaptest::Message;
using imaptest::ServerSide;
using imaptest::Wire;
using indextest::TempFolder;

std::vector<std::string>* gLog = nullptr;
void TapLog(const char* text) {
  if (gLog != nullptr) gLog->emplace_back(text);
}

class AgentImapTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    orbel::test::ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mailbox_.provider = &provider_;
    mailbox_.account = servers().value("USER").c_str();
    mailbox_.password = servers().value("PASSWORD").c_str();
    mailbox_.version = 0;
    mailbox_.syncOptions = ConfigMailbox::kSyncList;
    mailbox_.cacheMemoryLevel = 1;
    UseWire(Wire::kImaps);
    gLog = &log_;
    oldSink_ = GLogSetSink(TapLog);
  }
  void TearDown() override {
    if (gLog == &log_) {
      GLogSetSink(oldSink_);
      gLog = nullptr;
    }
  }
  void UseWire(Wire wire, int port = 0) {
    wire_ = wire;
    const bool tls = wire == Wire::kImaps;
    if (port == 0) port = servers().port(tls ? "IMAPS_PORT" : "IMAP_PORT");
    provider_.SetService(ConfigProvider::kImap4, true, wire == Wire::kPlain ? "127.0.0.1" : servers().host().c_str(),
                         port, true, "", "", 0, tls);
    Open();
  }
  void Open() {
    agent_ = std::make_unique<AgentIMAP>();
    agent_->Init(nullptr, &mailbox_, folder_.path().c_str(), 0);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    agent_->SetTlsOptions(options);
    agent_->SetStartTls(wire_ == Wire::kStartTls);
  }
  void Put(const std::string& text) {
    std::string error;
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }
  uint32_t Check() {
    uint32_t result = agent_->Attach(nullptr, false, 0, 0);
    if (result != 0) return result;
    result = agent_->ConnectAndSync(nullptr, AgentServer::kSyncFull, 0);
    if (result == 0) result = agent_->DownloadPass(nullptr, false);
    const uint32_t detached = agent_->Detach(nullptr, false, false);
    return result != 0 ? result : detached;
  }
  std::vector<std::string> Subjects(bool onlyNew = false) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < agent_->Index().Count(); ++i) {
      GInternetMessage* m = agent_->Index().At(i);
      if (!onlyNew || (m->state.mark == 1 && m->state.read == 0)) out.emplace_back(m->subject.Text().Buffer());
    }
    return out;
  }
  GInternetMessage* Entry(const std::string& subject) {
    for (int32_t i = 0; i < agent_->Index().Count(); ++i) {
      GInternetMessage* m = agent_->Index().At(i);
      if (subject == m->subject.Text().Buffer()) return m;
    }
    return nullptr;
  }
  size_t LogCount(const std::string& text) const {
    return static_cast<size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::string Error() const { return agent_->LastError().Buffer(); }

  TempFolder folder_;
  ConfigProvider provider_;
  ConfigMailbox mailbox_{"mb_imap", "Imap"};
  std::unique_ptr<AgentIMAP> agent_;
  Wire wire_ = Wire::kImaps;
  std::vector<std::string> log_;
  GLogSinkFunction oldSink_ = nullptr;
};

class AgentImapWireTest : public AgentImapTest, public ::testing::WithParamInterface<Wire> {};

// The first check lists every message; the next, after one delivery, asks
// the server for that one header only and marks only it new.
TEST_P(AgentImapWireTest, ASecondCheckListsOnlyTheNewMessage) {
  UseWire(GetParam());
  for (int i = 1; i <= 3; ++i) Put(Message("Message " + std::to_string(i)));
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 2", "Message 3"}), Subjects(true));
  if (GetParam() == Wire::kStartTls) {
    EXPECT_GE(LogCount("STARTTLS"), 1u);
  }

  Put(Message("Message 4"));
  log_.clear();
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}), Subjects());
  EXPECT_EQ((std::vector<std::string>{"Message 4"}), Subjects(true));
  EXPECT_EQ(1u, LogCount("body.peek[header]")) << "one header fetch for the one new message";
  EXPECT_EQ(0u, LogCount("FETCH 1:3 (RFC822.SIZE")) << "the known messages are not fetched again";
  EXPECT_EQ(4, mailbox_.numTotalMessages);
}

INSTANTIATE_TEST_SUITE_P(Wires, AgentImapWireTest, ::testing::Values(Wire::kImaps, Wire::kStartTls),
                         [](const ::testing::TestParamInfo<Wire>& info) { return imaptest::WireName(info.param); });

// A message deleted through the agent counts out at once and is gone from
// the server once the session has ended (CLOSE); one deleted at the server
// by another session leaves the index at the next check.
TEST_F(AgentImapTest, DeletedMessagesLeaveAfterClose) {
  for (int i = 1; i <= 3; ++i) Put(Message("Message " + std::to_string(i)));
  ASSERT_EQ(0u, Check()) << Error();
  ASSERT_EQ(0u, agent_->Attach(nullptr, true, 0, 0)) << Error();
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, Entry("Message 2"), true)) << Error();
  EXPECT_EQ(2, mailbox_.numTotalMessages);
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(1, server.Count("INBOX", "DELETED")) << "marked, not yet expunged";
  }
  ASSERT_EQ(0u, agent_->Detach(nullptr, false, false)) << Error();
  {
    ServerSide server(servers());
    EXPECT_EQ(2, server.Count("INBOX"));
    ASSERT_TRUE(server.Expunge("INBOX", 1));
  }
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"Message 3"}), Subjects());
}

// Another session expunges a message while this one is open: the numbers
// this session was told move (NOOP brings the EXPUNGE), and a download or a
// deletion by UID still reaches the right message.
TEST_F(AgentImapTest, NumbersFollowAnExpungeOfAnotherSession) {
  for (int i = 1; i <= 3; ++i) Put(Message("Message " + std::to_string(i)));
  ASSERT_EQ(0u, Check()) << Error();
  ASSERT_EQ(0u, agent_->Attach(nullptr, true, 0, 0)) << Error();
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Expunge("INBOX", 1));
  }
  ASSERT_TRUE(agent_->Ping());
  ASSERT_EQ(0u, agent_->RetrieveToCache(nullptr, Entry("Message 3"), -1)) << Error();
  const std::string cached =
      agent_->Cache().FolderPath().Buffer() + std::string(Entry("Message 3")->state.cacheFile.Buffer());
  EXPECT_NE(std::string::npos, indextest::ReadAll(cached).find("Subject: Message 3"));
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, Entry("Message 2"), true)) << Error();
  ASSERT_EQ(0u, agent_->Detach(nullptr, false, false)) << Error();
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"Message 3"}), Subjects());
}

// Previews and downloads never set \Seen at the server; a preview of 200
// lines asks for at most 10000 bytes, and the cache holds no more.
TEST_F(AgentImapTest, PreviewsAndDownloadsLeaveSeenUnset) {
  mailbox_.syncOptions = ConfigMailbox::kSyncPreview;
  const std::string longLine(70, 'x');
  Put(Message("Long", 400, longLine));
  Put(Message("Short", 2));
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  // Both previews ask for at most 200 x 50 bytes.
  EXPECT_EQ(2u, LogCount("body.peek[]"));
  EXPECT_EQ(2u, LogCount("body.peek[]<0.10000>"));
  GInternetMessage* longOne = Entry("Long");
  GInternetMessage* shortOne = Entry("Short");
  ASSERT_NE(nullptr, longOne);
  ASSERT_NE(nullptr, shortOne);
  EXPECT_EQ(GMailboxIndex::kLevelPart, longOne->state.cacheLevel);
  EXPECT_EQ(GMailboxIndex::kLevelComplete, shortOne->state.cacheLevel);
  const std::string cached = agent_->Cache().FolderPath().Buffer() + std::string(longOne->state.cacheFile.Buffer());
  // The first 10000 bytes, with at most the line ends of the last part line added.
  EXPECT_LE(std::filesystem::file_size(cached), 10000u + 2u);

  ASSERT_EQ(0u, agent_->Attach(nullptr, true, 0, 0)) << Error();
  ASSERT_EQ(0u, agent_->RetrieveToCache(nullptr, Entry("Long"), -1)) << Error();
  EXPECT_EQ(GMailboxIndex::kLevelComplete, Entry("Long")->state.cacheLevel);
  ASSERT_EQ(0u, agent_->Detach(nullptr, false, false));
  ServerSide server(servers());
  ASSERT_TRUE(server.Ok());
  EXPECT_EQ(0, server.Count("INBOX", "SEEN"));
  EXPECT_EQ(2, server.Count("INBOX", "UNSEEN"));
}

// A folder deleted and made again under the same name has another
// UIDVALIDITY and starts its UIDs from 1 again: the index is taken afresh
// (its bodies deleted), never matched by the old UIDs. Without a stored
// value the index is kept and the value stored.
TEST_F(AgentImapTest, AnotherUidValidityRebuildsTheIndex) {
  mailbox_.serverMailbox = "Work";
  mailbox_.syncOptions = ConfigMailbox::kSyncFull;
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(server.Create("Work"));
    ASSERT_TRUE(server.Append("Work", Message("Old 1")));
    ASSERT_TRUE(server.Append("Work", Message("Old 2")));
  }
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  ASSERT_EQ((std::vector<std::string>{"Old 1", "Old 2"}), Subjects());
  ASSERT_FALSE(Entry("Old 1")->state.cacheFile.IsEmpty());
  const std::string side = agent_->UidValidityPath().Buffer();
  ASSERT_TRUE(std::filesystem::exists(side));

  uint32_t newValidity = 0;
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Delete("Work"));
    ASSERT_TRUE(server.Create("Work"));
    ASSERT_TRUE(server.Append("Work", Message("New 1")));
    newValidity = server.Validity("Work");
  }
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"New 1"}), Subjects());
  EXPECT_EQ((std::vector<std::string>{"New 1"}), Subjects(true));
  for (const auto& file : std::filesystem::directory_iterator(agent_->Cache().FolderPath().Buffer())) {
    EXPECT_EQ(std::string::npos, indextest::ReadAll(file.path().string()).find("Subject: Old"))
        << "the body of a message that is no more: " << file.path();
  }
  EXPECT_EQ(std::to_string(newValidity) + "\r\n", indextest::ReadAll(side));
  // The index on disk says the same after a reload.
  Open();
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"New 1"}), Subjects());
  agent_->Detach(nullptr, false, true);

  // A cache from before the value was kept: matched by UID as before.
  std::filesystem::remove(side);
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_EQ((std::vector<std::string>{"New 1"}), Subjects());
  EXPECT_TRUE(Subjects(true).empty()) << "nothing listed again";
  EXPECT_EQ(std::to_string(newValidity) + "\r\n", indextest::ReadAll(side));

  // A file that does not hold a value cannot vouch for the UIDs: taken afresh.
  for (const char* damaged : {"", "12x\r\n", "99999999999\r\n"}) {
    SCOPED_TRACE(damaged);
    indextest::WriteAll(side, damaged);
    Open();
    ASSERT_EQ(0u, Check()) << Error();
    EXPECT_EQ((std::vector<std::string>{"New 1"}), Subjects(true));
    EXPECT_EQ(std::to_string(newValidity) + "\r\n", indextest::ReadAll(side));
  }
}

// An empty folder lists nothing, and every entry, no longer on the server,
// leaves the index.
TEST_F(AgentImapTest, AnEmptyFolderEmptiesTheIndex) {
  for (int i = 1; i <= 2; ++i) Put(Message("Message " + std::to_string(i)));
  ASSERT_EQ(0u, Check()) << Error();
  ASSERT_EQ(2u, Subjects().size());
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.ExpungeAll("INBOX"));
  }
  Open();
  log_.clear();
  ASSERT_EQ(0u, Check()) << Error();
  EXPECT_TRUE(Subjects().empty());
  EXPECT_EQ(0u, LogCount("body.peek[header]"));
  EXPECT_EQ(0, mailbox_.numTotalMessages);
}

// A folder gone at the server fails the check with its name in the error and
// leaves the index (and its file) as it was: never an empty index.
TEST_F(AgentImapTest, AMissingFolderFailsAndKeepsTheIndex) {
  mailbox_.serverMailbox = "Gone";
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(server.Create("Gone"));
    ASSERT_TRUE(server.Append("Gone", Message("Kept 1")));
    ASSERT_TRUE(server.Append("Gone", Message("Kept 2")));
  }
  Open();
  ASSERT_EQ(0u, Check()) << Error();
  ASSERT_EQ(2u, Subjects().size());
  {
    ServerSide server(servers());
    ASSERT_TRUE(server.Delete("Gone"));
  }
  Open();
  EXPECT_NE(0u, Check());
  EXPECT_NE(std::string::npos, Error().find("Gone")) << Error();
  EXPECT_EQ((std::vector<std::string>{"Kept 1", "Kept 2"}), Subjects());
  Open();
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"Kept 1", "Kept 2"}), Subjects()) << "the file too";
  agent_->Detach(nullptr, false, true);
}

// Checks whose connection drops at several points (greeting, log-in, UID
// list, the middle of the headers), each from an empty cache and followed by
// a clean check: the index ends with exactly the server's messages, none
// lost, none twice.
TEST_F(AgentImapTest, DroppedChecksLoseAndDuplicateNothing) {
  constexpr int kMessages = 25;
  for (int i = 1; i <= kMessages; ++i) Put(Message("Message " + std::to_string(i), 5));
  std::set<std::string> all;
  for (int i = 1; i <= kMessages; ++i) all.insert("Message " + std::to_string(i));
  for (size_t dropAfter : {40u, 300u, 900u, 1500u, 2500u, 4000u, 5500u}) {
    SCOPED_TRACE("drop after " + std::to_string(dropAfter) + " bytes");
    std::filesystem::remove_all(folder_.path() + "/Orbel.Mailboxes");
    mailbox_.version = 0;
    mailbox_.firstIncoming = mailbox_.lastIncoming = 0;
    mailbox_.numNewMessages = 0;
    {
      imaptest::DroppingRelay relay(servers().port("IMAP_PORT"), dropAfter);
      UseWire(Wire::kPlain, relay.Port());
      Check();  // fails or not, as the drop falls
    }
    UseWire(Wire::kPlain);
    ASSERT_EQ(0u, Check()) << Error();
    const std::vector<std::string> subjects = Subjects();
    EXPECT_EQ(static_cast<size_t>(kMessages), subjects.size());
    EXPECT_EQ(all, std::set<std::string>(subjects.begin(), subjects.end()));
  }
}

}  // namespace
