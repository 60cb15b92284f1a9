// The running checker takes configuration changes without a restart: a new
// mailbox gets its agent, a changed interval starts its countdown again and
// changes the tick, and a removed mailbox is let go of (its stuck check
// interrupted) before its record is deleted, its cache left on disk.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <filesystem>
#include <string>

#include "agents/GCacheFolder.h"
#include "app/CheckingEngine.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GWinApp.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/TestFiles.h"

namespace {

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "orbel-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

class CheckingEngineSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    auto* provider = new ConfigProvider();
    provider->name = "Local";
    provider->SetService(ConfigProvider::kPop3, true, "127.0.0.1", 9, false, "", "", 0, false);
    profile_.providers.Add(provider);
  }
  ConfigMailbox& Add(const char* name, int32_t interval, const char* kind = ConfigMailbox::kPop3) {
    auto* mb = new ConfigMailbox(kind, name);
    if (mb->NeedsProvider()) mb->provider = profile_.providers[0];
    mb->account = "user";
    mb->checkInterval = interval;
    mb->syncOptions = ConfigMailbox::kSyncList;
    profile_.mailboxes.Add(mb);
    return *mb;
  }
  static bool Checkable(CheckingEngine& engine, const char* name) {
    CheckingEngine::MailboxState state;
    return engine.MailboxStateOf(name, state) && state.checkable;
  }

  orbel::test::TempFolder folder_;
  GWinApp app_;
  ConfigProfile profile_;
};

TEST_F(CheckingEngineSettings, AChangedIntervalRestartsItsCountdownAndTheTick) {
  ConfigMailbox& five = Add("Five", 300);
  Add("Seven", 420);
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  EXPECT_EQ(engine.Tick(), 60);
  EXPECT_TRUE(engine.TimerOn());
  EXPECT_EQ(engine.CountdownOf("Five"), 0);

  five.checkInterval = 90;
  engine.ConfigurationChanged();
  EXPECT_EQ(engine.Tick(), 30);
  EXPECT_EQ(engine.CountdownOf("Five"), 90);
  EXPECT_EQ(engine.CountdownOf("Seven"), 0) << "an unchanged interval keeps its countdown";
  EXPECT_TRUE(engine.TimerOn()) << "automatic checking goes on with the new tick";

  // Nothing changed: the countdown is not started again.
  engine.ConfigurationChanged();
  EXPECT_EQ(engine.CountdownOf("Five"), 90);

  // With automatic checking off the timer stays off.
  engine.SetAutomatic(false);
  five.checkInterval = 0;
  engine.ConfigurationChanged();
  EXPECT_EQ(engine.Tick(), 60);
  EXPECT_FALSE(engine.TimerOn());
  engine.Stop();
}

TEST_F(CheckingEngineSettings, ANewMailboxGetsItsAgentAndItsIntervalCounts) {
  Add("Five", 300);
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  Add("Ninety", 90);
  Add("Archive", 0, ConfigMailbox::kMbox);
  EXPECT_FALSE(Checkable(engine, "Ninety"));
  engine.ConfigurationChanged();
  EXPECT_TRUE(Checkable(engine, "Ninety"));
  EXPECT_EQ(engine.CountdownOf("Ninety"), 0) << "checked at the next tick, as every mailbox at start-up";
  EXPECT_EQ(engine.Tick(), 30);
  CheckingEngine::MailboxState state;
  ASSERT_TRUE(engine.MailboxStateOf("Archive", state)) << "a mailbox of a kind not checked is still shown";
  EXPECT_FALSE(state.checkable);
  EXPECT_EQ(engine.CountdownOf("Archive"), -1);
  engine.Stop();
}

// A server that takes the connection and never greets: the check waits
// until it is interrupted.
TEST_F(CheckingEngineSettings, ARemovedMailboxIsLetGoOfWhileItsCheckHangsAndItsCacheStays) {
  uint16_t port = 0;
  const int listener = orbel::test::OpenLoopbackListener(port);
  ASSERT_GT(port, 0);
  profile_.providers[0]->Get(ConfigProvider::kPop3).port = port;
  Add("Stuck", 300);
  Add("Other", 600);
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  int status = -1;
  engine.CheckNow({GString("Stuck")}, [&](int s, const GString&) { status = s; });
  ASSERT_EQ(engine.OpenSessions(), 1);
  // A file of the cache the agent itself would never reclaim (it reclaims
  // only numbered bodies its index does not name).
  const std::string cache = GCacheFolder::FolderFor(folder_.path().c_str(), ConfigMailbox::kPop3, "Stuck").Buffer();
  std::filesystem::create_directories(cache);
  orbel::test::WriteAll(cache + "kept.eml", "Subject: kept\r\n\r\nbody\r\n");

  engine.ReleaseMailbox("Stuck");
  EXPECT_EQ(engine.OpenSessions(), 0) << "the check was interrupted and its session ended";
  EXPECT_EQ(status, 1) << "the waiting check was told it failed";
  EXPECT_EQ(engine.CountdownOf("Stuck"), -1);
  EXPECT_FALSE(Checkable(engine, "Stuck"));
  profile_.DeleteMailbox(profile_.FindMailbox("Stuck"));
  engine.ConfigurationChanged();
  EXPECT_EQ(engine.Tick(), 60) << "the tick is worked out from the mailboxes left";
  EXPECT_EQ(engine.CountdownOf("Other"), 0);
  // Calls the worker queued for the released agent arrive after its record
  // went; they must find nothing to read.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  EXPECT_TRUE(std::filesystem::exists(cache + "kept.eml")) << "the cache stays until the user deletes it";
  engine.Stop();
  ::close(listener);
}

}  // namespace
