// The IMAP folder chooser over a list held in memory: the tree follows each
// folder's delimiter, \Noselect folders are shown but cannot be chosen, the
// search narrows the tree, "Add as mailbox" makes the record (and refuses a
// name in use), and the server work (refresh, create, delete) runs off the
// GUI thread with its failure shown and the list kept.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "config/ImapFolderList.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/dialogs/ImapFolderChooser.h"

using dlgtest::Folder;

namespace {

// Builds one folder entry. By default it uses the '/' delimiter, can be selected and has no
// attributes. A delimiter of 0 means the name is never split, which is why "Flat/No delimiter" is
// expected below as a single top-level item.
ImapFolderEntry Entry(const char* name, char delimiter = '/', bool noSelect = false, const char* attributes = "") {
  ImapFolderEntry e;
  e.name = name;
  e.delimiter = delimiter;
  e.noSelect = noSelect;
  e.attributes = attributes;
  return e;
}

// One list covers each case of the tree: a \Noselect parent, a child listed before its parent, a
// non-ASCII name, a '.' delimiter and no delimiter. It shows as 11 items.
ImapFolderList SampleList() {
  ImapFolderList list;
  list.folders = {
      Entry("INBOX"),
      Entry("Archive", '/', true, "\\Noselect \\HasChildren"),
      Entry("Archive/2024"),
      Entry("Archive/2025"),
      // Listed before its parent: the parent's level is made first.
      Entry("Lists/Orbel/dev"),
      Entry("Lists/Orbel"),
      // The name as the server's modified UTF-7 decodes it.
      Entry("Entw\xC3\xBC" "rfe"),
      Entry("Work.Projects", '.'),
      Entry("Flat/No delimiter", 0),
  };
  return list;
}

// The text of every item shown, depth-first, indented by level.
QStringList Shown(QTreeWidget* tree) {
  // Returning on a hidden item also skips its whole subtree. Each level adds two spaces, so "dev"
  // under "Lists/Orbel" is written as four spaces then "dev".
  QStringList out;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    if (item->isHidden()) return;
    out << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
  return out;
}

// The spy may have caught the signal before the wait starts, since the work runs on another
// thread. Checking the count first avoids waiting 20 s for a signal already seen.
bool WaitFinished(QSignalSpy& spy) { return spy.count() > 0 || spy.wait(20000); }

}  // namespace

class ImapFolderChooserGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // For each folder, a choosable one must become Current and enable both buttons, while the
  // \Noselect "Archive" must leave Current empty and both buttons disabled.
  void theListIsATreeByDelimiterAndNoselectCannotBeChosen() {
    Folder f;
    ImapFolderChooser chooser(f.Store(), "Acme");
    chooser.SetList(SampleList());
    const QStringList want = {"INBOX",
                              "Archive",
                              "  2024",
                              "  2025",
                              "Lists",
                              "  Orbel",
                              "    dev",
                              QString::fromUtf8("Entw\xC3\xBCrfe"),
                              "Work",
                              "  Projects",
                              "Flat/No delimiter"};
    // "Lists" is a level made from the delimiter although no folder has that name. "Work.Projects"
    // is split on '.', and the entry with delimiter 0 stays whole.
    QCOMPARE(Shown(chooser.Tree()), want);
    dlgtest::Screenshot(&chooser, "imap-folder-chooser");

    const struct {
      const char* folder;
      bool choosable;
    } cases[] = {
        {"INBOX", true},        {"Archive/2024", true},   {"Lists/Orbel", true},
        {"Lists/Orbel/dev", true}, {"Work.Projects", true}, {"Flat/No delimiter", true},
        {"Entw\xC3\xBC" "rfe", true}, {"Archive", false},
    };
    for (const auto& c : cases) {
      const QString name = QString::fromUtf8(c.folder);
      chooser.SelectFolder(name);
      QVERIFY2(chooser.Current() == (c.choosable ? name : QString()), c.folder);
      QVERIFY2(chooser.findChild<QPushButton*>("ChooseButton")->isEnabled() == c.choosable, c.folder);
      QVERIFY2(chooser.findChild<QPushButton*>("AddMailboxButton")->isEnabled() == c.choosable, c.folder);
    }
    // A level no folder names ("Lists" above "Lists/Orbel" and "Work" above
    // "Work.Projects") cannot be chosen either.
    for (QTreeWidgetItem* item : chooser.Tree()->findItems("Lists", Qt::MatchExactly) +
                                     chooser.Tree()->findItems("Work", Qt::MatchExactly)) {
      // Selects the tree item directly, since SelectFolder takes folder names and these levels
      // have none.
      chooser.Tree()->setCurrentItem(item);
      QVERIFY(chooser.Current().isEmpty());
    }

    chooser.SelectFolder("Archive/2025");
    // Clicking Choose on a selectable folder records it as Chosen and accepts the dialog.
    QVERIFY(dlgtest::Click(&chooser, "ChooseButton"));
    QCOMPARE(chooser.Chosen(), QStringLiteral("Archive/2025"));
    QCOMPARE(chooser.result(), int(QDialog::Accepted));
  }

  // Matching ignores case ("DEV" finds "dev"). A match keeps every level above it, and a search
  // matching nothing hides the whole tree.
  void theSearchKeepsMatchesAndTheFoldersAboveThem() {
    Folder f;
    ImapFolderChooser chooser(f.Store(), "Acme");
    chooser.SetList(SampleList());
    const struct {
      const char* search;
      QStringList shown;
    } cases[] = {
        {"orbel", {"Lists", "  Orbel", "    dev"}},
        {"DEV", {"Lists", "  Orbel", "    dev"}},
        {"2025", {"Archive", "  2025"}},
        {"\xC3\xBC", {QString::fromUtf8("Entw\xC3\xBCrfe")}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
      // As typed (keyClicks takes no text beyond ASCII).
      chooser.findChild<QLineEdit*>("search")->setText(QString::fromUtf8(c.search));
      QCOMPARE(Shown(chooser.Tree()), c.shown);
      // Cleared after each case, so every search starts from the full tree.
      chooser.findChild<QLineEdit*>("search")->clear();
    }
    // A folder chosen and then hidden by the search is no longer the choice.
    chooser.SelectFolder("INBOX");
    // SetFilter is called directly; hiding the selected INBOX must clear Current and disable
    // Choose.
    chooser.SetFilter("2024");
    QVERIFY(chooser.Current().isEmpty());
    QVERIFY(!chooser.findChild<QPushButton*>("ChooseButton")->isEnabled());
  }

  // The mailbox name is the folder path with its delimiter replaced by '.', so "Lists/Orbel/dev"
  // becomes "Lists.Orbel.dev". The record keeps the original path as its server mailbox and takes
  // the list sync option.
  void addAsMailboxMakesTheRecordAndRefusesANameInUse() {
    Folder f;
    const std::string before = f.Cfg();
    ImapFolderChooser chooser(f.Store(), "Acme");
    chooser.SetList(SampleList());
    const int count = f.Profile().mailboxes.Count();

    QVERIFY(chooser.SelectFolder("Lists/Orbel/dev"));
    QVERIFY2(chooser.AddAsMailbox(), qPrintable(chooser.MessageText()));
    const ConfigMailbox* added = f.Profile().FindMailbox("Lists.Orbel.dev");
    QVERIFY(added != nullptr);
    QVERIFY(added->IsImap4());
    QCOMPARE(QString::fromUtf8(added->serverMailbox.Buffer()), QStringLiteral("Lists/Orbel/dev"));
    QVERIFY(added->provider == f.Profile().FindProvider("Acme"));
    // Logs in as the folder list does: the provider's IMAP4 user.
    QCOMPARE(QString::fromUtf8(added->account.Buffer()), QStringLiteral("anna"));
    QCOMPARE(added->syncOptions, ConfigMailbox::kSyncList);
    QCOMPARE(f.Profile().mailboxes.Count(), count + 1);
    QVERIFY(f.Cfg() != before);

    // The file holds the same record `orbel mailbox add imap` makes.
    Folder command;
    std::string err;
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"mailbox", "add", "imap", "Lists.Orbel.dev", "--provider", "Acme", "--account", "anna",
                                "--password", "--server-mailbox", "Lists/Orbel/dev"},
                               "imap-secret\n", &err),
             0);
    QVERIFY2(f.Cfg() == command.Cfg(), err.c_str());

    // Twice: the name is in use, nothing changes.
    const std::string after = f.Cfg();
    // A second add with the same folder gives the same name, so it is refused. The message must
    // name it, and neither the count nor the file may change.
    QVERIFY(!chooser.AddAsMailbox());
    QVERIFY2(chooser.MessageText().contains(QStringLiteral("Lists.Orbel.dev")), qPrintable(chooser.MessageText()));
    QCOMPARE(f.Profile().mailboxes.Count(), count + 1);
    QVERIFY(f.Cfg() == after);
    // A \Noselect folder cannot be added.
    chooser.SelectFolder("Archive");
    QVERIFY(!chooser.AddAsMailbox());
    QCOMPARE(f.Profile().mailboxes.Count(), count + 1);
  }

  // Each callback records the thread it runs on, and onGui is atomic because the callbacks run on
  // another thread. downloadResult and fresh are captured by reference, so later changes to them
  // alter what the next download does.
  void serverWorkRunsOffTheGuiThreadAndAFailureKeepsTheList() {
    Folder f;
    ImapFolderChooser chooser(f.Store(), "Acme");
    chooser.SetList(SampleList());
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> onGui{false};
    std::vector<std::string> calls;
    ImapFolderList fresh;
    fresh.folders = {Entry("INBOX"), Entry("New")};
    uint32_t downloadResult = 0;
    chooser.SetDownload([&](ImapFolderList& list, GString& error) -> uint32_t {
      if (std::this_thread::get_id() == gui) onGui = true;
      calls.push_back("download");
      if (downloadResult != 0) {
        error = "connection refused";
        return downloadResult;
      }
      // A successful download hands over a copy of fresh, so folders added by create appear in the
      // next download.
      list = fresh;
      return 0;
    });
    chooser.SetCreate([&](const GString& name, GString&) -> uint32_t {
      if (std::this_thread::get_id() == gui) onGui = true;
      calls.push_back(std::string("create ") + name.Buffer());
      // Appends to fresh, which is how the download that follows a create can show the new folder.
      fresh.folders.push_back(Entry(name.Buffer()));
      return 0;
    });
    // Always fails with code 5 and a server-style message, so the failure path of delete can be
    // checked.
    chooser.SetDelete([&](const GString& name, GString& error) -> uint32_t {
      calls.push_back(std::string("delete ") + name.Buffer());
      error = "NO [CANNOT] the folder is in use";
      return 5;
    });

    {
      QSignalSpy done(&chooser, &ImapFolderChooser::workFinished);
      // True means the work started. While it runs, the dialog is Busy, Refresh is disabled and a
      // second Refresh returns false.
      QVERIFY(chooser.Refresh());
      QVERIFY(chooser.Busy());
      QVERIFY(!chooser.findChild<QPushButton*>("RefreshButton")->isEnabled());
      QVERIFY(!chooser.Refresh());  // one at a time
      QVERIFY(WaitFinished(done));
      // The first argument of workFinished tells whether the work succeeded.
      QCOMPARE(done.first().first().toBool(), true);
      QVERIFY(!chooser.Busy());
      QCOMPARE(Shown(chooser.Tree()), QStringList({"INBOX", "New"}));
    }
    {
      // Creating is followed by a new download.
      QSignalSpy done(&chooser, &ImapFolderChooser::workFinished);
      // Replaces the name prompt with a fixed non-ASCII name, so no dialog opens. The expected
      // calls show the create followed by a download.
      chooser.SetAskName([](QWidget*) { return QString::fromUtf8("Projekt \xC3\xA9t\xC3\xA9"); });
      QVERIFY(dlgtest::Click(&chooser, "CreateButton"));
      QVERIFY(WaitFinished(done));
      QCOMPARE(Shown(chooser.Tree()), QStringList({"INBOX", "New", QString::fromUtf8("Projekt \xC3\xA9t\xC3\xA9")}));
    }
    {
      // Deleting asks first; "no" does nothing.
      QString question;
      // The question is answered no. DeleteCurrent then returns false and no delete call is made:
      // the expected calls hold only one delete.
      chooser.SetAsk([&](QWidget*, const QString& text) {
        question = text;
        return false;
      });
      QVERIFY(chooser.SelectFolder("New"));
      QVERIFY(!chooser.DeleteCurrent());
      QVERIFY(question.contains(QStringLiteral("New")));
      chooser.SetAsk([](QWidget*, const QString&) { return true; });
      QSignalSpy done(&chooser, &ImapFolderChooser::workFinished);
      // True means the delete was started, even though it will fail. Its result comes as false in
      // workFinished, and no download follows it in the expected calls.
      QVERIFY(chooser.DeleteCurrent());
      QVERIFY(WaitFinished(done));
      QCOMPARE(done.first().first().toBool(), false);
      QVERIFY2(chooser.MessageText().contains(QStringLiteral("the folder is in use")), qPrintable(chooser.MessageText()));
    }
    {
      // A failed download shows why and keeps the list shown.
      downloadResult = 7;
      QSignalSpy done(&chooser, &ImapFolderChooser::workFinished);
      QVERIFY(chooser.Refresh());
      QVERIFY(WaitFinished(done));
      QVERIFY2(chooser.MessageText().contains(QStringLiteral("connection refused")), qPrintable(chooser.MessageText()));
      // Three items: INBOX, New and the created folder. "New" is still there because the delete
      // failed, and the failed download kept the list.
      QCOMPARE(Shown(chooser.Tree()).size(), 3);
      QVERIFY(chooser.findChild<QPushButton*>("RefreshButton")->isEnabled());
    }
    // Only download and create check the thread, so this proves that those two ran off the GUI
    // thread.
    QVERIFY(!onGui);
    const std::vector<std::string> want = {"download", "create Projekt \xC3\xA9t\xC3\xA9", "download", "delete New",
                                           "download"};
    QVERIFY(calls == want);
  }

  void aSavedListIsShownWhenTheWindowOpens() {
    Folder f;
    ImapFolderList list = SampleList();
    ImapFolderList loaded;
    // Skips when the list cannot be written to the configuration folder and read back, since the
    // chooser then has no saved list to load.
    if (!list.Save(f.Profile().ConfigFolder(), "Acme") || !loaded.Load(f.Profile().ConfigFolder(), "Acme")) {
      QSKIP("this build cannot write the folder list file");
    }
    ImapFolderChooser chooser(f.Store(), "Acme");
    // The constructor alone must show the saved list for "Acme": the same 11 items as the sample.
    QCOMPARE(Shown(chooser.Tree()).size(), 11);
    QVERIFY(chooser.SelectFolder("Archive/2024"));
  }
};

QTEST_MAIN(ImapFolderChooserGuiTest)
#include "ImapFolderChooserGuiTest.moc"
