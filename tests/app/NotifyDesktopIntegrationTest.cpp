// New-mail notices on a real desktop notification service: each test starts
// its own X display (Xvfb), a private session bus (dbus-daemon) and dunst,
// which prints every notice it receives; the notices are read back from
// dunst's output and dismissed or clicked through dunst's own bus interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DesktopHelpers.h"
#include "app/GNotifyIcon.h"
#include "app/NewMailNotifier.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GWinApp.h"

namespace {

using namespace desktoptest;

// Every test here needs Xvfb, dbus-daemon and dunst. Missing() returns a non-empty text when
// something is absent, and the test is then skipped.
struct NotifyDesktop : ::testing::Test {
  PrivateDesktop desktop;

  void SetUp() override {
    const std::string missing = desktop.Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // Passing false starts the display and the bus without dunst, so nothing serves notifications.
  void StartDesktop(bool withDunst = true) {
    std::string error;
    ASSERT_TRUE(desktop.Start(withDunst, error)) << error;
  }
};

}  // namespace

TEST_F(NotifyDesktop, ANewMailNoticeReachesTheDesktopAndItsClickOpensTheMailbox) {
  StartDesktop();
  GWinApp app;
  ConfigProfile profile;
  // Every notice kind is set to zero beeps.
  for (ConfigNotice& notice : profile.options.notices) notice.beeps = 0;  // no sound device
  ConfigMailbox mailbox(ConfigMailbox::kPop3, "Ufficio");
  // The backend talks to the private session bus of this desktop, not to the user's own.
  NewMailNotifier notifier(app, profile, GNotifyIcon::MakeDesktopBackend(desktop.Address().c_str()));
  std::vector<std::string> opened, terminal;
  notifier.SetOpenHandler([&](const GString& name) { opened.push_back(name.Buffer()); });
  notifier.Icon().SetTerminal([&](const std::string& line) { terminal.push_back(line); });

  // This sends a notice of the mailboxes kind for 3 new messages in the mailbox named "Ufficio".
  notifier.OnNewMail(mailbox, ConfigProfile::kNoticeMailboxes, 3);
  // dunst prints each notice it receives, and the title is the mailbox name.
  ASSERT_TRUE(WaitUntil([&] { return desktop.Printed("Ufficio"); })) << desktop.Output();
  const std::string& out = desktop.Output();
  EXPECT_NE(out.find("appname: 'Orbel'"), std::string::npos) << out;
  EXPECT_NE(out.find("body: '3 nuovi messaggi. Fare clic qui per aprire la casella.'"), std::string::npos) << out;
  // A notice the desktop accepted must not also go to the terminal.
  EXPECT_TRUE(terminal.empty());

  ASSERT_TRUE(desktop.ClickTop());
  ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>({"Ufficio"}));
  // The click ends the notice, so nothing stays queued.
  EXPECT_EQ(notifier.Icon().QueuedCount(), 0);
}

TEST_F(NotifyDesktop, ThreeQueuedNoticesAreShownEachAfterThePreviousIsClosed) {
  StartDesktop();
  GNotifyIcon icon(GNotifyIcon::MakeDesktopBackend(desktop.Address().c_str()));
  icon.SetDisplaySeconds(600);  // only the test closes them
  const int32_t values[4] = {};
  for (const char* title : {"Primo", "Secondo", "Terzo"}) {
    ASSERT_TRUE(icon.AddBalloon(title, "nuovi messaggi", values, GNotifyIcon::kInformation));
  }
  const char* order[] = {"Primo", "Secondo", "Terzo"};
  // Each pass waits for one notice, checks that the later ones have not reached dunst, and then
  // closes it by its id so the next can follow.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return desktop.Printed(order[i]); })) << desktop.Output();
    // Only this one went to the desktop; the rest still wait.
    EXPECT_EQ(icon.ShownCount(), i + 1);
    // The shown notice still counts as queued until it is closed. For example, on the first pass 1
    // has been shown and 3 are queued.
    EXPECT_EQ(icon.QueuedCount(), 3 - i);
    for (int later = i + 1; later < 3; ++later) EXPECT_FALSE(desktop.Printed(order[later])) << order[later];
    ASSERT_TRUE(desktop.Close(desktop.IdOf(order[i])));
  }
  // The last close empties the queue, although that happens asynchronously.
  ASSERT_TRUE(WaitUntil([&] { return icon.QueuedCount() == 0; }));
  const std::string& out = desktop.Output();
  EXPECT_LT(out.find("'Primo'"), out.find("'Secondo'"));
  EXPECT_LT(out.find("'Secondo'"), out.find("'Terzo'"));
}

TEST_F(NotifyDesktop, ExpiredNoticesMakeWayForTheNextOne) {
  StartDesktop();
  GNotifyIcon icon(GNotifyIcon::MakeDesktopBackend(desktop.Address().c_str()));
  // Each notice expires after one second, so the queue drains with no help from the test.
  icon.SetDisplaySeconds(1);
  const int32_t values[4] = {};
  for (const char* title : {"Uno", "Due", "Tre"}) {
    ASSERT_TRUE(icon.AddBalloon(title, "x", values, GNotifyIcon::kWarning));
  }
  ASSERT_TRUE(WaitUntil([&] { return icon.QueuedCount() == 0; })) << desktop.Output();
  ASSERT_TRUE(WaitUntil([&] { return desktop.Printed("Tre"); }));
  EXPECT_EQ(icon.ShownCount(), 3);
  const std::string& out = desktop.Output();
  EXPECT_LT(out.find("'Uno'"), out.find("'Due'"));
  EXPECT_LT(out.find("'Due'"), out.find("'Tre'"));
  // The warning kind reaches the desktop as the dialog-warning icon.
  EXPECT_NE(out.find("icon: 'dialog-warning'"), std::string::npos);
}

TEST_F(NotifyDesktop, WithoutANotificationServiceTheNoticeGoesToTheTerminal) {
  StartDesktop(false);
  GNotifyIcon icon(GNotifyIcon::MakeDesktopBackend(desktop.Address().c_str()));
  std::vector<std::string> terminal;
  icon.SetTerminal([&](const std::string& line) { terminal.push_back(line); });
  icon.NotifyNewMessages(1, "", "Casa");
  // The fallback is a single "mailbox: text" line, written at once. Nothing is shown or queued.
  EXPECT_EQ(terminal, std::vector<std::string>({"Casa: 1 nuovo messaggio."}));
  EXPECT_EQ(icon.ShownCount(), 0);
  EXPECT_EQ(icon.QueuedCount(), 0);
}
