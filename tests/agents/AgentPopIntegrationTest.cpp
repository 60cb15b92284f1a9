// The POP3 agent against the test Dovecot: checks, deletions on either side,
// downloads by check mode, a restart and a dropped connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexTestHelpers.h"
#include "TestServers.h"
#include "agents/AgentPOP.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "protocols/GPopClient.h"

namespace {

using indextest::TempFolder;

// The log of the test's own thread; a line may trigger an action.
struct LogTap {
  std::vector<std::string> lines;
  std::string trigger;
  int triggerAt = 1;  // the match that triggers
  AgentPOP* abortAgent = nullptr;
};
LogTap* gTap = nullptr;
void TapLog(const char* text) {
  if (gTap == nullptr) return;
  gTap->lines.emplace_back(text);
  if (gTap->abortAgent != nullptr && !gTap->trigger.empty() &&
      gTap->lines.back().find(gTap->trigger) != std::string::npos && --gTap->triggerAt == 0) {
    gTap->abortAgent->Abort();  // the connection drops here
    gTap->abortAgent = nullptr;
  }
}

std::string Message(int i, int bodyLines = 3) {
  std::string text = "From: sender@example.org\r\nTo: orbel@localhost\r\nSubject: Message " + std::to_string(i) +
                     "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\n\r\n";
  for (int k = 0; k < bodyLines; ++k) text += "Body line " + std::to_string(k) + "\r\n";
  return text;
}

class AgentPopTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    orbel::test::ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    provider_.SetService(ConfigProvider::kPop3, true, servers().host().c_str(), servers().port("POP3S_PORT"), true, "",
                         "", 0, true);
    mailbox_.provider = &provider_;
    mailbox_.account = servers().value("USER").c_str();
    mailbox_.password = servers().value("PASSWORD").c_str();
    mailbox_.version = 0;
    Open();
    gTap = &tap_;
    oldSink_ = GLogSetSink(TapLog);
  }
  void TearDown() override {
    if (gTap == &tap_) {
      GLogSetSink(oldSink_);
      gTap = nullptr;
    }
  }
  void Open() {
    agent_ = std::make_unique<AgentPOP>();
    agent_->Init(nullptr, &mailbox_, folder_.path().c_str(), 0);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    agent_->SetTlsOptions(options);
  }
  void Put(const std::string& text) {
    std::string error;
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }
  // A check as the command line runs it: attached first, so that the index
  // is saved on detach whatever the check did.
  uint32_t Check() {
    uint32_t result = agent_->Attach(nullptr, false, 0, 0);
    if (result != 0) return result;
    result = agent_->ConnectAndSync(nullptr, AgentServer::kSyncFull, 0);
    if (result == 0) result = agent_->DownloadPass(nullptr, false);
    agent_->Detach(nullptr, false, false);  // saves what was indexed
    return result;
  }
  std::vector<std::string> Subjects(bool onlyNew) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < agent_->Index().Count(); ++i) {
      GInternetMessage* m = agent_->Index().At(i);
      if (!onlyNew || (m->state.mark == 1 && m->state.read == 0)) out.emplace_back(m->subject.Text().Buffer());
    }
    return out;
  }
  void DeleteAtServer(int number) {
    GPopClient client;
    client.setUp("Test", servers().host().c_str(), servers().value("USER").c_str(), servers().value("PASSWORD").c_str(),
                 static_cast<uint32_t>(servers().port("POP3_PORT")), false);
    ASSERT_EQ(0u, client.connect());
    ASSERT_EQ(0u, client.login());
    ASSERT_EQ(0u, client.remove(static_cast<uint32_t>(number)));
    ASSERT_EQ(0u, client.quit());
  }

  TempFolder folder_;
  ConfigProvider provider_;
  ConfigMailbox mailbox_{"mb_pop", "Pop"};
  std::unique_ptr<AgentPOP> agent_;
  LogTap tap_;
  GLogSinkFunction oldSink_ = nullptr;
};

TEST_F(AgentPopTest, ChecksFollowTheMaildrop) {
  mailbox_.cacheMemoryLevel = 1;
  for (int i = 1; i <= 3; ++i) Put(Message(i));
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 2", "Message 3"}), Subjects(true));
  EXPECT_EQ(3, mailbox_.numNewMessages);

  Put(Message(4));
  tap_.lines.clear();
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 4"}), Subjects(true));
  int tops = 0;
  for (const std::string& line : tap_.lines) tops += line.find("[TX]: TOP ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(1, tops);  // only the new message's header was fetched

  DeleteAtServer(2);
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 3", "Message 4"}), Subjects(false));

  // Deleted here: hidden, not listed again.
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, agent_->Index().At(0), false));
  agent_->Detach(nullptr, false, false);
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 3", "Message 4"}), Subjects(false));
  EXPECT_EQ(1, agent_->Index().HiddenCount());

  // Deleted at the server through the agent: gone after QUIT.
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, agent_->Index().At(0), true)) << agent_->LastError().Buffer();
  agent_->Detach(nullptr, false, false);
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 4"}), Subjects(false));

  const std::string password = servers().value("PASSWORD");
  for (const std::string& line : tap_.lines) EXPECT_EQ(std::string::npos, line.find(password)) << line;
}

TEST_F(AgentPopTest, CheckModesFillTheCache) {
  mailbox_.cacheMemoryLevel = 1;
  mailbox_.syncOptions = ConfigMailbox::kSyncPreview;
  Put(Message(1, 3));
  Put(Message(2, 300));
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  ASSERT_EQ(2, agent_->Index().Count());
  EXPECT_EQ(30, agent_->Index().At(0)->state.cacheLevel);
  EXPECT_EQ(20, agent_->Index().At(1)->state.cacheLevel);
  bool sawTop200 = false;
  for (const std::string& line : tap_.lines) sawTop200 |= line.find("[TX]: TOP 2 200") != std::string::npos;
  EXPECT_TRUE(sawTop200);
  const std::string cached = indextest::ReadAll(
      folder_ / ("Orbel.Mailboxes/Pop/" + std::string(agent_->Index().At(1)->state.cacheFile.Buffer())));
  EXPECT_NE(std::string::npos, cached.find("Body line 199\r\n"));
  EXPECT_EQ(std::string::npos, cached.find("Body line 200\r\n"));

  mailbox_.syncOptions = ConfigMailbox::kSyncFull;
  Put(Message(3, 300));
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  ASSERT_EQ(3, agent_->Index().Count());
  EXPECT_EQ(30, agent_->Index().At(2)->state.cacheLevel);
}

TEST_F(AgentPopTest, TheIndexSurvivesARestart) {
  for (int i = 1; i <= 2; ++i) Put(Message(i));
  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  agent_->MarkRead(agent_->Index().At(0), true);
  agent_->SetLabel(agent_->Index().At(1), "Later");
  agent_->Detach(nullptr, false, false);

  Open();
  Put(Message(3));
  ASSERT_EQ(0u, agent_->Attach(nullptr, true, AgentServer::kSyncFull, 0)) << agent_->LastError().Buffer();
  ASSERT_EQ(3, agent_->Index().Count());
  EXPECT_EQ(1, agent_->Index().At(0)->state.read);
  EXPECT_EQ(GString("Later"), agent_->Index().At(1)->state.label);
  EXPECT_EQ(0, agent_->Index().At(1)->state.read);
  // New since this check: the marks of the previous one are cleared.
  EXPECT_EQ((std::vector<std::string>{"Message 3"}), Subjects(true));
  agent_->Detach(nullptr, false, false);
}

TEST_F(AgentPopTest, ADroppedConnectionLosesNothingIndexed) {
  mailbox_.cacheMemoryLevel = 1;
  for (int i = 1; i <= 4; ++i) Put(Message(i));
  // After the end of TOP 2's header (CAPA, LIST, UIDL, TOP 1, TOP 2), with TOP 3
  // and 4 sent in the same window.
  tap_.trigger = "[RX]: . [END OF DATA]";
  tap_.triggerAt = 5;
  tap_.abortAgent = agent_.get();
  EXPECT_NE(0u, Check());
  EXPECT_TRUE(agent_->HasError());
  Open();  // a restart reads what the failed check saved
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 2"}), Subjects(false));
  agent_->Detach(nullptr, false, false);

  ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}), Subjects(false));
}

// Dovecot offers PIPELINING: a check that uses it (headers, previews and
// whole messages asked for a window at a time) files the same entries and
// the same cached bodies as one that sends one command at a time, in every
// check mode.
TEST_F(AgentPopTest, PipelinedAndOneAtATimeChecksFileTheSameEntries) {
  mailbox_.cacheMemoryLevel = 1;
  // Bodies of up to 270 lines: previews of 200 lines cut some of them.
  for (int i = 1; i <= 130; ++i) Put(Message(i, (i % 4) * 90));
  struct Entry {
    std::string uid, subject, messageId;
    int32_t size, number, cacheLevel;
    std::string cached;
    bool operator==(const Entry&) const = default;
  };
  struct Mode {
    const char* name;
    int32_t syncOptions;
    const char* first;   // the first two commands of the retrievals
    const char* second;
  };
  const Mode modes[] = {
      {"list", 0, "[TX]: TOP 1 0", "[TX]: TOP 2 0"},
      {"preview", ConfigMailbox::kSyncPreview, "[TX]: TOP 1 200", "[TX]: TOP 2 200"},
      {"whole messages", ConfigMailbox::kSyncFull, "[TX]: RETR 1", "[TX]: RETR 2"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    std::vector<Entry> entries[2];
    for (bool pipelined : {true, false}) {
      SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
      TempFolder folder;  // a first check each time
      mailbox_.syncOptions = mode.syncOptions;
      mailbox_.version = 0;
      mailbox_.firstIncoming = mailbox_.lastIncoming = 0;
      agent_ = std::make_unique<AgentPOP>();
      agent_->Init(nullptr, &mailbox_, folder.path().c_str(), 0);
      GTlsOptions options;
      options.caFile = servers().value("CA_FILE").c_str();
      agent_->SetTlsOptions(options);
      agent_->AllowPipelining(pipelined);
      tap_.lines.clear();
      ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
      ASSERT_EQ(0u, agent_->ConnectAndSync(nullptr, AgentServer::kSyncFull, 0)) << agent_->LastError().Buffer();
      ASSERT_EQ(0u, agent_->DownloadPass(nullptr, false)) << agent_->LastError().Buffer();
      for (int32_t i = 0; i < agent_->Index().Count(); ++i) {
        GInternetMessage* m = agent_->Index().At(i);
        const std::string cached =
            m->state.cacheFile.IsEmpty()
                ? std::string()
                : indextest::ReadAll(agent_->Cache().FolderPath().Buffer() + std::string(m->state.cacheFile.Buffer()));
        entries[pipelined ? 0 : 1].push_back(Entry{m->uid.Buffer(), m->subject.Text().Buffer(), m->messageId.Buffer(),
                                                   m->size, m->number, m->state.cacheLevel, cached});
      }
      agent_->Detach(nullptr, false, false);
      agent_.reset();
      // Pipelined, the second command goes out before the end of the first
      // one's reply is read.
      size_t first = 0, second = 0, end = 0;
      for (size_t k = 0; k < tap_.lines.size(); ++k) {
        const std::string& line = tap_.lines[k];
        if (line.find(mode.first) != std::string::npos) first = k;
        if (line.find(mode.second) != std::string::npos) second = k;
        if (first > 0 && end == 0 && line.find("[RX]: . [END OF DATA]") != std::string::npos) end = k;
      }
      ASSERT_TRUE(first > 0 && second > 0 && end > 0);
      EXPECT_EQ(pipelined, second < end);
    }
    ASSERT_EQ(130u, entries[0].size());
    EXPECT_TRUE(entries[0] == entries[1]);
    if (mode.syncOptions != 0) {
      for (const Entry& entry : entries[0]) EXPECT_FALSE(entry.cached.empty()) << entry.uid;
    }
  }
}

// Several messages deleted at the server at once: pipelined (DELE 2 goes out
// before DELE 1's reply is read) or one at a time, the same messages go, at
// the server after QUIT and from the index.
TEST_F(AgentPopTest, DeletingSeveralMessagesAtTheServerPipelinedOrNot) {
  mailbox_.cacheMemoryLevel = 1;
  for (int i = 1; i <= 8; ++i) Put(Message(i));
  std::vector<std::string> expected = {"Message 1", "Message 2", "Message 3", "Message 4",
                                       "Message 5", "Message 6", "Message 7", "Message 8"};
  for (bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
    agent_->AllowPipelining(pipelined);
    ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
    ASSERT_EQ(expected, Subjects(false));
    tap_.lines.clear();
    ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
    // The second, third and last entries.
    GMailboxIndex& index = agent_->Index();
    const int32_t last = index.Count() - 1;
    ASSERT_EQ(0u, agent_->DeleteManyFromMailbox(nullptr, {index.At(1), index.At(2), index.At(last)}, true))
        << agent_->LastError().Buffer();
    agent_->Detach(nullptr, false, false);
    expected.erase(expected.begin() + last);
    expected.erase(expected.begin() + 1, expected.begin() + 3);
    EXPECT_EQ(expected, Subjects(false));
    size_t dele1 = 0, dele2 = 0, reply1 = 0;
    for (size_t k = 0; k < tap_.lines.size(); ++k) {
      const std::string& line = tap_.lines[k];
      if (line.find("[TX]: DELE ") != std::string::npos) {
        if (dele1 == 0) {
          dele1 = k;
        } else if (dele2 == 0) {
          dele2 = k;
        }
      }
      if (dele1 > 0 && reply1 == 0 && k > dele1 && line.find("[RX]: ") != std::string::npos) reply1 = k;
    }
    ASSERT_TRUE(dele1 > 0 && dele2 > 0 && reply1 > 0);
    EXPECT_EQ(pipelined, dele2 < reply1);
    // The server really deleted them: a new check from an empty index.
    TempFolder other;
    agent_ = std::make_unique<AgentPOP>();
    agent_->Init(nullptr, &mailbox_, other.path().c_str(), 0);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    agent_->SetTlsOptions(options);
    mailbox_.version = 0;
    ASSERT_EQ(0u, Check()) << agent_->LastError().Buffer();
    EXPECT_EQ(expected, Subjects(false));
    Open();
  }
}

}  // namespace

namespace {

TEST_F(AgentPopTest, LastNListsOnlyTheLastMessages) {
  mailbox_.cacheMemoryLevel = 1;
  for (int i = 1; i <= 5; ++i) Put(Message(i));
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent_->ConnectAndSync(nullptr, AgentServer::kSyncFull | AgentServer::kSyncLastN, 2))
      << agent_->LastError().Buffer();
  EXPECT_EQ((std::vector<std::string>{"Message 4", "Message 5"}), Subjects(true));
  agent_->Detach(nullptr, false, false);
}

}  // namespace
