// The scheduler's tick arithmetic and countdowns under a fake timer, and the
// action a mailbox is opened with.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agents/AgentServer.h"
#include "app/CheckScheduler.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "tests/support/TestFiles.h"

namespace {

class FakeTimer : public CheckScheduler::Timer {
 public:
  void Set(uint32_t ms) override {
    periodMs = ms;
    armed = true;
  }
  void Kill() override { armed = false; }
  uint32_t periodMs = 0;
  bool armed = false;
};

// An agent that is never connected: the scheduler only reads its mailbox.
class IdleAgent : public AgentServer {
 public:
  bool CanDeleteMessages() override { return false; }
  uint32_t DeleteMessage(int32_t) override { return 1; }
  uint32_t RetrievePreview(int32_t, int32_t) override { return 1; }
  uint32_t RetrieveMessage(int32_t) override { return 1; }
  uint32_t ReadListItem(int32_t, int32_t, int32_t, int32_t, GInternetMessage&, bool& stop) override {
    stop = true;
    return 0;
  }
  uint32_t ReadStatus(int32_t) override { return 0; }
  int32_t FindMessageNumber(const char*) override { return -1; }
  uint32_t Connect() override { return 1; }
  uint32_t Disconnect() override { return 0; }
  bool IsConnected() override { return false; }
  void Abort() override {}
  uint32_t Login() override { return 1; }
  GString GetErrorText() override { return GString(); }
};

struct Opened {
  std::string name;
  int32_t action;
  int32_t count;
};

class RecordingHost : public CheckScheduler::Host {
 public:
  bool IsOpen(AgentServer& agent) override { return open.count(agent.Mailbox()->name.Buffer()) != 0; }
  void ShowOpen(AgentServer& agent, bool front6) override {
    shown.push_back(std::string(agent.Mailbox()->name.Buffer()) + (front6 ? " (6)" : ""));
  }
  bool StartSession(AgentServer& agent, int32_t action, int32_t, int32_t, int32_t count) override {
    opened.push_back({agent.Mailbox()->name.Buffer(), action, count});
    return true;
  }
  void SendQueue(AgentServer& agent) override { sent.push_back(agent.Mailbox()->name.Buffer()); }

  std::set<std::string> open;
  std::vector<Opened> opened;
  std::vector<std::string> shown;
  std::vector<std::string> sent;
};

TEST(CheckSchedulerTick, IsTheGcdOf60AndEveryInterval) {
  struct Case {
    std::vector<int32_t> intervals;
    int32_t tick;
  };
  const Case cases[] = {
      {{300, 420}, 60}, {{90}, 30}, {{}, 60},       {{0, 0}, 60},  {{45, 0, 75}, 15},
      {{7200}, 60},     {{100}, 20}, {{7, 60}, 1}, {{-30, 90}, 30},
  };
  for (const Case& c : cases) {
    FakeTimer timer;
    CheckScheduler scheduler(timer);
    scheduler.ComputeTick(c.intervals);
    EXPECT_EQ(c.tick, scheduler.Tick()) << ::testing::PrintToString(c.intervals);
    EXPECT_FALSE(scheduler.TimerOn());
    EXPECT_EQ(0, scheduler.Elapsed());
  }
}

class CheckSchedulerTest : public ::testing::Test {
 protected:
  ConfigMailbox& Add(const char* name, int32_t interval, const char* kind = ConfigMailbox::kPop3) {
    auto* mb = new ConfigMailbox(kind, name);
    mb->checkInterval = interval;
    profile_.mailboxes.Add(mb);
    auto agent = std::make_unique<IdleAgent>();
    agent->Init(nullptr, mb, folder_.path().c_str(), 0);
    agents_.push_back(agent.get());
    owned_.push_back(std::move(agent));
    return *mb;
  }
  AgentServer& AgentOf(const char* name) {
    for (AgentServer* a : agents_)
      if (a->Mailbox()->name == name) return *a;
    return *agents_.front();
  }
  // One period of the timer ends.
  bool Fire() {
    EXPECT_TRUE(timer_.armed);
    return scheduler_.OnTimer(agents_, profile_, host_);
  }
  std::vector<std::string> OpenedNames() {
    std::vector<std::string> names;
    for (const Opened& o : host_.opened) names.push_back(o.name);
    host_.opened.clear();
    return names;
  }

  orbel::test::TempFolder folder_;
  ConfigProfile profile_;
  std::vector<std::unique_ptr<IdleAgent>> owned_;
  std::vector<AgentServer*> agents_;
  FakeTimer timer_;
  CheckScheduler scheduler_{timer_};
  RecordingHost host_;
};

// Each mailbox is due when its countdown runs out: at the first tick (the
// countdown starts at 0), then once per interval.
TEST_F(CheckSchedulerTest, CountdownsOpenEachMailboxOncePerInterval) {
  Add("A", 60);
  Add("B", 120);
  Add("Never", 0);
  ConfigMailbox& off = Add("Off", 60);
  off.active = false;
  scheduler_.ComputeTick(profile_);
  ASSERT_EQ(60, scheduler_.Tick());
  scheduler_.StartTimer();
  ASSERT_TRUE(timer_.armed);
  EXPECT_EQ(60000u, timer_.periodMs);

  EXPECT_TRUE(Fire());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), OpenedNames());
  EXPECT_EQ(60, AgentOf("A").checkCountdown);
  EXPECT_EQ(120, AgentOf("B").checkCountdown);
  EXPECT_TRUE(Fire());
  EXPECT_EQ((std::vector<std::string>{"A"}), OpenedNames());
  EXPECT_TRUE(Fire());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), OpenedNames());
  for (const Opened& o : host_.opened) EXPECT_EQ(2, o.action);
  EXPECT_TRUE(timer_.armed);
}

// The tick of 90 s is 30 s: a mailbox of 90 s is due every third period.
TEST_F(CheckSchedulerTest, NinetySecondsTickEveryThirtyAndDueEveryThird) {
  Add("A", 90);
  scheduler_.ComputeTick(profile_);
  scheduler_.StartTimer();
  EXPECT_EQ(30000u, timer_.periodMs);
  std::vector<int> due;
  for (int period = 1; period <= 7; ++period) {
    Fire();
    if (!OpenedNames().empty()) due.push_back(period);
  }
  EXPECT_EQ((std::vector<int>{1, 4, 7}), due);
}

// A mailbox whose window is open is not checked again by the timer, nor
// brought to the front; its countdown still starts over.
TEST_F(CheckSchedulerTest, AnOpenMailboxIsNotOpenedAgain) {
  Add("A", 60);
  scheduler_.ComputeTick(profile_);
  scheduler_.StartTimer();
  host_.open.insert("A");
  Fire();
  EXPECT_TRUE(host_.opened.empty());
  EXPECT_TRUE(host_.shown.empty());
  EXPECT_EQ(60, AgentOf("A").checkCountdown);
  // The user opening it is shown the open window instead.
  CheckScheduler::OpenMailbox(AgentOf("A"), 6, 0, 0, CheckScheduler::kNoCount, host_);
  CheckScheduler::OpenMailbox(AgentOf("A"), 0, 0, 0, CheckScheduler::kNoCount, host_);
  EXPECT_EQ((std::vector<std::string>{"A (6)", "A"}), host_.shown);
  EXPECT_TRUE(host_.opened.empty());
}

// The outgoing-mail folder's countdown sends its queue; it never gets a
// window from the timer.
TEST_F(CheckSchedulerTest, TheOutgoingFolderSendsInsteadOfOpening) {
  Add("A", 60);
  profile_.outboxFolder = &Add("Outbox", 60, ConfigMailbox::kFolder);
  scheduler_.ComputeTick(profile_);
  scheduler_.StartTimer();
  Fire();
  EXPECT_EQ((std::vector<std::string>{"A"}), OpenedNames());
  EXPECT_EQ((std::vector<std::string>{"Outbox"}), host_.sent);
  // Nothing reset its countdown: the next tick looks again.
  Fire();
  EXPECT_EQ(2u, host_.sent.size());
}

TEST_F(CheckSchedulerTest, ActionChoice) {
  struct Case {
    const char* kind;
    bool active;
    int32_t countersLevel;
    int32_t firstIncoming;
    int32_t lastIncoming;
    int32_t count;
    int32_t action;
    int32_t chosenCount;
  };
  const Case cases[] = {
      {ConfigMailbox::kPop3, true, 0, 0, 0, -1, 2, -1},    // plain check
      {ConfigMailbox::kNntp, true, 1, 0, 0, -1, 9, 0},     // counters kept, no range: rebuilt
      {ConfigMailbox::kNntp, true, 1, 5, 0, -1, 9, 0},     // half a range is none
      {ConfigMailbox::kNntp, true, 1, 1, 40, -1, 2, -1},   // a range: a plain check
      {ConfigMailbox::kNntp, true, 1, 0, 0, 25, 2, 25},    // a count was given
      {ConfigMailbox::kFolder, true, 0, 0, 0, -1, 5, -1},  // a local folder is previewed
      {ConfigMailbox::kPop3, false, 0, 0, 0, -1, 5, -1},   // so is a mailbox not active
  };
  for (const Case& c : cases) {
    ConfigMailbox mb(c.kind, "M");
    mb.active = c.active;
    mb.cacheCountersLevel = c.countersLevel;
    mb.firstIncoming = c.firstIncoming;
    mb.lastIncoming = c.lastIncoming;
    int32_t count = c.count;
    EXPECT_EQ(c.action, CheckScheduler::ChooseAction(mb, 2, count)) << c.kind << " " << c.firstIncoming;
    EXPECT_EQ(c.chosenCount, count);
  }
  ConfigMailbox mb(ConfigMailbox::kNntp, "M");
  mb.cacheCountersLevel = 1;
  int32_t count = -1;
  EXPECT_EQ(7, CheckScheduler::ChooseAction(mb, 7, count));
}

TEST_F(CheckSchedulerTest, TheTimerDueCheckOpensWithTheChosenAction) {
  ConfigMailbox& news = Add("News", 60, ConfigMailbox::kNntp);
  news.cacheCountersLevel = 1;
  scheduler_.ComputeTick(profile_);
  scheduler_.StartTimer();
  Fire();
  ASSERT_EQ(1u, host_.opened.size());
  EXPECT_EQ(9, host_.opened[0].action);
  EXPECT_EQ(0, host_.opened[0].count);
}

TEST_F(CheckSchedulerTest, StoppedTimerIsOffAndForgetsElapsedTime) {
  Add("A", 60);
  scheduler_.ComputeTick(profile_);
  scheduler_.StartTimer();
  EXPECT_TRUE(scheduler_.TimerOn());
  scheduler_.StopTimer();
  EXPECT_FALSE(scheduler_.TimerOn());
  EXPECT_FALSE(timer_.armed);
  EXPECT_EQ(0, scheduler_.Elapsed());
}

}  // namespace
