// The tray icon on a display with a system tray (trayer): its menu, the icon
// showing waiting mail, and a new-mail balloon whose click opens the mailbox.
// There is no notification service on the test's bus, so the balloons go to
// the tray.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CheckingEngine.h"
#include "app/GNotifyIcon.h"
#include "app/NewMailNotifier.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestFiles.h"
#include "ui/GuiFrontEnd.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

// Passed to posix_spawn so trayer inherits this process's environment, display included.
extern char** environ;

namespace {

// Polls done while the event loop runs, returning false once ms milliseconds pass without success.
bool RunUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  // The unconnected timer wakes the event loop every 20 ms, so WaitForMoreEvents returns and done
  // is polled again even when nothing else happens.
  tick.start(20);
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// No notification service answers: the tray shows the balloons.
class NoService : public GNotifyIcon::Backend {
 public:
  // Reporting no service makes GNotifyIcon fall back to the tray's own balloons.
  bool Available() override { return false; }
  bool Show(const std::string&, const std::string&, int32_t, int32_t) override { return false; }
  // Runs fn through qApp, in the application's thread.
  void Post(std::function<void()> fn) override { QMetaObject::invokeMethod(qApp, std::move(fn)); }
  void SetSink(std::function<void(int32_t)>) override {}
};

}  // namespace

class TrayGuiTest : public QObject {
  Q_OBJECT

 private:
  // -1 until trayer is spawned; cleanup sends no signal while it is not positive, as when the test
  // case was skipped.
  pid_t trayer_ = -1;

 private slots:
  void initTestCase() {
    const char* program = "/usr/bin/trayer";
    if (::access(program, X_OK) != 0) QSKIP("trayer is not installed");
    std::vector<std::string> args = {program, "--edge", "top", "--SetDockType", "true"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // trayer's standard output and error go to /dev/null so they do not mix with the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&trayer_, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    QVERIFY(spawned == 0);
    // Waits up to RunUntil's default of 30 seconds for Qt to see the tray.
    QVERIFY2(RunUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), "the tray did not come up");
  }

  void cleanupTestCase() {
    if (trayer_ <= 0) return;
    ::kill(trayer_, SIGTERM);
    ::waitpid(trayer_, nullptr, 0);
  }

  // Builds a profile holding one POP3 mailbox with new mail, starts a checking engine and the GUI
  // front end, then checks the tray's tooltip and menu, a balloon click that opens the mailbox,
  // and the menu's automatic switch.
  void balloonClickOpensTheMailboxAndTheIconShowsWaitingMail() {
    orbel::test::TempFolder folder("orbel-tray");
    GWinApp app;
    ConfigProfile profile;
    // Zero beeps keep every notice silent during the run.
    for (ConfigNotice& notice : profile.options.notices) notice.beeps = 0;
    auto* mailbox = new ConfigMailbox(ConfigMailbox::kPop3, "Ufficio");
    mailbox->numTotalMessages = 4;
    // Three new messages, which the tooltip must show and OnNewMail reports again below.
    mailbox->numNewMessages = 3;
    profile.mailboxes.Add(mailbox);
    NewMailNotifier notifier(app, profile, std::make_unique<NoService>());
    std::vector<std::string> terminal;
    // Collects lines the icon would send to the terminal; the list staying empty shows the balloon
    // went to the tray instead.
    notifier.Icon().SetTerminal([&](const std::string& line) { terminal.push_back(line); });
    CheckingEngine engine(app, profile, GString(folder.path().c_str()), &notifier, nullptr);
    GString error;
    QVERIFY2(engine.Start(error), error.Buffer());
    {
      GuiFrontEnd front(app, profile, engine, notifier);
      // Routes a balloon click to the front end, which opens the mailbox by name.
      notifier.SetOpenHandler([&front](const GString& name) { front.OpenMailbox(name); });
      TrayIcon& tray = front.Tray();
      QVERIFY(tray.IsShown());
      QVERIFY(tray.ShowsNewMail());
      QVERIFY(tray.Icon()->toolTip().contains(QStringLiteral("3")));

      // open, check all, automatic, separator, quit
      const QList<QAction*> entries = tray.Menu()->actions();
      QCOMPARE(entries.size(), 5);
      // The menu holds the main window's own actions, not copies.
      QCOMPARE(entries[1], front.Window().CheckAllAction());
      QCOMPARE(entries[2], front.Window().AutomaticAction());
      QVERIFY(entries[3]->isSeparator());

      notifier.OnNewMail(*mailbox, ConfigProfile::kNoticeMailboxes, 3);
      // Exactly one balloon is shown for this new-mail notice.
      QCOMPARE(notifier.Icon().ShownCount(), 1);
      QVERIFY(terminal.empty());
      QVERIFY(front.Window().OpenSource(QStringLiteral("Ufficio")) == nullptr);
      // Emitted directly, as a real click on the balloon would emit it.
      emit tray.Icon()->messageClicked();
      // Opening happens later through the event loop, so it is polled rather than checked at once.
      QVERIFY(RunUntil([&] { return front.Window().OpenSource(QStringLiteral("Ufficio")) != nullptr; }));
      QCOMPARE(front.Window().CurrentOpenMailbox(), QStringLiteral("Ufficio"));
      QCOMPARE(notifier.Icon().QueuedCount(), 0);

      // The automatic switch of the menu is the window's.
      const bool automatic = engine.IsAutomatic();
      // Triggering the shared action toggles the engine's automatic mode.
      entries[2]->trigger();
      QCOMPARE(engine.IsAutomatic(), !automatic);
    }
    // Stopped only after the front end's scope has ended, so the window is gone before the engine
    // it uses.
    engine.Stop();
  }
};

QTEST_MAIN(TrayGuiTest)
#include "TrayGuiTest.moc"
