// The first-run wizard: on a configuration without mailboxes it sets up a
// POP3 account on the test Dovecot that `orbel check` then checks, with the
// predefined filters on it; the windowed start shows it when there is no
// mailbox; bad input names the field and saves nothing.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/CheckingEngine.h"
#include "app/GNotifyIcon.h"
#include "app/NewMailNotifier.h"
#include "config/ConfigProfile.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestServers.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/GuiFrontEnd.h"
#include "ui/dialogs/FirstRunWizard.h"
#include "ui/dialogs/SettingsStore.h"

using namespace userdialogs;

namespace {

// Finds the line edit by its objectName and records a test failure naming it if there is none. It
// clears the field and then types the text key by key, so the wizard sees real key events, as it
// would from a user.
void Type(QWidget& wizard, const char* name, const std::string& text) {
  auto* edit = wizard.findChild<QLineEdit*>(name);
  QVERIFY2(edit != nullptr, name);
  edit->clear();
  QTest::keyClicks(edit, QString::fromStdString(text));
}

// A notification backend that reports no service and refuses every Show. Post hands the function
// to QMetaObject::invokeMethod on qApp, so it runs in the application's thread: at once when
// called from that thread, queued otherwise.
class NoService : public GNotifyIcon::Backend {
 public:
  bool Available() override { return false; }
  bool Show(const std::string&, const std::string&, int32_t, int32_t) override { return false; }
  void Post(std::function<void()> fn) override { QMetaObject::invokeMethod(qApp, std::move(fn)); }
  void SetSink(std::function<void(int32_t)>) override {}
};

}  // namespace

class FirstRunWizardGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // An error left empty means the servers were never configured, so the test is skipped. Any
  // message means loading failed, and the test fails with it. Resetting the mailbox means the
  // later check finds only the message put in below.
  void theWizardEndsWithAMailboxThatChecks() {
    std::string error;
    std::optional<orbel::test::TestServers> servers = orbel::test::TestServers::load(error);
    if (!servers) {
      if (error.empty()) QSKIP("the test servers are not configured (ORBEL_TEST_SERVERS)");
      QFAIL(error.c_str());
    }
    QVERIFY2(servers->resetMailbox(error), error.c_str());
    // A fresh temporary folder gives a profile with no mailboxes, which is the case the wizard is
    // for.
    orbel::test::TempFolder folder("orbel-first-run");
    ConfigProfile profile(folder.path().c_str());
    SettingsStore store(nullptr, profile, nullptr);
    FirstRunWizard wizard(store);
    wizard.show();
    // Moves past the first page to the account page, which holds the fields typed below.
    wizard.next();
    Type(wizard, "host", "127.0.0.1");
    // The port comes from the test server settings, not from the spin box's default.
    wizard.findChild<QSpinBox*>("port")->setValue(servers->port("POP3_PORT"));
    Type(wizard, "user", servers->value("USER"));
    Type(wizard, "password", servers->value("PASSWORD"));
    Type(wizard, "mailbox", "Inbox");
    QCOMPARE(wizard.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    // The provider field was never typed into, yet it must hold the host, so the wizard fills it
    // from the host field.
    QCOMPARE(wizard.findChild<QLineEdit*>("provider")->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(Screenshot(wizard, "first-run-account"));
    wizard.next();
    QVERIFY(Screenshot(wizard, "first-run-filters"));
    // Accepting is what saves: the command run and the file loaded below both read what the wizard
    // wrote.
    wizard.accept();
    QCOMPARE(wizard.result(), int(QDialog::Accepted));

    // The message is put in only after the mailbox exists, so the check run next has exactly one
    // new message to find.
    QVERIFY2(servers->putMessage("From: Anna Rossi <anna@example.org>\r\nTo: orbel@localhost\r\n"
                                 "Subject: welcome aboard\r\n\r\nhello\r\n",
                                 error),
             error.c_str());
    // Runs the command-line program on the same folder, so the account is proven from the file on
    // disk and not from the wizard's memory.
    const ProgramRun checked = RunOrbel(folder.path(), {"check", "Inbox"});
    QVERIFY2(checked.status == 3, (checked.out + checked.err).c_str());  // checked, new mail
    QVERIFY2(checked.out.find("welcome aboard") != std::string::npos, checked.out.c_str());

    // The predefined filters chosen carry the new mailbox (mail ones only).
    ConfigProfile saved(folder.path().c_str());
    // A second profile loaded from disk, so the counts below come from the saved file.
    QVERIFY(saved.Load((folder.path() + "Orbel.cfg").c_str()));
    QCOMPARE(saved.mailboxes.Count(), 1);
    QCOMPARE(saved.filters.Count(), 6);  // every one but the unknown-senders filter
    int carrying = 0;
    // Counts the saved filters whose mailbox list names "Inbox"; the expected two are the mail
    // filters among the six.
    for (const ConfigFilter* f : saved.filters) carrying += f->mailboxes.IndexOf("Inbox") >= 0 ? 1 : 0;
    QCOMPARE(carrying, 2);
  }

  // Every case fills all the fields with good values first and then breaks exactly one. The
  // problem text must then begin with that field's label. The golden configuration already has
  // "Acme" and "Work", which is why those names count as in use.
  void badInputNamesTheFieldAndSavesNothing() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    struct Case {
      const char* what;
      const char* field;  // objectName; "" for the port
      const char* value;
      int port;
      const char* named;
    };
    const Case cases[] = {
        {"no host", "host", "", 110, "Server POP3"},
        {"port 0", "", "", 0, "Porta"},
        {"port above 65535", "", "", 70000, "Porta"},
        {"a provider name in use", "provider", "Acme", 110, "Nome del provider"},
        {"a mailbox name in use", "mailbox", "Work", 110, "Nome della casella"},
        {"a user with a line break", "user", "anna\nrm", 110, "Utente"},
    };
    for (const Case& c : cases) {
      FirstRunWizard wizard(*setup.store);
      wizard.show();
      wizard.next();
      Type(wizard, "provider", "Mail Host");
      Type(wizard, "host", "mail.example.org");
      Type(wizard, "user", "anna");
      Type(wizard, "mailbox", "New Inbox");
      wizard.findChild<QSpinBox*>("port")->setValue(c.port);
      // An empty field string means the case only sets a bad port, so no line edit is touched.
      if (*c.field != 0) {
        auto* edit = wizard.findChild<QLineEdit*>(c.field);
        edit->clear();
        edit->insert(QString::fromUtf8(c.value));  // insert keeps a line break keyClicks would drop
      }
      // Save is called directly instead of accept, so the problem text can be checked. The file is
      // then compared byte for byte with the copy taken before the loop.
      const QString problem = wizard.Save();
      QVERIFY2(problem.startsWith(c.named), qPrintable(QString(c.what) + ": " + problem));
      QVERIFY(ReadBytes(setup.ConfigPath()) == before);
    }
    // Besides the file, the profile in memory must hold neither the provider nor the mailbox typed
    // in the cases.
    QCOMPARE(setup.profile->FindProvider("Mail Host"), nullptr);
    QCOMPARE(setup.profile->FindMailbox("New Inbox"), nullptr);
    // A wizard closed with reject, with nothing typed, must leave the file as it was.
    FirstRunWizard cancelled(*setup.store);
    cancelled.reject();
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  // The engine is started on an empty folder with a notifier that has no service. The only thing
  // that can open a modal wizard is then the front end built below.
  void aWindowedStartWithoutMailboxesShowsTheWizard() {
    orbel::test::TempFolder folder("orbel-first-start");
    GWinApp app;
    ConfigProfile profile(folder.path().c_str());
    NewMailNotifier notifier(app, profile, std::make_unique<NoService>());
    CheckingEngine engine(app, profile, GString(folder.path().c_str()), &notifier, nullptr);
    GString error;
    QVERIFY2(engine.Start(error), error.Buffer());
    bool shown = false;
    // The wizard runs its own loop: this timer sees it there and closes it.
    QTimer watch;
    // Polls the active modal widget. The first time it is a FirstRunWizard, the test records that
    // and rejects it, which ends the wizard's loop so the test can continue.
    connect(&watch, &QTimer::timeout, [&shown] {
      if (auto* wizard = qobject_cast<FirstRunWizard*>(QApplication::activeModalWidget())) {
        shown = true;
        wizard->reject();
      }
    });
    // Started before the front end exists, so it is already firing every 20 ms whenever the
    // wizard's loop runs.
    watch.start(20);
    {
      GuiFrontEnd front(app, profile, engine, notifier);
      // Processes events for up to 30 s until the timer has seen the wizard. The block then
      // destroys the front end before the engine is stopped.
      QTRY_VERIFY_WITH_TIMEOUT(shown, 30000);
    }
    engine.Stop();
  }
};

QTEST_MAIN(FirstRunWizardGuiTest)
#include "FirstRunWizardGuiTest.moc"
