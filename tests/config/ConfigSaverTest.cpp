/*
 * Tests ConfigSaver on four points. A save writes the configuration file between two log lines,
 * using the main window placement from a hook. A save made while the shared save lock is held
 * elsewhere returns true without writing. Failures are shown through a hook until the user ticks
 * the "don't report" box, and a later successful save clears it. LogCatcher and Shown keep their
 * data in function statics, so tests clear them before use.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigSaver.h"
#include "foundation/GLogSink.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

using configtest::Exists;
using configtest::TempFolder;

std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectLog(const char* text) { LogLines().push_back(text); }

// Swaps the log sink for CollectLog and puts the previous sink back when destroyed.
class LogCatcher {
 public:
  LogCatcher() {
    LogLines().clear();
    previous_ = GLogSetSink(&CollectLog);
  }
  ~LogCatcher() { GLogSetSink(previous_); }

 private:
  GLogSinkFunction previous_;
};

struct Shown {
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  // tick is the user's answer to the error box, returned by Show.
  static bool tick;
  static bool Show(const char* text, const char* box) {
    Texts().push_back(std::string(text) + "|" + box);
    return tick;
  }
};
bool Shown::tick = false;

// The saver changes these values: the first test finds length 44, and showCommand 3 instead of 1
// because hidden is set.
bool HiddenMainWindow(ConfigPlacement& p, bool& hidden) {
  p.length = 0;
  p.bottom = 480;
  p.showCommand = 1;
  hidden = true;
  return true;
}

TEST(ConfigSaver, SavesBetweenItsLogLinesWithTheMainWindowPlacement) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  ConfigSaver saver(profile, folder.Path().c_str());
  ConfigSaveHooks hooks;
  hooks.mainWindowPlacement = &HiddenMainWindow;
  saver.SetHooks(hooks);
  LogCatcher log;
  ASSERT_TRUE(saver.SaveConfiguration(true));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Saving config - begin", "Saving config - end"}));
  ConfigProfile loaded(folder.Path().c_str());
  ASSERT_TRUE(loaded.Load((folder / "Orbel.cfg").c_str()));
  EXPECT_EQ(loaded.options.placements[0].length, 44);
  EXPECT_EQ(loaded.options.placements[0].bottom, 480);
  EXPECT_EQ(loaded.options.placements[0].showCommand, 3);  // hidden in the notification area: maximised
}

TEST(ConfigSaver, ASaveUnderWayCoversAnotherOne) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  ConfigSaver saver(profile, folder.Path().c_str());
  std::promise<void> held, release;
  // The promises keep the order: the lock is held before the save runs and released only after the
  // save returns.
  std::thread holder([&] {
    ConfigSaver::SaveLock().Lock();
    held.set_value();
    release.get_future().wait();
    ConfigSaver::SaveLock().Unlock();
  });
  held.get_future().wait();
  LogCatcher log;
  EXPECT_TRUE(saver.SaveConfiguration(false));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_FALSE(Exists(folder / "Orbel.cfg"));
  release.set_value();
  holder.join();
  EXPECT_TRUE(saver.SaveConfiguration(false));
  EXPECT_TRUE(Exists(folder / "Orbel.cfg"));
}

TEST(ConfigSaver, ErrorsAreShownUntilTheUserTicksTheBox) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  ConfigSaver broken(profile, (folder / "missing/").c_str());
  ConfigSaveHooks hooks;
  hooks.showSaveError = &Shown::Show;
  broken.SetHooks(hooks);
  Shown::Texts().clear();

  Shown::tick = false;
  // The first error is shown unticked. The second is ticked, which sets DontReport, so the third
  // save is not shown and only two texts are recorded.
  EXPECT_FALSE(broken.SaveConfiguration(false));
  Shown::tick = true;
  EXPECT_FALSE(broken.SaveConfiguration(false));
  EXPECT_TRUE(broken.DontReport());
  EXPECT_FALSE(broken.SaveConfiguration(false));
  ASSERT_EQ(Shown::Texts().size(), 2u);
  EXPECT_EQ(Shown::Texts()[0],
            "Errore salvando configurazione: Orbel\n" + std::string(std::strerror(ENOENT)) +
                "|Non segnalare altri errori.");
}

TEST(ConfigSaver, ASuccessfulSaveClearsTheDontReportFlag) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  std::filesystem::create_directory(folder / "cfg");
  ConfigSaver saver(profile, (folder / "cfg/").c_str());
  ConfigSaveHooks hooks;
  hooks.showSaveError = &Shown::Show;
  saver.SetHooks(hooks);
  Shown::tick = true;
  // Moving the folder away makes the save fail with the box ticked. Moving it back lets the next
  // save succeed, which clears DontReport.
  std::filesystem::rename(folder / "cfg", folder / "away");
  EXPECT_FALSE(saver.SaveConfiguration(false));
  EXPECT_TRUE(saver.DontReport());
  std::filesystem::rename(folder / "away", folder / "cfg");
  EXPECT_TRUE(saver.SaveConfiguration(false));
  EXPECT_FALSE(saver.DontReport());
}

}  // namespace
