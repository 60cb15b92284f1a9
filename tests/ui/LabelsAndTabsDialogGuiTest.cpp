// The labels and tabs window on the golden configuration: the five labels
// shown read-only, the tabs changed through the same code as `orbel tab`.
#include <QApplication>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <string>

#include "config/ConfigMailbox.h"
#include "config/ConfigTab.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/dialogs/LabelsAndTabsDialog.h"

using dlgtest::Folder;

class LabelsAndTabsDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // The golden configuration has five labels and the two tabs "Main" and "News". SaveUnchanged
  // must succeed and change nothing on disk.
  void savedWithoutChangesTheFileStaysTheSame() {
    Folder f;
    QVERIFY(f.Loaded());
    const std::string before = f.Cfg();
    LabelsAndTabsDialog dialog(f.Store());
    QCOMPARE(dialog.findChild<QTableWidget*>("LabelTable")->rowCount(), 5);
    QCOMPARE(dialog.findChild<QListWidget*>("TabList")->count(), 2);
    QVERIFY(dialog.SaveUnchanged());
    QVERIFY(dialog.SelectTab("News"));
    QVERIFY(dialog.RenameTab());  // the name as it was: nothing to do
    QVERIFY(f.Cfg() == before);
    dlgtest::Screenshot(&dialog, "labels-and-tabs");
  }

  // The same four tab changes are made in the window and by the command on two fresh copies, and
  // the two files must then be identical.
  void tabChangesGiveTheSameFileAsTheOrbelCommand() {
    Folder window;
    Folder command;
    {
      LabelsAndTabsDialog dialog(window.Store());
      QVERIFY(dlgtest::Type(&dialog, "tab-name", "Work"));
      QVERIFY2(dialog.AddTab(), qPrintable(dialog.ErrorText()));
      QVERIFY(dialog.SelectTab("News"));
      QVERIFY(dlgtest::Type(&dialog, "tab-name", "Newsgroups"));
      QVERIFY2(dialog.RenameTab(), qPrintable(dialog.ErrorText()));
      QVERIFY(dialog.SelectTab("Work"));
      // "Work" is added third (Main, Newsgroups, Work), so -2 moves it from index 2 to index 0.
      // That is position 1 in the command's `tab move Work 1`.
      QVERIFY2(dialog.MoveTab(-2), qPrintable(dialog.ErrorText()));
      // Answers yes to the question asked when a tab with mailboxes is removed.
      dialog.SetAsk([](QWidget*, const QString&) { return true; });
      QVERIFY(dialog.SelectTab("Main"));
      QVERIFY2(dialog.RemoveTab(), qPrintable(dialog.ErrorText()));
    }
    // Each command runs on its own in order on the command copy and must exit with 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tab", "add", "Work"}, {"tab", "rename", "News", "Newsgroups"},
          {"tab", "move", "Work", "1"}, {"tab", "remove", "Main"}}) {
      std::string err;
      QCOMPARE(dlgtest::RunOrbel(command.Path(), args, "", &err), 0);
    }
    QVERIFY(window.Cfg() == command.Cfg());
    // The mailboxes of the removed tab are shown in the first.
    QCOMPARE(QString::fromUtf8(window.Profile().TabOf(*window.Profile().FindMailbox("Inbox Anna"))->name.Buffer()),
             QStringLiteral("Work"));
  }

  // Tab names are compared ignoring case, so "news" collides with "News". An empty name is refused
  // as missing, and renaming "Main" to "News" is refused.
  void badTabChangesAreRefused() {
    Folder f;
    const std::string before = f.Cfg();
    LabelsAndTabsDialog dialog(f.Store());
    QVERIFY(dlgtest::Type(&dialog, "tab-name", "news"));
    QVERIFY(!dialog.AddTab());
    QVERIFY2(dialog.ErrorText().contains(QStringLiteral("already exists")), qPrintable(dialog.ErrorText()));
    QVERIFY(dlgtest::Type(&dialog, "tab-name", ""));
    QVERIFY(!dialog.AddTab());
    QVERIFY2(dialog.ErrorText().contains(QStringLiteral("missing")), qPrintable(dialog.ErrorText()));
    QVERIFY(dialog.SelectTab("Main"));
    QVERIFY(dlgtest::Type(&dialog, "tab-name", "News"));
    QVERIFY(!dialog.RenameTab());
    // Asked whether to move the tab's mailboxes, the user says no.
    dialog.SetAsk([](QWidget*, const QString&) { return false; });
    QVERIFY(dialog.SelectTab("Main"));
    // Declining the question leaves the tab and the file as they were.
    QVERIFY(!dialog.RemoveTab());
    QVERIFY(f.Cfg() == before);
    // The last tab stays.
    dialog.SetAsk([](QWidget*, const QString&) { return true; });
    QVERIFY(dialog.SelectTab("News"));
    // Removing "News" is allowed while "Main" remains. Afterwards "Main" is the only tab, and
    // removing it is refused with the file unchanged.
    QVERIFY(dialog.RemoveTab());
    const std::string oneTab = f.Cfg();
    QVERIFY(dialog.SelectTab("Main"));
    QVERIFY(!dialog.RemoveTab());
    QVERIFY(f.Cfg() == oneTab);
  }
};

QTEST_MAIN(LabelsAndTabsDialogGuiTest)
#include "LabelsAndTabsDialogGuiTest.moc"
