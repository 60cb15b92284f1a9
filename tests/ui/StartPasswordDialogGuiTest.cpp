// The start-up password window on the golden configuration (password
// "start-pw" asked at start): changing and removing it need the current
// one, a new one is typed twice, and what is saved is what the next start
// reads; every refusal names its field and saves nothing.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <string>

#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/SettingsStore.h"
#include "ui/dialogs/StartPasswordDialog.h"

using namespace userdialogs;

namespace {

// Fills the current, new and repeat fields by object name. It also checks that each echoes as a
// password, so typed text is never shown.
void Fill(StartPasswordDialog& dialog, const QString& current, const QString& next, const QString& repeat) {
  for (const auto& [name, text] : {std::pair{"current", current}, std::pair{"new", next}, std::pair{"repeat", repeat}}) {
    auto* edit = dialog.findChild<QLineEdit*>(name);
    QVERIFY(edit != nullptr);
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    edit->clear();
    // insert() sets the text without key events; the dialog reads the values only when saving.
    edit->insert(text);
  }
}

}  // namespace

class StartPasswordDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Accepting the untouched dialog must leave the file byte-identical.
  void untouchedItKeepsEveryByte() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    StartPasswordDialog dialog(*setup.store);
    QVERIFY(Screenshot(dialog, "start-password"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  // Changes the password, removes it, then sets the first one again, reloading between steps so
  // each check sees what the next start would read.
  void changeAndRemoveNeedTheCurrentPassword() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    {
      StartPasswordDialog dialog(*setup.store);
      Fill(dialog, "start-pw", "n3w secret", "n3w secret");
      // An empty QString means the save succeeded.
      QCOMPARE(dialog.Save(), QString());
    }
    QVERIFY(setup.Reload());
    QVERIFY(setup.profile->options.askPasswordAtStart);
    QCOMPARE(setup.profile->options.startPassword, GString("n3w secret"));
    {
      StartPasswordDialog dialog(*setup.store);
      dialog.findChild<QCheckBox*>("ask")->setChecked(false);
      // With ask unchecked and both new fields empty, only the current password is needed to
      // remove it.
      Fill(dialog, "n3w secret", "", "");
      QCOMPARE(dialog.Save(), QString());
    }
    QVERIFY(setup.Reload());
    QVERIFY(!setup.profile->options.askPasswordAtStart);
    QVERIFY(setup.profile->options.startPassword.IsEmpty());
    {
      // Set again to the first one: the file is the golden one again.
      StartPasswordDialog dialog(*setup.store);
      dialog.findChild<QCheckBox*>("ask")->setChecked(true);
      // The current field is empty because no password is set at this point; restoring the
      // original must reproduce the golden bytes.
      Fill(dialog, "", "start-pw", "start-pw");
      QCOMPARE(dialog.Save(), QString());
    }
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  void refusalsNameTheFieldAndSaveNothing() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    struct Case {
      const char* what;
      bool ask;
      QString current, next, repeat;
      const char* named;
    };
    const Case cases[] = {
        {"a wrong current password", true, "start-PW", "other", "other", "Password attuale"},
        {"removal without the current password", false, "", "", "", "Password attuale"},
        {"two different new passwords", true, "start-pw", "other", "0ther", "Ripeti la nuova password"},
        {"a password the start-up prompt cannot read", true, "start-pw", QString(1025, 'x'), QString(1025, 'x'),
         "Nuova password"},
    };
    for (const Case& c : cases) {
      StartPasswordDialog dialog(*setup.store);
      dialog.findChild<QCheckBox*>("ask")->setChecked(c.ask);
      Fill(dialog, c.current, c.next, c.repeat);
      // accept() on invalid input leaves the dialog open with a Rejected result, so Save() is
      // called afterwards to read the message.
      dialog.accept();
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
      const QString problem = dialog.Save();
      QVERIFY2(problem.startsWith(c.named), qPrintable(QString(c.what) + ": " + problem));
      QVERIFY(ReadBytes(setup.ConfigPath()) == before);
    }
    // No password yet: asking at start needs one.
    GoldenSetup none;
    // The password is cleared in memory only, so the dialog opens as if none were set.
    none.profile->options.askPasswordAtStart = false;
    none.profile->options.startPassword = "";
    StartPasswordDialog dialog(*none.store);
    dialog.findChild<QCheckBox*>("ask")->setChecked(true);
    // With no password set, there is nothing to confirm, so the current field is disabled.
    QVERIFY(!dialog.findChild<QLineEdit*>("current")->isEnabled());
    QVERIFY(dialog.Save().startsWith("Nuova password"));
    // The refused save left the in-memory flag unchanged.
    QCOMPARE(none.profile->options.askPasswordAtStart, false);
  }
};

QTEST_MAIN(StartPasswordDialogGuiTest)
#include "StartPasswordDialogGuiTest.moc"
