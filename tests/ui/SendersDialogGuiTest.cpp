// The senders window on the golden configuration: unchanged saves keep the
// file, changes give the file `orbel sender` gives, bad values are refused
// with the field named.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <string>

#include "config/ConfigMailbox.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/dialogs/SendersDialog.h"

using dlgtest::Folder;

class SendersDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Saves every sender unchanged, one after another, and requires Orbel.cfg to stay
  // byte-identical.
  void savedWithoutChangesTheFileStaysTheSame() {
    Folder f;
    QVERIFY(f.Loaded());
    const std::string before = f.Cfg();
    SendersDialog dialog(f.Store());
    // At least two entries, so more than one record goes through the save loop.
    QVERIFY(dialog.findChild<QListWidget*>("List")->count() >= 2);
    for (const ConfigSignature* s : f.Profile().senders) {
      QVERIFY(dialog.Select(QString::fromUtf8(s->name.Buffer())));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    QVERIFY(f.Cfg() == before);
    QVERIFY(dialog.Select("Anna"));
    // Writes a picture only when ORBEL_SCREENSHOTS is set.
    dlgtest::Screenshot(&dialog, "senders");
  }

  // Two folders start from the same golden bytes; one is edited through the window, the other with
  // the equivalent orbel commands, and the files must match byte for byte.
  void aChangeGivesTheSameFileAsTheOrbelCommand() {
    Folder window;
    Folder command;
    {
      SendersDialog dialog(window.Store());
      QVERIFY(dialog.Select("Anna"));
      QVERIFY(dlgtest::Type(&dialog, "name", "Anna Bianchi"));
      // The signature is a QPlainTextEdit, which dlgtest::Type cannot drive, so its text is set
      // directly.
      dialog.findChild<QPlainTextEdit*>("signature")->setPlainText("-- \nAnna Bianchi");
      QVERIFY(dlgtest::Check(&dialog, "auto-signature", true));
      QVERIFY(dlgtest::Choose(&dialog, "provider", "Acme"));
      QVERIFY(dlgtest::Check(&dialog, "default-news", true));
      QVERIFY(dlgtest::Type(&dialog, "alias", "Anne"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      // AddNew after the first Save starts a second record in the same window.
      dialog.AddNew();
      QVERIFY(dlgtest::Type(&dialog, "alias", "Bob"));
      QVERIFY(dlgtest::Type(&dialog, "email", "bob@acme.test"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    // Renaming the alias also updates the mailbox that named the sender.
    QVERIFY(window.Profile().FindMailbox("Inbox Anna")->sender == "Anne");
    std::string err;
    // Each window edit maps to one option here; the alias rename is --rename.
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"sender", "change", "Anna", "--name", "Anna Bianchi", "--signature",
                                "-- \nAnna Bianchi", "--auto-signature", "--provider", "Acme", "--default-news",
                                "--rename", "Anne"},
                               "", &err),
             0);
    QCOMPARE(dlgtest::RunOrbel(command.Path(), {"sender", "add", "Bob", "--email", "bob@acme.test"}, "", &err), 0);
    // On a mismatch, the stderr of the last command run is shown.
    QVERIFY2(window.Cfg() == command.Cfg(), err.c_str());
  }

  // Each case edits a fresh golden folder, so a refused save in one case cannot affect the next.
  void badValuesAreRefusedWithTheFieldNamedAndNothingSaved() {
    const struct {
      const char* what;
      std::function<void(SendersDialog&)> edit;
      const char* field;
      const char* message;
    } cases[] = {
        {"an alias already used", [](SendersDialog& d) { dlgtest::Type(&d, "alias", "news anna"); }, "Alias",
         "already exists"},
        {"a new alias already used",
         [](SendersDialog& d) {
           d.AddNew();
           // Differs from the selected sender's alias only in letter case and is still expected to
           // be refused.
           dlgtest::Type(&d, "alias", "ANNA");
           dlgtest::Type(&d, "email", "x@acme.test");
         },
         "Alias", "already exists"},
        {"no address", [](SendersDialog& d) { dlgtest::Type(&d, "email", ""); }, "Posta elettronica", "missing"},
        {"a signature longer than the file holds",
         [](SendersDialog& d) {
           // 65536 characters, more than the case name says the file can hold.
           d.findChild<QPlainTextEdit*>("signature")->setPlainText(QString(65536, QLatin1Char('s')));
         },
         "Firma", "too long"},
    };
    for (const auto& c : cases) {
      Folder f;
      SendersDialog dialog(f.Store());
      QVERIFY(dialog.Select("Anna"));
      c.edit(dialog);
      // Captured after the edit and before Save, so the edit itself must not have touched the
      // file.
      const std::string before = f.Cfg();
      QVERIFY2(!dialog.Save(), c.what);
      const QString error = dialog.ErrorText();
      // The message must begin with the field's label as the window shows it.
      QVERIFY2(error.startsWith(QString::fromUtf8(c.field)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(error.contains(QString::fromUtf8(c.message)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(f.Cfg() == before, c.what);
      // The sender selected for the case must still exist after the refused save.
      QVERIFY(f.Profile().FindSender("Anna") != nullptr);
    }
  }

  void aRemovedSenderLeavesTheMailboxesThatNamedIt() {
    Folder window;
    Folder command;
    {
      SendersDialog dialog(window.Store());
      // Answering yes without a dialog lets RemoveSelected run without a modal prompt.
      dialog.SetAsk([](QWidget*, const QString&) { return true; });
      QVERIFY(dialog.Select("Anna"));
      QVERIFY(dialog.RemoveSelected());
    }
    QCOMPARE(dlgtest::RunOrbel(command.Path(), {"sender", "remove", "Anna"}), 0);
    // Equal files show that the window treats mailboxes naming the removed sender exactly as the
    // command does.
    QVERIFY(window.Cfg() == command.Cfg());
  }
};

QTEST_MAIN(SendersDialogGuiTest)
#include "SendersDialogGuiTest.moc"
