// The notices and sounds window on the golden configuration: untouched it
// keeps every byte; the values set are what the file holds after, and set
// back they give the golden file again; a file to play must be named.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <string>

#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/NoticesDialog.h"
#include "ui/dialogs/SettingsStore.h"

using namespace userdialogs;

class NoticesDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // The dialog reads and writes the configuration through the store that GoldenSetup builds on a
  // copy of the golden file, so each test starts from the same bytes.
  void untouchedItKeepsEveryByte() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    NoticesDialog dialog(*setup.store);
    QVERIFY(Screenshot(dialog, "notices"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Accepting with no edits must not rewrite anything: the raw file bytes are compared, not
    // parsed values.
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  void valuesSetAreStoredAndSetBackGiveTheFileAgain() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    // The four golden notices are copied before any dialog runs, so the second half can type them
    // back exactly.
    ConfigNotice golden[4];
    for (int k = 0; k < 4; ++k) golden[k] = setup.profile->options.notices[k];
    {
      NoticesDialog dialog(*setup.store);
      // The digit in each object name is the index of the notice it edits: "beeps1" is
      // notices[1].beeps, as the checks after the reload show.
      dialog.findChild<QSpinBox*>("beeps1")->setValue(7);
      dialog.findChild<QCheckBox*>("play2")->setChecked(true);
      auto* file = dialog.findChild<QLineEdit*>("file2");
      // keyClicks appends to whatever the field holds, so the field is cleared first.
      file->clear();
      QTest::keyClicks(file, "/usr/share/sounds/new mail.wav");
      dialog.findChild<QCheckBox*>("window3")->setChecked(!golden[3].showWindow);
      // The balloon combo belongs to notice 1: index 2 here is read back as n[1].balloon == 2.
      dialog.findChild<QComboBox*>("balloon")->setCurrentIndex(2);
      // Save returns an empty string on success and the problem text otherwise; the dialog is
      // destroyed at the closing brace.
      QCOMPARE(dialog.Save(), QString());
    }
    // Reload reads the file again, so the checks below see what was written rather than the
    // dialog's in-memory values.
    QVERIFY(setup.Reload());
    const ConfigNotice* n = setup.profile->options.notices;
    QCOMPARE(n[1].beeps, 7);
    QVERIFY(n[2].playFile);
    QCOMPARE(n[2].file, GString("/usr/share/sounds/new mail.wav"));
    QCOMPARE(n[3].showWindow, !golden[3].showWindow);
    QCOMPARE(n[1].balloon, 2);
    // Notice 0 was never touched and keeps its golden value.
    QCOMPARE(n[0].beeps, golden[0].beeps);
    {
      NoticesDialog dialog(*setup.store);
      dialog.findChild<QSpinBox*>("beeps1")->setValue(golden[1].beeps);
      dialog.findChild<QCheckBox*>("play2")->setChecked(golden[2].playFile);
      auto* file = dialog.findChild<QLineEdit*>("file2");
      file->clear();
      QTest::keyClicks(file, QString::fromUtf8(golden[2].file.Buffer()));
      dialog.findChild<QCheckBox*>("window3")->setChecked(golden[3].showWindow);
      auto* balloon = dialog.findChild<QComboBox*>("balloon");
      // The golden value is stored item data, not a position, so findData turns it back into the
      // index to select.
      balloon->setCurrentIndex(balloon->findData(golden[1].balloon));
      QCOMPARE(dialog.Save(), QString());
    }
    // Typing every golden value back must rebuild the golden file byte for byte.
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  void playingWithoutAFileIsRefused() {
    GoldenSetup setup;
    const std::string before = ReadBytes(setup.ConfigPath());
    NoticesDialog dialog(*setup.store);
    dialog.findChild<QCheckBox*>("play3")->setChecked(true);
    dialog.findChild<QLineEdit*>("file3")->clear();
    // Playing on with an empty file name must be refused, and the message opens with the section
    // name.
    const QString problem = dialog.Save();
    QVERIFY2(problem.startsWith("Canali RSS - Esecuzione file"), qPrintable(problem));
    dialog.accept();
    // The refused values keep accept() from completing, so the result stays Rejected and the file
    // is untouched.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
    dialog.reject();
    // The in-memory profile must also never hold a notice that plays with no file named.
    QVERIFY(!setup.profile->options.notices[3].playFile || setup.profile->options.notices[3].file.Length() > 0);
  }
};

QTEST_MAIN(NoticesDialogGuiTest)
#include "NoticesDialogGuiTest.moc"
