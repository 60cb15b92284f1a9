// The address-book window: a CSV file imported and exported again gives the
// same rows (contacts, a group holding a group); the book saved through the
// window is the one `orbel contact list` reads; an untouched book and
// configuration keep every byte; bad entries are refused with the field
// named; cancel keeps the file; a book another writer changed meanwhile is
// not written over; the running checker takes a saved book at once.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <string>

#include "addressbook/GContactList.h"
#include "app/CheckingEngine.h"
#include "foundation/GWinApp.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/AddressBookDialog.h"
#include "ui/dialogs/ContactEditDialog.h"
#include "ui/dialogs/SettingsStore.h"

using namespace userdialogs;

namespace {

// Columns: Name, E-mail, Street, City, Post code, Province, Country, Phone,
// Fax, Mobile, Web page, Company, Notes, Alias, Sender, Computer, Category,
// Save folder, Kind.
const std::string kRows =
    "Anna Rossi;anna@example.org;Via Roma 1;Torino;10100;TO;IT;011 555;;333 1;https://anna.test;Acme;"
    "\"met at \"\"Expo\"\"; twice\";anna;;;Work;Archive;0\r\n"
    "Bruno Neri;bruno@example.org;;;;;;;;;;;;bruno;;;;;0\r\n"
    "Team;anna,bruno;;;;;;;;;;;;team;;;;;2\r\n"
    "All;team,carla;;;;;;;;;;;;all;;;;;2\r\n"
    "Carla Bianchi;carla@example.org;;;;;;;;;;;\"two\r\nlines\";carla;;;Friends;;0\r\n";

}  // namespace

class AddressBookDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void importedRowsExportTheSameAndTheCommandReadsTheBook() {
    GoldenSetup setup;
    const std::string csv = setup.folder.path() + "in.csv";
    QVERIFY(WriteBytes(csv, kRows));
    {
      AddressBookDialog dialog(*setup.store);
      QStringList problems;
      QCOMPARE(dialog.ImportFile(QString::fromStdString(csv), false, problems), 5);
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
      dialog.accept();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    AddressBookDialog dialog(*setup.store);
    QCOMPARE(dialog.Book().Count(), 5);
    // The groups show their members, nested.
    auto* tree = dialog.findChild<QTreeWidget*>("contacts");
    QTreeWidgetItem* all = tree->topLevelItem(3);
    QCOMPARE(all->text(0), QStringLiteral("all"));
    QCOMPARE(all->childCount(), 2);
    QCOMPARE(all->child(0)->childCount(), 2);  // team: anna, bruno
    QVERIFY(Screenshot(dialog, "address-book"));
    const std::string out = setup.folder.path() + "out.csv";
    QString error;
    QVERIFY2(dialog.ExportFile(QString::fromStdString(out), false, error), qPrintable(error));
    QCOMPARE(QString::fromStdString(ReadBytes(out)), QString::fromStdString(kRows));

    const ProgramRun listed = RunOrbel(setup.folder.path(), {"contact", "list"});
    QCOMPARE(listed.status, 0);
    QVERIFY2(listed.out.find("anna@example.org") != std::string::npos, listed.out.c_str());
  }

  void anUntouchedBookAndConfigurationKeepEveryByte() {
    GoldenSetup setup;
    const std::string csv = setup.folder.path() + "in.csv";
    QVERIFY(WriteBytes(csv, kRows));
    QCOMPARE(RunOrbel(setup.folder.path(), {"contact", "import", QString::fromStdString(csv)}).status, 0);
    const std::string book = ReadBytes(setup.folder.path() + "Orbel.dir");
    const std::string config = ReadBytes(setup.ConfigPath());
    QVERIFY(!book.empty());
    {
      AddressBookDialog dialog(*setup.store);
      // Every entry through the editor, accepted unchanged.
      for (int32_t i = 0; i < dialog.Book().Count(); ++i) {
        ContactEditDialog editor(*setup.store, dialog.Book(), i, *dialog.Book().At(i));
        QCOMPARE(editor.Check(), QString());
        QCOMPARE(dialog.StoreEntry(i, editor.Entry()), QString());
      }
      dialog.accept();
    }
    QVERIFY(ReadBytes(setup.folder.path() + "Orbel.dir") == book);
    QVERIFY(ReadBytes(setup.ConfigPath()) == config);
  }

  void badEntriesAreRefusedWithTheFieldNamedAndCancelKeepsTheFile() {
    GoldenSetup setup;
    const std::string csv = setup.folder.path() + "in.csv";
    QVERIFY(WriteBytes(csv, kRows));
    QCOMPARE(RunOrbel(setup.folder.path(), {"contact", "import", QString::fromStdString(csv)}).status, 0);
    const std::string book = ReadBytes(setup.folder.path() + "Orbel.dir");
    AddressBookDialog dialog(*setup.store);
    struct Case {
      const char* what;
      int32_t index;  // -1: a new entry
      bool group;
      const char* field;
      const char* value;
      const char* named;
    };
    const Case cases[] = {
        {"an alias in use", -1, false, "alias", "ANNA", "Alias"},
        {"no alias", -1, false, "alias", "", "Alias"},
        {"a group inside itself through another", 2, true, "email", "anna,all", "Membri"},
        {"a group holding itself", 2, true, "email", "team", "Membri"},
    };
    for (const Case& c : cases) {
      GContact fresh("", c.group ? GContact::kKindGroup : GContact::kKindContact);
      const GContact& entry = c.index >= 0 ? *dialog.Book().At(c.index) : fresh;
      ContactEditDialog editor(*setup.store, dialog.Book(), c.index, entry);
      auto* edit = editor.findChild<QLineEdit*>(c.field);
      QVERIFY(edit != nullptr);
      edit->clear();
      QTest::keyClicks(edit, c.value);
      const QString problem = editor.Check();
      QVERIFY2(problem.startsWith(c.named), qPrintable(QString(c.what) + ": " + problem));
      if (c.index < 0 && c.group == false && std::string(c.value) == "ANNA") QVERIFY(Screenshot(editor, "contact"));
    }
    dialog.RemoveEntry(0);
    dialog.reject();
    QVERIFY(ReadBytes(setup.folder.path() + "Orbel.dir") == book);
  }

  void aBookChangedOnDiskSinceTheWindowOpenedIsNotWrittenOver() {
    // Another writer: the orbel program, or a second window saving first.
    const struct {
      const char* what;
      bool window;
    } writers[] = {{"the orbel program", false}, {"another window", true}};
    for (const auto& w : writers) {
      GoldenSetup setup;
      const std::string dir = setup.folder.path() + "Orbel.dir";
      const std::string csv = setup.folder.path() + "in.csv";
      QVERIFY(WriteBytes(csv, kRows));
      QCOMPARE(RunOrbel(setup.folder.path(), {"contact", "import", QString::fromStdString(csv)}).status, 0);
      AddressBookDialog dialog(*setup.store);
      dialog.RemoveEntry(0);
      if (w.window) {
        AddressBookDialog other(*setup.store);
        other.RemoveEntry(3);
        QCOMPARE(other.Save(), QString());
      } else {
        QCOMPARE(RunOrbel(setup.folder.path(), {"group", "remove", "all"}).status, 0);
      }
      const std::string written = ReadBytes(dir);
      const QString problem = dialog.Save();
      QVERIFY2(problem.contains(QStringLiteral("Orbel.dir")), qPrintable(QString(w.what) + ": " + problem));
      QVERIFY2(ReadBytes(dir) == written, w.what);
      // The window keeps its change, and the other writer's stays in the file.
      QVERIFY(dialog.Modified());
      QCOMPARE(dialog.Book().Count(), 4);
      GContactList onDisk;
      QVERIFY(onDisk.Load(dir.c_str()));
      QCOMPARE(onDisk.Count(), 4);
      QVERIFY(onDisk.FindByAlias("anna") >= 0);
      QVERIFY(onDisk.FindByAlias("all") < 0);
    }
    // A book created meanwhile where there was none.
    GoldenSetup setup;
    AddressBookDialog dialog(*setup.store);
    GContact fresh("dora", GContact::kKindContact);
    fresh.Set(GContact::kEMail, "dora@example.org");
    QCOMPARE(dialog.StoreEntry(-1, fresh), QString());
    QCOMPARE(RunOrbel(setup.folder.path(), {"contact", "add", "erik", "--email", "erik@example.org"}).status, 0);
    QVERIFY(!dialog.Save().isEmpty());
    // Opened again, the window saves.
    AddressBookDialog again(*setup.store);
    QCOMPARE(again.StoreEntry(-1, fresh), QString());
    QCOMPARE(again.Save(), QString());
  }

  void theRunningEngineTakesTheSavedBook() {
    GoldenSetup setup;
    GWinApp app;
    GContactList startBook;  // what the application read at start: nothing
    CheckingEngine engine(app, *setup.profile, GString(setup.folder.path().c_str()), nullptr, &startBook);
    SettingsStore store(nullptr, *setup.profile, &engine);
    std::vector<SettingsStore::Record> told;
    store.SetChangedHandler([&told](const std::vector<SettingsStore::Record>& records) { told = records; });
    QCOMPARE(engine.AddressBook(), &startBook);
    AddressBookDialog dialog(store);
    GContact fresh("dora", GContact::kKindContact);
    fresh.Set(GContact::kEMail, "dora@example.org");
    QCOMPARE(dialog.StoreEntry(-1, fresh), QString());
    QCOMPARE(dialog.Save(), QString());
    QVERIFY(engine.AddressBook() != nullptr);
    QVERIFY(engine.AddressBook()->FindByAddress("dora@example.org") >= 0);
    QCOMPARE(told.size(), size_t{1});
    QVERIFY(told[0].kind == SettingsStore::Kind::AddressBook);
    // A second save replaces it again.
    dialog.RemoveEntry(0);
    QCOMPARE(dialog.Save(), QString());
    QVERIFY(engine.AddressBook()->FindByAddress("dora@example.org") < 0);
  }
};

QTEST_MAIN(AddressBookDialogGuiTest)
#include "AddressBookDialogGuiTest.moc"
