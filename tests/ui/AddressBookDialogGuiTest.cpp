// The address-book window: a CSV file imported and exported again gives the
// same rows (contacts, a group holding a group); the book saved through the
// window is the one `orbel contact list` reads; an untouched book and
// configuration keep every byte; bad entries are refused with the field
// named; cancel keeps the file.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <string>

#include "addressbook/GContactList.h"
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
};

QTEST_MAIN(AddressBookDialogGuiTest)
#include "AddressBookDialogGuiTest.moc"
