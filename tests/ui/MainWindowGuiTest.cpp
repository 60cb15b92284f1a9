// The main window on a running engine with three mailboxes: one on the test
// Dovecot, one whose password Dovecot refuses, one on a server that accepts
// the connection and never answers. Checks run on the engine's workers; the
// window sees them only through queued calls.
#include <QMenu>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/NewMailListener.h"
#include "app/CheckingEngine.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GWinApp.h"
#include "tests/net/ScriptedServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServers.h"
#include "ui/EngineMailboxSource.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kWaitMs = 60000;

// Runs the event loop until done() holds; false when kWaitMs passed.
bool RunUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  // The clock covers the whole wait, so a done() that keeps returning false ends the loop after ms
  // even while events keep arriving.
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // bounds each wait when no event comes
  tick.start(20);
  // done() is tested before the first wait, so a condition that already holds returns true without
  // handling any event.
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    // WaitForMoreEvents sleeps until an event arrives or 50 ms pass; the engine's queued calls are
    // delivered here, and only they can make done() change.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Records the engine's new-mail notices: the name of the last mailbox announced and the sum of all
// counts, which tests compare with the messages they delivered.
struct Announcements : NewMailListener {
  // The unnamed second argument is ignored; count is added to total, so two notices of 2 messages
  // each would give 4.
  void OnNewMail(const ConfigMailbox& mailbox, int32_t, int32_t count) override {
    last = mailbox.name.Buffer();
    total += count;
  }
  std::string last;
  int total = 0;
};

}  // namespace

// init() and cleanup() run around each slot, so every test gets its own servers, profile, engine
// and window and nothing carries over.
class MainWindowGuiTest : public QObject {
  Q_OBJECT

 private:
  // Empty when the test servers could not be loaded; init() then skips or fails before any other
  // member is built.
  std::optional<orbel::test::TestServers> servers_;
  std::unique_ptr<orbel::test::TempFolder> folder_;
  // The Silent provider points at this server's port; cleanup() stops it only after the engine has
  // stopped.
  std::unique_ptr<orbel::test::ScriptedServer> hung_;
  std::unique_ptr<GWinApp> app_;
  std::unique_ptr<ConfigProfile> profile_;
  std::unique_ptr<Announcements> announced_;
  // Members are destroyed in reverse order of declaration, so the window goes before the engine
  // and the engine before the listener, profile and app it was built on.
  std::unique_ptr<CheckingEngine> engine_;
  std::unique_ptr<MainWindow> window_;

  // The new mailbox is handed to the profile's list and not deleted here; the returned reference
  // points into that list.
  ConfigMailbox& AddMailbox(const char* name, ConfigProvider* provider, const std::string& password) {
    auto* mb = new ConfigMailbox(ConfigMailbox::kPop3, name);
    mb->provider = provider;
    // Every mailbox logs in as the same test user; only the provider and the password tell them
    // apart.
    mb->account = servers_->value("USER").c_str();
    mb->password = password.c_str();
    mb->checkInterval = 0;
    mb->syncOptions = ConfigMailbox::kSyncList;
    profile_->mailboxes.Add(mb);
    return *mb;
  }

  // Registers a POP3 service on the loopback address at port; Dovecot gets the test server's POP3
  // port, Silent the scripted server's port.
  ConfigProvider* AddProvider(const char* name, int port) {
    auto* provider = new ConfigProvider();
    provider->name = name;
    provider->SetService(ConfigProvider::kPop3, true, "127.0.0.1", port, true, "", "", 0, false);
    profile_->providers.Add(provider);
    return provider;
  }

  // The return value of MailboxStateOf is ignored; each call takes a new copy, so RunUntil
  // predicates always see the latest state.
  CheckingEngine::MailboxState State(const char* name) {
    CheckingEngine::MailboxState state;
    engine_->MailboxStateOf(name, state);
    return state;
  }

  // Makes the named mailbox the tree's current item; the tests trigger the Check or Stop action
  // right after it.
  void Select(const char* name) {
    QTreeWidgetItem* item = window_->MailboxItem(QString::fromUtf8(name));
    QVERIFY(item != nullptr);
    item->treeWidget()->setCurrentItem(item);
  }

  // The sender's display name and the body text built here are what the tests later look for in
  // the list rows and in the preview file.
  void Put(const std::string& subject) {
    std::string error;
    QVERIFY2(servers_->putMessage("From: Anna Rossi <anna@example.org>\r\nTo: orbel@localhost\r\nSubject: " + subject +
                                      "\r\n\r\nbody of " + subject + "\r\n",
                                  error),
             error.c_str());
  }

 private slots:
  // Order matters: servers first, then the profile is filled, then the engine is built on it and
  // started, and only then is the window created on the engine.
  void init() {
    std::string error;
    servers_ = orbel::test::TestServers::load(error);
    if (!servers_) {
      // An empty error means the servers are not configured, so the test is skipped; any other
      // error fails it.
      if (error.empty()) QSKIP("the test servers are not configured (ORBEL_TEST_SERVERS)");
      QFAIL(error.c_str());
    }
    // Empties the Dovecot mailbox so each test starts from zero messages, which the 0 totals and
    // the count of 2 below depend on.
    QVERIFY2(servers_->resetMailbox(error), error.c_str());
    folder_ = std::make_unique<orbel::test::TempFolder>("orbel-main-window");
    hung_ = std::make_unique<orbel::test::ScriptedServer>();
    // A port of 0 fails the test before any provider is pointed at it.
    QVERIFY(hung_->Port() != 0);
    hung_->Start();
    app_ = std::make_unique<GWinApp>();
    profile_ = std::make_unique<ConfigProfile>();
    ConfigProvider* dovecot = AddProvider("Dovecot", servers_->port("POP3_PORT"));
    ConfigProvider* silent = AddProvider("Silent", hung_->Port());
    AddMailbox("Ufficio", dovecot, servers_->value("PASSWORD"));
    // Same server and user as Ufficio but a wrong password, so Dovecot refuses this mailbox at
    // login.
    AddMailbox("Sbagliata", dovecot, "not the password");
    AddMailbox("Bloccata", silent, servers_->value("PASSWORD"));
    announced_ = std::make_unique<Announcements>();
    // announced_ receives the engine's new-mail notices; the last argument is passed as null.
    engine_ = std::make_unique<CheckingEngine>(*app_, *profile_, GString(folder_->path().c_str()), announced_.get(),
                                               nullptr);
    GString engineError;
    QVERIFY2(engine_->Start(engineError), engineError.Buffer());
    window_ = std::make_unique<MainWindow>(app_.get(), *profile_, *engine_);
    window_->show();
    // Waits until the window is really on screen before any test reads its items or repaints it.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Reverse of init(): the window goes first because it was built on the engine, and the engine is
  // stopped before the scripted server its worker may still be connected to.
  void cleanup() {
    window_.reset();
    if (engine_) engine_->Stop();
    engine_.reset();
    if (hung_) hung_->Stop();
    hung_.reset();
  }

  // Before any check, all three mailboxes sit in one tab and each shows a total of 0 and an empty
  // new column.
  void opensOnThreeMailboxes() {
    auto* tabs = window_->findChild<QTabWidget*>(QStringLiteral("MailboxTabs"));
    QVERIFY(tabs != nullptr);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Principale"));
    auto* tree = qobject_cast<QTreeWidget*>(tabs->widget(0));
    QVERIFY(tree != nullptr);
    QCOMPARE(tree->topLevelItemCount(), 3);
    for (const char* name : {"Ufficio", "Sbagliata", "Bloccata"}) {
      QTreeWidgetItem* item = window_->MailboxItem(QString::fromUtf8(name));
      QVERIFY(item != nullptr);
      QCOMPARE(item->text(MainWindow::kColumnTotal), QStringLiteral("0"));
      QCOMPARE(item->text(MainWindow::kColumnNew), QString());
    }
    QVERIFY(window_->SettingsAction()->isEnabled());
    // The settings menu's entries are counted as a whole, so adding or removing one changes this
    // number.
    QCOMPARE(window_->SettingsAction()->menu()->actions().size(), 11);
    QCOMPARE(window_->AutomaticAction()->isChecked(), engine_->IsAutomatic());
    // Triggering the checkable action flips it; the engine's automatic flag must follow, whatever
    // value it started with.
    window_->AutomaticAction()->trigger();
    QCOMPARE(engine_->IsAutomatic(), window_->AutomaticAction()->isChecked());
  }

  // The list of the open mailbox and the tree's counts follow a check.
  void checkShowsNewMessagesInTheListAndTheTree() {
    Put("Primo");
    Put("Secondo");
    // OpenMailbox must come first: OpenSource is then asked for the list source of the open
    // mailbox, and the engine reports its window as open.
    QVERIFY(window_->OpenMailbox(QStringLiteral("Ufficio")));
    EngineMailboxSource* source = window_->OpenSource(QStringLiteral("Ufficio"));
    QVERIFY(source != nullptr);
    QVERIFY(engine_->IsWindowOpen("Ufficio"));
    Select("Ufficio");
    window_->CheckAction()->trigger();
    QTreeWidgetItem* item = window_->MailboxItem(QStringLiteral("Ufficio"));
    // Waits until the check has ended and the tree shows 2 new; on a time-out the status line is
    // printed.
    QVERIFY2(RunUntil([&] { return !State("Ufficio").checking && item->text(MainWindow::kColumnNew) == "2"; }),
             qPrintable(window_->StatusLine()));
    QCOMPARE(item->text(MainWindow::kColumnTotal), QStringLiteral("2"));
    // A mailbox with new messages is drawn bold in its name column.
    QVERIFY(item->font(MainWindow::kColumnName).bold());
    // The list rows arrive through their own queued update, so they are awaited separately from
    // the tree.
    QVERIFY(RunUntil([&] { return source->Rows()->size() == 2; }));
    const auto rows = source->Rows();
    // Rows keep delivery order (Primo was put first), and the From cell holds only the display
    // name, not the address.
    QCOMPARE(QString::fromUtf8((*rows)[0].subject.Buffer()), QStringLiteral("Primo"));
    QCOMPARE(QString::fromUtf8((*rows)[1].from.Buffer()), QStringLiteral("Anna Rossi"));
    QCOMPARE((*rows)[0].mark, 1);
    QCOMPARE(announced_->last, std::string("Ufficio"));
    QCOMPARE(announced_->total, 2);

    // Marking one read goes through the worker and comes back in both places.
    source->MarkRead({(*rows)[0].id}, true);
    // The new column drops from 2 to 1 and the row's read flag turns to 1 only once the worker has
    // answered.
    QVERIFY(RunUntil([&] { return item->text(MainWindow::kColumnNew) == "1"; }));
    QVERIFY(RunUntil([&] { return source->Rows()->at(0).read == 1; }));

    // A preview is fetched into the cache on request.
    QString path;
    QString error;
    // Connected before the request, so a fast answer is not missed; a path or an error, whichever
    // comes, ends the wait.
    connect(source, &MailboxSource::previewReady, this,
            [&](const GString&, const QString& p, int, bool, const QString& e) {
              path = p;
              error = e;
            });
    source->RequestPreview((*rows)[1].id);
    QVERIFY(RunUntil([&] { return !path.isEmpty() || !error.isEmpty(); }));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The cached file must contain the body text that Put wrote for Secondo.
    QVERIFY(orbel::test::ReadAll(path.toStdString()).find("body of Secondo") != std::string::npos);
  }

  // Only Sbagliata is checked; its error text must appear unchanged as the tree's tooltip and
  // after the mailbox name in the status line.
  void failedCheckShowsItsErrorOnTheMailboxAndInTheStatusLine() {
    Select("Sbagliata");
    window_->CheckAction()->trigger();
    QVERIFY2(RunUntil([&] { return State("Sbagliata").failed; }), qPrintable(window_->StatusLine()));
    const CheckingEngine::MailboxState state = State("Sbagliata");
    QVERIFY(!state.errorText.IsEmpty());
    QTreeWidgetItem* item = window_->MailboxItem(QStringLiteral("Sbagliata"));
    QCOMPARE(item->toolTip(MainWindow::kColumnName), QString::fromUtf8(state.errorText.Buffer()));
    QVERIFY2(window_->StatusLine().startsWith(QStringLiteral("Sbagliata: ")), qPrintable(window_->StatusLine()));
    QVERIFY2(window_->StatusLine().contains(QString::fromUtf8(state.errorText.Buffer())),
             qPrintable(window_->StatusLine()));
    // A failure on one mailbox of the shared provider leaves Ufficio's state untouched.
    QVERIFY(!State("Ufficio").failed);
  }

  // A server that never answers holds up only its own worker: the window
  // keeps handling events, and stop ends the check at once, long before any
  // network time-out (60 s).
  void hungServerLeavesTheWindowResponsiveAndStopEndsTheCheck() {
    Select("Bloccata");
    window_->CheckAction()->trigger();
    // Waits until the check is running and its status contains "Connessione", so the stop below
    // acts on a check that is under way.
    QVERIFY(RunUntil([&] {
      const CheckingEngine::MailboxState state = State("Bloccata");
      return state.checking && GString(state.status).Find("Connessione") >= 0;
    }));
    // The GUI thread still runs: a queued call and a repaint go through.
    bool ran = false;
    // The lambda runs on the GUI thread only when its event loop turns, so ran becoming true
    // within 5000 ms shows the loop is not blocked.
    QMetaObject::invokeMethod(window_.get(), [&] { ran = true; }, Qt::QueuedConnection);
    QVERIFY(RunUntil([&] { return ran; }, 5000));
    window_->repaint();
    // Still checking after the repaint, so the stop is tried on a live check.
    QVERIFY(State("Bloccata").checking);
    QElapsedTimer clock;
    clock.start();
    window_->StopAction()->trigger();
    // 30000 ms is half of the 60 s network time-out; the clock test below repeats the bound with a
    // readable message.
    QVERIFY(RunUntil([&] { return !State("Bloccata").checking; }, 30000));
    QVERIFY2(clock.elapsed() < 30000, "the stop waited for the network time-out");
    // A stopped check is not reported as failed.
    QVERIFY(!State("Bloccata").failed);
  }
};

// Creates the application object and runs every private slot, with init() and cleanup() around
// each.
QTEST_MAIN(MainWindowGuiTest)
#include "MainWindowGuiTest.moc"
