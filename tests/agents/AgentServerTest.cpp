// The agent base driven through a scripted source: a list of unique ids in
// maildrop order that the test changes between checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IndexTestHelpers.h"
#include "agents/AgentServer.h"
#include "config/ConfigMailbox.h"
#include "foundation/GLogSink.h"
#include "foundation/GObserver.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"

namespace {

using indextest::TempFolder;

class ScriptedAgent : public AgentServer {
 public:
  std::vector<std::string> source;  // unique ids, position = number - 1
  bool connected = false;
  int listCalls = 0;
  int deleteCalls = 0;
  int dropAtListCall = -1;       // the connection drops on this listing call (1-based)
  int interruptAtListCall = -1;  // the user presses stop during this call
  GString error;

  bool CanDeleteMessages() override { return true; }
  uint32_t DeleteMessage(int32_t n) override {
    ++deleteCalls;
    source.erase(source.begin() + (n - 1));
    SetCounters(static_cast<int32_t>(source.size()), 1, static_cast<int32_t>(source.size()));
    return 0;
  }
  uint32_t RetrievePreview(int32_t n, int32_t lines) override { return Open(n, lines); }
  uint32_t RetrieveMessage(int32_t n) override { return Open(n, -1); }
  uint32_t ReadListItem(int32_t, int32_t, int32_t last, int32_t n, GInternetMessage& m, bool& stop) override {
    if (n > last || n > static_cast<int32_t>(source.size())) {
      stop = true;
      return 0;
    }
    if (listCalls + 1 == interruptAtListCall) Interrupt();
    if (++listCalls == dropAtListCall) {
      connected = false;
      error = "Connection reset";
      return 10054;
    }
    m.uid = source[n - 1].c_str();
    m.number = n;
    m.subject = GText("us-ascii", ("Subject " + source[n - 1]).c_str());
    m.size = 1000;
    return 0;
  }
  uint32_t ReadStatus(int32_t) override {
    if (!connected) return 10057;
    SetCounters(static_cast<int32_t>(source.size()), 1, static_cast<int32_t>(source.size()));
    return 0;
  }
  int32_t FindMessageNumber(const char* id) override {
    for (size_t i = 0; i < source.size(); ++i)
      if (source[i] == id) return static_cast<int32_t>(i) + 1;
    return -1;
  }
  uint32_t Connect() override {
    connected = true;
    return 0;
  }
  uint32_t disconnectResult = 0;  // the logout is not confirmed when non-zero
  uint32_t Disconnect() override {
    connected = false;
    if (disconnectResult != 0) error = "QUIT was not confirmed";
    return disconnectResult;
  }
  bool IsConnected() override { return connected; }
  void Abort() override { connected = false; }
  uint32_t Login() override { return 0; }
  GString GetErrorText() override { return error; }

  // The append family: what the store took and whether it can end the append.
  GInternetMessage stored;
  bool endFails = false;
  uint32_t EndAppend(int32_t, int32_t, int32_t, std::unique_ptr<GStream>&) override {
    if (endFails) error = "The store is full";
    return endFails ? 1 : 0;
  }
  uint32_t TakeAppended(int32_t, GInternetMessage& m) override {
    m = stored;
    return 0;
  }

 protected:
  GStream* TransferStream() override { return stream_ ? &stream_.value() : nullptr; }

 private:
  uint32_t Open(int32_t n, int32_t lines) {
    text_.Clear();
    const std::string head = "Subject: " + source[n - 1] + "\r\n\r\n";
    text_.Append(head.c_str());
    for (int i = 0; i < 10 && (lines < 0 || i < lines); ++i) text_.Append("body line\r\n");
    stream_.emplace(&text_);
    return 0;
  }
  GStringBuffer text_;
  std::optional<GStringStream> stream_;
};

// The least an agent must provide, as a store that holds what its index
// holds: everything else (the append family above all) is the base's own.
// A new POP3 mailbox whose index stays in memory without a capacity, and
// its agent.
struct MemoryBox {
  TempFolder folder;
  ConfigMailbox mailbox{"mb_pop", "Box"};
  ScriptedAgent agent;
  MemoryBox() {
    mailbox.version = 0;
    mailbox.cacheMemoryLevel = 1;
    mailbox.cacheCapacity = -1;
    agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);
  }
};

class PlainAgent : public AgentServer {
 public:
  bool connected = false;
  bool CanDeleteMessages() override { return false; }
  uint32_t DeleteMessage(int32_t) override { return 1; }
  uint32_t RetrievePreview(int32_t, int32_t) override { return 1; }
  uint32_t RetrieveMessage(int32_t) override { return 1; }
  uint32_t ReadListItem(int32_t, int32_t, int32_t, int32_t, GInternetMessage&, bool& stop) override {
    stop = true;
    return 0;
  }
  uint32_t ReadStatus(int32_t) override {
    SetCounters(Index().Count(), 1, Index().Count());
    return 0;
  }
  int32_t FindMessageNumber(const char* id) override {
    const int32_t i = Index().Find(id);
    return i >= 0 ? i + 1 : -1;
  }
  uint32_t Connect() override {
    connected = true;
    return 0;
  }
  uint32_t Disconnect() override {
    connected = false;
    return 0;
  }
  bool IsConnected() override { return connected; }
  void Abort() override { connected = false; }
  uint32_t Login() override { return 0; }
  GString GetErrorText() override { return GString(); }
  // A stored message opens as an in-memory stream, as a new one does.
  uint32_t OpenStored(int32_t, int32_t, int32_t, const char*, std::unique_ptr<GStream>& stream) override {
    GString unused;
    return BeginAppend(unused, stream, 0);
  }
};

std::vector<std::string>* gLogLines = nullptr;
void CaptureLog(const char* text) {
  if (gLogLines != nullptr) gLogLines->push_back(text);
}

class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    mailbox_.version = 0;
    Open();
  }
  void Open() {
    agent_ = std::make_unique<ScriptedAgent>();
    agent_->source = source_;
    agent_->Init(nullptr, &mailbox_, folder_.path().c_str(), 0);
  }
  // One check as the command line runs it: attach, full synchronisation,
  // detach (which saves the index).
  uint32_t Check(int32_t flags = AgentServer::kSyncFull, int32_t arg = 0) {
    agent_->source = source_;
    const uint32_t result = agent_->Attach(nullptr, true, flags, arg);
    source_ = agent_->source;
    if (result == 0) agent_->Detach(nullptr, false, false);
    return result;
  }
  std::vector<std::string> Uids() {
    std::vector<std::string> uids;
    for (int32_t i = 0; i < agent_->Index().Count(); ++i) uids.emplace_back(agent_->Index().At(i)->uid.Buffer());
    return uids;
  }
  std::vector<std::string> NewUids() {
    std::vector<std::string> uids;
    for (int32_t i = 0; i < agent_->Index().Count(); ++i) {
      GInternetMessage* m = agent_->Index().At(i);
      if (m->state.mark == 1 && m->state.read == 0) uids.emplace_back(m->uid.Buffer());
    }
    return uids;
  }
  // Keeps the index in memory between checks so the test can look at it.
  void KeepLoaded() { mailbox_.cacheMemoryLevel = 1; }

  TempFolder folder_;
  ConfigMailbox mailbox_{"mb_pop", "Box"};
  std::vector<std::string> source_;
  std::unique_ptr<ScriptedAgent> agent_;
};

TEST(AgentCounters, SettersClampTheirRanges) {
  TempFolder folder;
  ConfigMailbox mailbox("mb_pop", "C");
  ScriptedAgent agent;
  agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);

  agent.SetCounters(-5, 1, 9);
  EXPECT_EQ(0, mailbox.numTotalMessages);
  EXPECT_EQ(0, mailbox.firstMessage);
  EXPECT_EQ(0, mailbox.lastMessage);

  agent.SetCounters(10, 1, 10);
  struct Row {
    int32_t first, last, wantFirst, wantLast;
  } rows[] = {{3, 0, 0, 0}, {0, 7, 0, 0}, {0, 0, 0, 0}, {-4, 6, 1, 6}, {3, 99, 3, 10}, {7, 2, 7, 7}};
  for (const Row& r : rows) {
    agent.SetIncoming(r.first, r.last);
    EXPECT_EQ(r.wantFirst, mailbox.firstIncoming) << r.first << ".." << r.last;
    EXPECT_EQ(r.wantLast, mailbox.lastIncoming) << r.first << ".." << r.last;
  }

  agent.SetIncoming(0, 0);
  agent.ExtendIncoming(4, 6);  // no range yet: it starts at the first message
  EXPECT_EQ(1, mailbox.firstIncoming);
  EXPECT_EQ(6, mailbox.lastIncoming);
  agent.ExtendIncoming(9, 10);  // not adjacent: unchanged
  EXPECT_EQ(6, mailbox.lastIncoming);
  agent.ExtendIncoming(7, 8);
  EXPECT_EQ(8, mailbox.lastIncoming);

  agent.SetIncomingLast(3);
  EXPECT_EQ(1, mailbox.firstIncoming);
  EXPECT_EQ(7, mailbox.lastIncoming);
}

TEST_F(AgentServerTest, ChecksListOnlyWhatIsNewAndFollowTheSource) {
  KeepLoaded();
  mailbox_.cacheCapacity = -1;  // read entries stay listed (no reduction)
  source_ = {"a", "b", "c"};
  ASSERT_EQ(0u, Check(0));  // a first check with flags 0 is a full one
  EXPECT_EQ(1, mailbox_.version);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), NewUids());
  EXPECT_EQ(3, mailbox_.numNewMessages);
  EXPECT_EQ(3, agent_->listCalls);

  agent_->MarkRead(agent_->Index().At(0), true);
  source_.push_back("d");
  ASSERT_EQ(0u, Check());
  EXPECT_EQ(4, agent_->listCalls);  // only "d" was listed
  EXPECT_EQ((std::vector<std::string>{"d"}), NewUids());
  EXPECT_EQ(3, mailbox_.numNewMessages);  // b, c (still unread) and d

  source_.erase(source_.begin() + 1);  // "b" deleted at the server
  ASSERT_EQ(0u, Check());
  EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), Uids());
  EXPECT_EQ(4, agent_->listCalls);

  // Deleted locally: hidden, and not listed again while the server keeps it.
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, agent_->Index().At(1), false));
  agent_->Detach(nullptr, false, false);
  EXPECT_EQ(1, agent_->Index().HiddenCount());
  ASSERT_EQ(0u, Check());
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), Uids());
  EXPECT_EQ(4, agent_->listCalls);
  EXPECT_EQ(0, agent_->deleteCalls);

  // Deleted at the source through the agent.
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  agent_->source = source_;
  ASSERT_EQ(0u, agent_->DeleteFromMailbox(nullptr, agent_->Index().At(1), true));
  source_ = agent_->source;
  agent_->Detach(nullptr, false, false);
  EXPECT_EQ(1, agent_->deleteCalls);
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), source_);
  EXPECT_EQ((std::vector<std::string>{"a"}), Uids());
}

// A listed message whose identifier the index already holds (a server
// that lists one identifier twice) replaces that entry, and one held
// hidden stays out, however many entries the index has.
TEST_F(AgentServerTest, ListedIdentifiersAreMatchedAsTheIndexMatchesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> first;   // the source at the first check
    std::vector<std::string> second;  // and at the second
    bool hideA;                       // "a" deleted locally in between
    std::vector<std::string> want;    // visible identifiers after the second
    std::vector<std::string> wantWithoutCase;  // when the index compares without case (empty: want)
  };
  std::vector<std::string> many;
  for (int i = 1; i <= 100; ++i) many.push_back(i == 70 ? "m3" : "m" + std::to_string(i));
  std::vector<std::string> manyWant = many;
  manyWant.erase(manyWant.begin() + 69);
  const Case cases[] = {
      {"twice in one listing", {"a", "b", "a"}, {"a", "b", "a"}, false, {"a", "b"}, {}},
      {"twice, the second new", {"a", "b"}, {"a", "b", "a"}, false, {"a", "b"}, {}},
      {"hidden, listed again", {"a", "b"}, {"a", "b", "a", "c"}, true, {"b", "c"}, {}},
      // Without case the second takes the first's place, as the index's Find says.
      {"only the case differs", {"a"}, {"a", "A"}, false, {"a", "A"}, {"A"}},
      {"a hundred, one twice", {"m1"}, many, false, manyWant, {}},
      // Ids longer than a word of the hash, differing in case after it.
      {"long ids, the case differs late",
       {"abcdefghIjklmnopQrst"},
       {"abcdefghIjklmnopQrst", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST\xC1", "abcdefghijklmnopqrst\xE1"},
       false,
       {"abcdefghIjklmnopQrst", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST\xC1", "abcdefghijklmnopqrst\xE1"},
       // Bytes above 0x7F are never folded.
       {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST\xC1", "abcdefghijklmnopqrst\xE1"}},
      {"a hundred, one twice in another case", {"m1"}, [&] { auto v = many; v[69] = "M3"; return v; }(), false,
       [&] { auto v = many; v[69] = "M3"; return v; }(), [&] { auto v = manyWant; v[2] = "M3"; return v; }()},
  };
  for (const bool caseSensitive : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(caseSensitive ? "with case" : "without case");
      MemoryBox box;
      ScriptedAgent& agent = box.agent;
      agent.source = c.first;
      agent.Index().SetCaseSensitive(caseSensitive);
      ASSERT_EQ(0u, agent.Attach(nullptr, true, AgentServer::kSyncFull, 0)) << c.name;
      if (c.hideA) {
        const int32_t at = agent.Index().Find("a");
        ASSERT_GE(at, 0) << c.name;
        ASSERT_EQ(0u, agent.DeleteFromMailbox(nullptr, agent.Index().At(at), false)) << c.name;
      }
      agent.Detach(nullptr, false, false);
      agent.source = c.second;
      agent.Index().SetCaseSensitive(caseSensitive);
      ASSERT_EQ(0u, agent.Attach(nullptr, true, AgentServer::kSyncFull, 0)) << c.name;
      agent.Detach(nullptr, false, false);
      std::vector<std::string> visible;
      for (int32_t i = 0; i < agent.Index().Count(); ++i) visible.emplace_back(agent.Index().At(i)->uid.Buffer());
      EXPECT_EQ(caseSensitive || c.wantWithoutCase.empty() ? c.want : c.wantWithoutCase, visible) << c.name;
      EXPECT_EQ(c.hideA ? 1 : 0, agent.Index().HiddenCount()) << c.name;
    }
  }
}

// A later check lists only the numbers no entry of the index holds, wherever
// they lie and in whatever order the known ones come.
TEST_F(AgentServerTest, ALaterCheckListsOnlyTheNumbersNotKnown) {
  struct Case {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    int listed;  // items listed by the second check
  };
  const Case cases[] = {
      {"new at the end", {"a", "b", "c"}, {"a", "b", "c", "d", "e"}, 2},
      {"new first, between and last", {"a", "b", "c", "d"}, {"x", "a", "b", "y", "c", "d", "z"}, 3},
      {"known in reverse order", {"a", "b", "c", "d", "e"}, {"e", "d", "c", "b", "a", "f"}, 1},
      {"every other one new", {"a", "c", "e", "g"}, {"a", "b", "c", "d", "e", "f", "g"}, 3},
      {"gone and new", {"a", "b", "c", "d"}, {"b", "n", "d"}, 1},
      {"nothing new", {"a", "b"}, {"b", "a"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBox box;
    ScriptedAgent& agent = box.agent;
    agent.source = c.first;
    ASSERT_EQ(0u, agent.Attach(nullptr, true, AgentServer::kSyncFull, 0));
    agent.Detach(nullptr, false, false);
    agent.source = c.second;
    agent.listCalls = 0;
    ASSERT_EQ(0u, agent.Attach(nullptr, true, AgentServer::kSyncFull, 0));
    agent.Detach(nullptr, false, false);
    EXPECT_EQ(c.listed, agent.listCalls);
    std::vector<std::string> indexed;
    for (int32_t i = 0; i < agent.Index().Count(); ++i) indexed.emplace_back(agent.Index().At(i)->uid.Buffer());
    std::sort(indexed.begin(), indexed.end());
    std::vector<std::string> want = c.second;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, indexed);
  }
}

TEST_F(AgentServerTest, LastNMessagesOnly) {
  KeepLoaded();
  mailbox_.version = 1;
  for (int i = 1; i <= 100; ++i) source_.push_back("m" + std::to_string(i));
  ASSERT_EQ(0u, Check(AgentServer::kSyncFull | AgentServer::kSyncLastN, 10));
  ASSERT_EQ(10, agent_->Index().Count());
  EXPECT_EQ("m91", std::string(agent_->Index().At(0)->uid.Buffer()));
  EXPECT_EQ(10u, NewUids().size());
}

TEST_F(AgentServerTest, IndexReadFlagsAndLabelsSurviveARestart) {
  source_ = {"a", "b"};
  ASSERT_EQ(0u, Check());
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  agent_->MarkRead(agent_->Index().At(0), true);
  agent_->SetLabel(agent_->Index().At(1), "Work");
  agent_->Detach(nullptr, false, false);
  EXPECT_EQ(0, agent_->Index().Count());  // memory level 0: dropped

  Open();  // a new agent on the same folder, as after a restart
  source_.push_back("c");
  agent_->source = source_;
  ASSERT_EQ(0u, agent_->Attach(nullptr, true, AgentServer::kSyncFull, 0));
  source_ = agent_->source;
  ASSERT_EQ(3, agent_->Index().Count());
  EXPECT_EQ(1, agent_->listCalls);
  EXPECT_EQ(1, agent_->Index().At(0)->state.read);
  EXPECT_EQ(GString("Work"), agent_->Index().At(1)->state.label);
  EXPECT_EQ((std::vector<std::string>{"c"}), NewUids());
  agent_->Detach(nullptr, false, false);
}

TEST_F(AgentServerTest, ADroppedListingKeepsWhatWasIndexed) {
  KeepLoaded();
  source_ = {"a", "b", "c", "d"};
  agent_->source = source_;
  agent_->dropAtListCall = 3;
  EXPECT_NE(0u, agent_->Attach(nullptr, true, AgentServer::kSyncFull, 0));
  EXPECT_TRUE(agent_->HasError());
  EXPECT_EQ(GString("Connection reset"), agent_->LastError());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Uids());
  ASSERT_EQ(0u, agent_->SaveIndex());

  Open();
  ASSERT_EQ(0u, Check());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Uids());
  EXPECT_EQ(2, agent_->listCalls);
}

TEST_F(AgentServerTest, InterruptEndsTheCheckAndKeepsTheIndex) {
  KeepLoaded();
  source_ = {"a", "b"};
  ASSERT_EQ(0u, Check());
  source_ = {"c", "d", "e"};  // a and b gone, three new ones
  agent_->source = source_;
  agent_->interruptAtListCall = 4;  // while listing "d"
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  EXPECT_EQ(1u, agent_->ConnectAndSync(nullptr, AgentServer::kSyncFull, 0));
  EXPECT_FALSE(agent_->IsConnected());
  EXPECT_FALSE(agent_->IsBusy());
  // Nothing was dropped after the stop; "c" and "d" (listed as the stop
  // came) stay, "e" waits for the next check.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Uids());
  agent_->Detach(nullptr, false, false);

  ASSERT_EQ(0u, Check());
  EXPECT_EQ((std::vector<std::string>{"c", "d", "e"}), Uids());
}

TEST_F(AgentServerTest, PreviewAndFullRetrievalSetTheCacheLevel) {
  KeepLoaded();
  source_ = {"a", "b", "c"};
  ASSERT_EQ(0u, Check());
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  struct Row {
    int32_t lines, level;
  } rows[] = {{0, 10}, {5, 20}, {-1, 30}};
  for (int i = 0; i < 3; ++i) {
    GInternetMessage* m = agent_->Index().At(i);
    m->size = 100000;  // larger than the scripted text
    ASSERT_EQ(0u, agent_->RetrieveToCache(nullptr, m, rows[i].lines)) << agent_->LastError().Buffer();
    EXPECT_EQ(rows[i].level, m->state.cacheLevel) << i;
    ASSERT_FALSE(m->state.cacheFile.IsEmpty());
    EXPECT_TRUE(indextest::Exists(folder_ / ("Orbel.Mailboxes/Box/" + std::string(m->state.cacheFile.Buffer()))));
  }
  agent_->Detach(nullptr, false, false);

  // Preview mode downloads 200 lines of each new message: the short
  // scripted messages arrive whole.
  mailbox_.syncOptions = ConfigMailbox::kSyncPreview;
  source_.push_back("d");
  agent_->source = source_;
  ASSERT_EQ(0u, agent_->Attach(nullptr, true, AgentServer::kSyncFull, 0));
  ASSERT_EQ(0u, agent_->DownloadPass(nullptr, false));
  EXPECT_EQ(30, agent_->Index().At(3)->state.cacheLevel);
  agent_->Detach(nullptr, false, false);
}

TEST_F(AgentServerTest, StatusTextsAreLoggedAndNotified) {
  struct Collector : GObserver {
    std::vector<std::pair<int32_t, std::string>> statuses;
    int counters = 0, closed = 0;
    bool OnNotify(uintptr_t, uint32_t event, void* data) override {
      if (event == AgentServer::kNotifyStatus) {
        auto* s = static_cast<AgentServer::StatusNotice*>(data);
        statuses.emplace_back(s->progress, s->text);
      } else if (event == AgentServer::kNotifyCounters) {
        ++counters;
      } else if (event == AgentServer::kNotifyClosed) {
        ++closed;
      }
      return false;
    }
    ~Collector() override { DetachFromAll(); }
  } collector;
  std::vector<std::string> log;
  gLogLines = &log;
  GLogSinkFunction old = GLogSetSink(CaptureLog);
  agent_->GObserved::Attach(&collector, nullptr, 0);
  source_ = {"a", "b"};
  ASSERT_EQ(0u, Check());
  GLogSetSink(old);
  gLogLines = nullptr;

  EXPECT_NE(std::find(log.begin(), log.end(), "Box: Connessione..."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Box: Messaggi: 2"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Box: Nuovi: 2"), log.end());
  const auto summary = std::make_pair(AgentServer::kStatusSummary, std::string("Nuovi: 2"));
  EXPECT_NE(std::find(collector.statuses.begin(), collector.statuses.end(), summary), collector.statuses.end());
  EXPECT_GT(collector.counters, 0);
  EXPECT_EQ(1, collector.closed);
}

// A committed append becomes an unread entry pointing at its stored file,
// replaces an entry of the same identifier, and reaches the index file at
// once; a failed one changes nothing.
TEST_F(AgentServerTest, CommittedAppendsAreIndexedAndWrittenAtOnce) {
  KeepLoaded();
  source_ = {"a"};
  ASSERT_EQ(0u, Check());
  ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
  agent_->stored.uid = "x1";
  agent_->stored.subject = GText("us-ascii", "Stored");
  agent_->source.push_back("0001.eml");  // the store has it under its name
  ASSERT_EQ(0u, agent_->CommitAppend(0, 0, 0, 0, "0001.eml"));
  ASSERT_EQ((std::vector<std::string>{"a", "x1"}), Uids());
  GInternetMessage* m = agent_->Index().At(1);
  EXPECT_EQ(2, m->number);
  EXPECT_STREQ("0001.eml", m->state.cacheFile);
  EXPECT_EQ(0, m->state.read);

  agent_->stored.subject = GText("us-ascii", "Stored again");
  ASSERT_EQ(0u, agent_->CommitAppend(0, 0, 0, 0, "0002.eml"));
  ASSERT_EQ((std::vector<std::string>{"a", "x1"}), Uids());
  EXPECT_STREQ("0002.eml", agent_->Index().At(1)->state.cacheFile);

  agent_->endFails = true;
  agent_->stored.uid = "x2";
  EXPECT_NE(0u, agent_->CommitAppend(0, 0, 0, 0, "0003.eml"));
  EXPECT_STREQ("The store is full", agent_->LastError());
  EXPECT_EQ((std::vector<std::string>{"a", "x1"}), Uids());

  // The file holds one entry for each identifier at once, not only after
  // the close.
  const std::string path = folder_ / "Orbel.Mailboxes/Box/Folder.idx";
  GMailboxIndex onDisk;
  ASSERT_FALSE(onDisk.Read(path.c_str(), 0));
  ASSERT_EQ(2, onDisk.Count());
  EXPECT_STREQ("Stored again", onDisk.At(1)->subject.Text());
  agent_->Detach(nullptr, false, false);
  ASSERT_FALSE(onDisk.Read(path.c_str(), 0));
  ASSERT_EQ(2, onDisk.Count());
  EXPECT_STREQ("x1", onDisk.At(1)->uid);
  EXPECT_STREQ("Stored again", onDisk.At(1)->subject.Text());
}

// The last detach reports what went wrong on the way out: a logout the
// source did not confirm, an index that could not be written (with the file
// and the system's reason), or both.
TEST(AgentDetach, ReportsAFailedLogoutOrSave) {
  struct Row {
    const char* name;
    bool logoutFails;
    bool saveFails;
  } rows[] = {{"all well", false, false}, {"logout", true, false}, {"save", false, true}, {"both", true, true}};
  for (const Row& r : rows) {
    TempFolder folder;
    ConfigMailbox mailbox("mb_pop", "Box");
    ScriptedAgent agent;
    agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);
    const std::string indexPath = folder / "Orbel.Mailboxes/Box/Folder.idx";
    const std::string saveError = "Errore scrivendo indice: " + indexPath + ": " + std::strerror(EISDIR);
    std::string expected;
    if (r.logoutFails) expected = "QUIT was not confirmed";
    if (r.saveFails) expected += (expected.empty() ? "" : "; ") + saveError;

    agent.source = {"a"};
    ASSERT_EQ(0u, agent.Attach(nullptr, true, AgentServer::kSyncFull, 0)) << r.name;
    agent.disconnectResult = r.logoutFails ? 1 : 0;
    // Nothing can take the place of a folder: the written file cannot be
    // moved over it.
    if (r.saveFails) std::filesystem::create_directories(indexPath + "/inner");
    const uint32_t result = agent.Detach(nullptr, false, false);
    EXPECT_EQ(expected.empty(), result == 0) << r.name;
    EXPECT_EQ(expected, std::string(agent.LastError().Buffer())) << r.name;
    EXPECT_FALSE(agent.IsConnected()) << r.name;
    // What could not be saved stays in memory.
    EXPECT_EQ(r.saveFails ? 1 : 0, agent.Index().Count()) << r.name;
  }
}

// An index of a newer version: the mailbox cannot be opened, however often
// it is tried, and a check neither connects nor writes anything.
TEST_F(AgentServerTest, NewerIndexKeepsTheMailboxClosed) {
  const std::string cache = folder_ / "Orbel.Mailboxes/Box/";
  std::filesystem::create_directories(cache);
  const std::string newer = "V7\r\n1\r\nkept\t0\t0\t30\t1\t1.eml\t\t0\t\r\n";
  indextest::WriteAll(cache + "Folder.idx", newer);
  indextest::WriteAll(cache + "1.eml", "body");
  source_ = {"a", "b"};
  agent_->source = source_;
  for (bool connect : {true, false, true}) {
    EXPECT_NE(0u, agent_->Attach(nullptr, connect, AgentServer::kSyncFull, 0));
    const std::string error = agent_->LastError().Buffer();
    EXPECT_NE(error.find(cache + "Folder.idx"), std::string::npos) << error;
    EXPECT_NE(error.find("version 7"), std::string::npos) << error;
    EXPECT_EQ(0, agent_->UserCount());
  }
  EXPECT_EQ(0, agent_->listCalls);
  EXPECT_FALSE(agent_->IsConnected());
  EXPECT_EQ(0u, agent_->Detach(nullptr, false, false));
  EXPECT_EQ(indextest::ReadAll(cache + "Folder.idx"), newer);
  EXPECT_TRUE(indextest::Exists(cache + "1.eml"));
}

// The append family through the base alone: the message written into the
// agent is parsed at the commit and indexed under its name; an update of a
// stored message replaces its entry, in memory and in the file; an aborted
// append leaves nothing, not even its count.
TEST(AgentAppend, WritesCommitsUpdatesAndAborts) {
  TempFolder folder;
  ConfigMailbox mailbox("mb_pop", "Store");
  mailbox.version = 1;
  PlainAgent agent;
  agent.Init(nullptr, &mailbox, folder.path().c_str(), 0);
  const std::string indexPath = folder / "Orbel.Mailboxes/Store/Folder.idx";
  auto write = [&](const char* subject) {
    GStream& stream = agent;
    for (const std::string& line : {std::string("From: someone@example.org"), "Subject: " + std::string(subject),
                                    std::string(""), std::string("The text.")}) {
      ASSERT_TRUE(stream.WriteLine(line.c_str()));
    }
  };
  auto onDisk = [&] {
    std::vector<std::string> lines;
    GMailboxIndex index;
    if (!index.Read(indexPath.c_str(), 0)) {
      for (int32_t i = 0; i < index.Count(); ++i)
        lines.push_back(std::string(index.At(i)->uid.Buffer()) + " " + index.At(i)->subject.Text().Buffer());
    }
    return lines;
  };
  ASSERT_EQ(0u, agent.Attach(nullptr, false, 0, 0));

  ASSERT_EQ(0u, agent.AppendMessage(0, 0, 0));
  EXPECT_EQ(1, mailbox.numTotalMessages);
  EXPECT_EQ(1, mailbox.cacheIndexCount);
  write("First");
  ASSERT_EQ(0u, agent.CommitAppend(0, 0, 0, 0, "1.eml")) << agent.LastError().Buffer();
  ASSERT_EQ(1, agent.Index().Count());
  GInternetMessage* m = agent.Index().At(0);
  EXPECT_STREQ("1.eml", m->uid);
  EXPECT_STREQ("1.eml", m->state.cacheFile);
  EXPECT_STREQ("First", m->subject.Text());
  EXPECT_EQ(1, mailbox.numNewMessages);
  EXPECT_EQ((std::vector<std::string>{"1.eml First"}), onDisk());

  // A commit without an append in progress has nothing to store.
  EXPECT_NE(0u, agent.CommitAppend(0, 0, 0, 0, "2.eml"));
  EXPECT_FALSE(agent.LastError().IsEmpty());
  EXPECT_EQ(1, agent.Index().Count());

  ASSERT_EQ(0u, agent.BeginUpdate(0, 0, 0, 0, "1.eml"));
  write("Rewritten");
  ASSERT_EQ(0u, agent.CommitAppend(0, 0, 0, 0, "1.eml")) << agent.LastError().Buffer();
  ASSERT_EQ(1, agent.Index().Count());
  EXPECT_STREQ("Rewritten", agent.Index().At(0)->subject.Text());
  // Read back as after a crash before the next save: one entry, the new one.
  EXPECT_EQ((std::vector<std::string>{"1.eml Rewritten"}), onDisk());

  ASSERT_EQ(0u, agent.AppendMessage(0, 0, 0));
  write("Dropped");
  ASSERT_EQ(0u, agent.AbortAppend(0, 0, 0, "3.eml"));
  EXPECT_EQ(1, mailbox.numTotalMessages);
  EXPECT_EQ(1, agent.Index().Count());
  EXPECT_NE(0u, agent.CommitAppend(0, 0, 0, 0, "3.eml"));
  EXPECT_EQ(1, agent.Index().Count());

  EXPECT_EQ(0u, agent.Detach(nullptr, false, false));
  EXPECT_EQ((std::vector<std::string>{"1.eml Rewritten"}), onDisk());
}

// A full check ends with the cache reduced to the mailbox's capacity: read
// entries beyond it leave the list (hidden while the source keeps them) and
// lose their bodies. Using the mailbox without a check reduces nothing.
TEST_F(AgentServerTest, AFullCheckReducesTheCacheToItsCapacity) {
  struct Row {
    int32_t capacity;
    std::vector<std::string> visible;
    int bodies;
  } rows[] = {{-1, {"a", "b", "c"}, 3}, {3, {"a", "b", "c"}, 3}, {0, {"c"}, 1}};
  for (const Row& r : rows) {
    std::filesystem::remove_all(folder_ / "Orbel.Mailboxes");
    mailbox_.version = 0;
    mailbox_.firstIncoming = mailbox_.lastIncoming = 0;
    mailbox_.cacheCapacity = r.capacity;
    Open();
    source_ = {"a", "b", "c"};
    ASSERT_EQ(0u, Check());
    ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
    for (int32_t i = 0; i < 3; ++i)
      ASSERT_EQ(0u, agent_->RetrieveToCache(nullptr, agent_->Index().At(i), -1)) << agent_->LastError().Buffer();
    agent_->MarkRead(agent_->Index().At(0), true);
    agent_->MarkRead(agent_->Index().At(1), true);
    ASSERT_EQ(0u, agent_->Detach(nullptr, false, false));
    auto bodies = [&] {
      int count = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder_ / "Orbel.Mailboxes/Box"))
        count += e.path().extension() == ".eml" ? 1 : 0;
      return count;
    };
    EXPECT_EQ(3, bodies()) << r.capacity;

    ASSERT_EQ(0u, Check());
    ASSERT_EQ(0u, agent_->Attach(nullptr, false, 0, 0));
    EXPECT_EQ(r.visible, Uids()) << r.capacity;
    EXPECT_EQ(3 - static_cast<int32_t>(r.visible.size()), agent_->Index().HiddenCount()) << r.capacity;
    agent_->Detach(nullptr, false, false);
    EXPECT_EQ(r.bodies, bodies()) << r.capacity;
    EXPECT_EQ(static_cast<int32_t>(r.visible.size()), mailbox_.cacheIndexCount) << r.capacity;
  }
}

TEST_F(AgentServerTest, DeleteByUnknownIdDoesNotReachTheSource) {
  source_ = {"a"};
  agent_->source = source_;
  EXPECT_EQ(1u, agent_->DeleteMessageById("zzz"));
  EXPECT_EQ(0, agent_->deleteCalls);
}

}  // namespace
