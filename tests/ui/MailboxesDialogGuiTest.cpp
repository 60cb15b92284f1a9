// The mailboxes window on the golden configuration: POP3 and IMAP4
// mailboxes are edited (saved unchanged, the file stays the same; changed, the file is
// the one `orbel mailbox` makes), the other kinds are shown read-only, bad
// values are refused with the field named, and a removed mailbox leaves
// the checker and the main window at once while its cache waits for the
// user's word.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItem>
#include <filesystem>
#include <functional>
#include <string>

#include "agents/GCacheFolder.h"
#include "app/CheckingEngine.h"
#include "config/ConfigMailbox.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/MainWindow.h"
#include "ui/dialogs/MailboxesDialog.h"

using dlgtest::Folder;

class MailboxesDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Every mailbox in the list is selected in turn. Only remote mailboxes are editable, and each of
  // those is saved unchanged, after which the file must still be byte for byte the same.
  void savedWithoutChangesTheFileStaysTheSame() {
    Folder f;
    QVERIFY(f.Loaded());
    const std::string before = f.Cfg();
    MailboxesDialog dialog(f.Store());
    QCOMPARE(dialog.findChild<QListWidget*>("List")->count(), f.Profile().mailboxes.Count());
    for (const ConfigMailbox* m : f.Profile().mailboxes) {
      QVERIFY(dialog.Select(QString::fromUtf8(m->name.Buffer())));
      QCOMPARE(dialog.Editable(), m->IsRemoteMail());
      if (m->IsRemoteMail()) QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    QVERIFY(f.Cfg() == before);

    QVERIFY(dialog.Select("Inbox Anna"));
    // The field shows minutes. The stored check interval of "Inbox Anna" is 300 s, as checked in
    // the bad-values test, so it shows as 5.
    QCOMPARE(dialog.findChild<QLineEdit*>("interval")->text(), QStringLiteral("5"));
    QCOMPARE(dialog.findChild<QLineEdit*>("download-limit")->text(), QStringLiteral("100"));
    QCOMPARE(dialog.findChild<QComboBox*>("check-mode")->currentData().toInt(), ConfigMailbox::kSyncPreview);
    auto* pages = dialog.findChild<QTabWidget*>("Pages");
    const char* names[] = {"mailboxes-account", "mailboxes-check", "mailboxes-cache", "mailboxes-writing"};
    // Screenshots at most the first four pages, even if the dialog has more.
    for (int i = 0; i < pages->count() && i < 4; ++i) {
      pages->setCurrentIndex(i);
      dlgtest::Screenshot(&dialog, names[i]);
    }
    QVERIFY(dialog.Select("comp.lang.c++"));
    pages->setCurrentIndex(0);
    // A read-only mailbox shows the read-only note on its first page.
    QVERIFY(!dialog.findChild<QLabel*>("ReadOnlyNote")->isHidden());
    dlgtest::Screenshot(&dialog, "mailboxes-read-only");
  }

  void aChangeGivesTheSameFileAsTheOrbelCommand() {
    Folder window;
    Folder command;
    {
      MailboxesDialog dialog(window.Store());
      QVERIFY(dialog.Select("Inbox Anna"));
      QVERIFY(dlgtest::Type(&dialog, "interval", "15"));
      // Choose picks the combo entry by its data value, here the full sync mode as a number.
      QVERIFY(dlgtest::Choose(&dialog, "check-mode", QString::number(ConfigMailbox::kSyncFull)));
      QVERIFY(dlgtest::Type(&dialog, "download-limit", "200"));
      QVERIFY(dlgtest::Choose(&dialog, "cache-disk", "20"));
      QVERIFY(dlgtest::Type(&dialog, "cache-capacity", "50"));
      QVERIFY(dlgtest::Check(&dialog, "apply-filters", false));
      QVERIFY(dlgtest::Check(&dialog, "delete-from-server", true));
      QVERIFY(dlgtest::Check(&dialog, "active", false));
      QVERIFY(dlgtest::Choose(&dialog, "tab", "News"));
      QVERIFY(dlgtest::Choose(&dialog, "save-copy-in", "Drafts"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      // A new POP3 mailbox is saved with the same dialog. Its password reaches the command below
      // through the standard input.
      dialog.AddNew();
      QVERIFY(dlgtest::Type(&dialog, "name", "Bob"));
      QVERIFY(dlgtest::Choose(&dialog, "provider", "Acme"));
      QVERIFY(dlgtest::Type(&dialog, "account", "bob"));
      QVERIFY(dlgtest::Type(&dialog, "password", "bob-pw"));
      QVERIFY(dlgtest::Type(&dialog, "interval", "10"));
      QVERIFY(dlgtest::Choose(&dialog, "sender", "Anna"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    std::string err;
    // Each field changed in the dialog has a matching command option. For example,
    // delete-from-server ticked is --delete-from-server, and active unticked is --inactive.
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"mailbox", "change", "Inbox Anna", "--interval", "15", "--check-mode", "full",
                                "--download-limit", "200", "--cache-disk", "20", "--cache-capacity", "50",
                                "--no-apply-filters", "--delete-from-server", "--inactive", "--tab", "News",
                                "--save-copy-in", "Drafts"},
                               "", &err),
             0);
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"mailbox", "add", "pop3", "Bob", "--provider", "Acme", "--account", "bob",
                                "--password", "--interval", "10", "--sender", "Anna"},
                               "bob-pw\n", &err),
             0);
    QVERIFY2(window.Cfg() == command.Cfg(), err.c_str());
  }

  // An IMAP4 mailbox is added and changed with every setting that applies,
  // its server folder picked with "Choose..."; the file is the one `orbel
  // mailbox` makes.
  void anImapMailboxIsAddedAndChangedAsTheOrbelCommandDoes() {
    Folder window;
    Folder command;
    {
      MailboxesDialog dialog(window.Store());
      std::vector<std::string> asked;
      // Stands in for the folder chooser window. It records the provider and the current text it
      // was given, and always answers with the same non-ASCII folder.
      dialog.SetFolderChooser([&](QWidget*, const GString& provider, const QString& current) {
        asked.push_back(std::string(provider.Buffer()) + "|" + current.toStdString());
        return QString::fromUtf8("Listen/Entw\xC3\xBC" "rfe");
      });
      dialog.AddNew();
      // The rows follow the kind: a server folder for IMAP4 only.
      auto* folder = dialog.findChild<QLineEdit*>("server-mailbox");
      // A new mailbox starts as a kind with no server folder, so the row is hidden until IMAP4 is
      // chosen.
      QVERIFY(!folder->isVisibleTo(&dialog));
      QVERIFY(dlgtest::Choose(&dialog, "new-kind", ConfigMailbox::kImap4));
      QVERIFY(folder->isVisibleTo(&dialog));
      QVERIFY(dlgtest::Type(&dialog, "name", "Lists"));
      // Without a provider there is no list to choose from.
      dialog.findChild<QComboBox*>("provider")->setCurrentIndex(-1);
      QVERIFY(dlgtest::Click(&dialog, "ChooseFolderButton"));
      QVERIFY(asked.empty());
      QVERIFY(!dialog.ErrorText().isEmpty());
      QVERIFY(dlgtest::Choose(&dialog, "provider", "Acme"));
      QVERIFY(dlgtest::Type(&dialog, "account", "bob"));
      QVERIFY(dlgtest::Type(&dialog, "password", "bob pw \"quoted\""));
      QVERIFY(dlgtest::Type(&dialog, "server-mailbox", "INBOX"));
      QVERIFY(dlgtest::Click(&dialog, "ChooseFolderButton"));
      // The chooser is called once, with the provider and the text typed in the field.
      QCOMPARE(asked, std::vector<std::string>({"Acme|INBOX"}));
      QCOMPARE(folder->text(), QString::fromUtf8("Listen/Entw\xC3\xBCrfe"));
      QVERIFY(dlgtest::Type(&dialog, "interval", "10"));
      QVERIFY(dlgtest::Choose(&dialog, "check-mode", QString::number(ConfigMailbox::kSyncPreview)));
      QVERIFY(dlgtest::Type(&dialog, "download-limit", "500"));
      QVERIFY(dlgtest::Check(&dialog, "delete-from-server", true));
      QVERIFY(dlgtest::Check(&dialog, "apply-filters", false));
      QVERIFY(dlgtest::Choose(&dialog, "cache-disk", "20"));
      QVERIFY(dlgtest::Type(&dialog, "cache-capacity", "200"));
      QVERIFY(dlgtest::Choose(&dialog, "tab", "News"));
      QVERIFY(dlgtest::Choose(&dialog, "sender", "Anna"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      const ConfigMailbox* added = window.Profile().FindMailbox("Lists");
      QVERIFY(added != nullptr && added->IsImap4());
      // After saving, the kind is shown as a fixed label for the IMAP4 record.
      QCOMPARE(dialog.findChild<QLabel*>("kind")->text(), QStringLiteral("Casella IMAP4"));

      QVERIFY(dialog.Select("Work"));
      QVERIFY(dialog.Editable());
      // "Work" is an existing IMAP4 mailbox whose server folder is "Inbox". It can be edited in
      // place.
      QCOMPARE(folder->text(), QStringLiteral("Inbox"));
      QVERIFY(dlgtest::Type(&dialog, "server-mailbox", "Archive/2024"));
      QVERIFY(dlgtest::Choose(&dialog, "check-mode", QString::number(ConfigMailbox::kSyncFull)));
      QVERIFY(dlgtest::Check(&dialog, "active", false));
      QVERIFY(dlgtest::Type(&dialog, "account", "anna2"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      dialog.findChild<QTabWidget*>("Pages")->setCurrentIndex(0);
      dlgtest::Screenshot(&dialog, "mailboxes-imap");
    }
    std::string err;
    // The quoted password with spaces goes through the standard input, so the command must store
    // it exactly as the dialog did.
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"mailbox", "add", "imap", "Lists", "--provider", "Acme", "--account", "bob",
                                "--password", "--server-mailbox", "Listen/Entw\xC3\xBC" "rfe", "--interval", "10",
                                "--check-mode", "preview", "--download-limit", "500", "--delete-from-server",
                                "--no-apply-filters", "--cache-disk", "20",
                                "--cache-capacity", "200", "--tab", "News", "--sender", "Anna"},
                               "bob pw \"quoted\"\n", &err),
             0);
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"mailbox", "change", "Work", "--server-mailbox", "Archive/2024", "--check-mode",
                                "full", "--inactive", "--account", "anna2"},
                               "", &err),
             0);
    QVERIFY2(window.Cfg() == command.Cfg(), err.c_str());
  }

  void badValuesAreRefusedWithTheFieldNamedAndNothingSaved() {
    // Sets a name and the provider "Acme" on a new mailbox, so that only the name can be wrong.
    // "work" collides with the existing "Work" although the case differs.
    auto add = [](MailboxesDialog& d, const char* name) {
      d.AddNew();
      dlgtest::Type(&d, "name", name);
      dlgtest::Choose(&d, "provider", "Acme");
    };
    const struct {
      const char* what;
      std::function<void(MailboxesDialog&)> edit;
      const char* field;
      const char* message;
    } cases[] = {
        {"a name already used", [&](MailboxesDialog& d) { add(d, "work"); }, "Nome", "already exists"},
        {"a name with a path separator", [&](MailboxesDialog& d) { add(d, "In/box"); }, "Nome", "file name"},
        {"no provider", [](MailboxesDialog& d) { d.AddNew(); dlgtest::Type(&d, "name", "Lone"); }, "Provider",
         "Provider non trovato"},
        {"an interval that is no number", [](MailboxesDialog& d) { dlgtest::Type(&d, "interval", "5m"); },
         "Controllo automatico", "minutes"},
        {"a negative interval", [](MailboxesDialog& d) { dlgtest::Type(&d, "interval", "-1"); },
         "Controllo automatico", "minutes"},
        {"a size limit too large", [](MailboxesDialog& d) { dlgtest::Type(&d, "download-limit", "3000000"); },
         "Limite scaricamento", "KB"},
        {"a capacity below -1", [](MailboxesDialog& d) { dlgtest::Type(&d, "cache-capacity", "-2"); },
         "Messaggi da conservare", "-1 = all"},
        {"a password longer than the file holds",
         [](MailboxesDialog& d) { d.findChild<QLineEdit*>("password")->setText(QString(16381, QLatin1Char('p'))); },
         "Password", "16380"},
    };
    // Each case gets a fresh copy with "Inbox Anna" selected. The file is read after the edit, so
    // only Save could change it. The checks then require the golden ten mailboxes and the 300 s
    // interval to be untouched.
    for (const auto& c : cases) {
      Folder f;
      MailboxesDialog dialog(f.Store());
      QVERIFY(dialog.Select("Inbox Anna"));
      c.edit(dialog);
      const std::string before = f.Cfg();
      QVERIFY2(!dialog.Save(), c.what);
      const QString error = dialog.ErrorText();
      QVERIFY2(error.startsWith(QString::fromUtf8(c.field)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(error.contains(QString::fromUtf8(c.message)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(f.Cfg() == before, c.what);
      QCOMPARE(f.Profile().mailboxes.Count(), 10);
      QCOMPARE(f.Profile().FindMailbox("Inbox Anna")->checkInterval, 300);
    }
  }

  // On a running checker under the main window: a new mailbox is checked
  // and shown at once; a removed one leaves both, its cache kept until the
  // user says to delete it.
  void theCheckerAndTheMainWindowFollowAtOnce() {
    Folder f;
    GWinApp app;
    // The engine gets no notifier. Automatic checks are turned off, so no real check runs while
    // the dialog changes the mailboxes.
    CheckingEngine engine(app, f.Profile(), GString(f.Path().c_str()), nullptr, nullptr);
    GString error;
    QVERIFY(engine.Start(error));
    engine.SetAutomatic(false);
    MainWindow window(&app, f.Profile(), engine);
    QVERIFY(window.MailboxItem("Bob") == nullptr);
    // The cache path is computed before the mailbox exists, so files can be put there later.
    const std::string cache = GCacheFolder::FolderFor(f.Path().c_str(), ConfigMailbox::kPop3, "Bob").Buffer();
    {
      // The dialog works on the main window's settings with the window as parent, which is how a
      // save reaches both the list shown and the running engine.
      MailboxesDialog dialog(window.Settings(), &window);
      dialog.AddNew();
      QVERIFY(dlgtest::Type(&dialog, "name", "Bob"));
      QVERIFY(dlgtest::Choose(&dialog, "provider", "Acme"));
      QVERIFY(dlgtest::Type(&dialog, "interval", "2"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      QVERIFY(window.MailboxItem("Bob") != nullptr);
      CheckingEngine::MailboxState state;
      QVERIFY(engine.MailboxStateOf("Bob", state) && state.checkable);
      // An interval of 2 minutes is 120 s. With the 300 s of the others, the expected tick is 60,
      // the largest step that divides both.
      QCOMPARE(engine.Tick(), 60);  // 120 s and 300 s

      std::filesystem::create_directories(cache);
      orbel::test::WriteAll(cache + "1.eml", "Subject: kept\r\n\r\nbody\r\n");
      std::vector<QString> questions;
      dialog.SetAsk([&](QWidget*, const QString& text) {
        questions.push_back(text);
        // The first question (remove) is answered yes and the second (delete the cache) no.
        // Exactly two questions are expected, the second naming the cache path.
        return questions.size() == 1;  // remove: yes; delete the cache: no
      });
      QVERIFY(dialog.Select("Bob"));
      QVERIFY(dialog.RemoveSelected());
      QCOMPARE(questions.size(), size_t{2});
      QVERIFY(questions[1].contains(QString::fromStdString(cache)));
      QVERIFY(window.MailboxItem("Bob") == nullptr);
      // A countdown of -1 means the engine no longer knows the mailbox.
      QCOMPARE(engine.CountdownOf("Bob"), -1);
      QVERIFY(std::filesystem::exists(cache + "1.eml"));
      // With the cache kept, the dialog's message tells where it is.
      QVERIFY(dialog.ErrorText().contains(QString::fromStdString(cache)));

      // The next removal is answered yes twice: the cache goes too.
      const std::string workCache =
          GCacheFolder::FolderFor(f.Path().c_str(), ConfigMailbox::kImap4, "Work").Buffer();
      std::filesystem::create_directories(workCache);
      orbel::test::WriteAll(workCache + "1.eml", "Subject: gone\r\n\r\nbody\r\n");
      dialog.SetAsk([](QWidget*, const QString&) { return true; });
      QVERIFY(dialog.Select("Work"));
      QVERIFY(dialog.RemoveSelected());
      QVERIFY(!std::filesystem::exists(workCache));
      QVERIFY(window.MailboxItem("Work") == nullptr);
    }
    // Stopped only after the dialog is destroyed at the end of the block above.
    engine.Stop();
  }
};

QTEST_MAIN(MailboxesDialogGuiTest)
#include "MailboxesDialogGuiTest.moc"
