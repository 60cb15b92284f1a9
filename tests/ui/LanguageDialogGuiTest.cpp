// The language window lists the language files beside the program and the
// built-in Italian, starts on the one in use (the golden configuration uses
// English) and stores the choice for the next start; another language than
// English keeps English as the second table.
#include <QTreeWidget>
#include <QTest>
#include <memory>
#include <string>

#include "foundation/GWinApp.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/LanguageDialog.h"
#include "ui/dialogs/SettingsStore.h"

using namespace userdialogs;

class LanguageDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // The program folder holds English and German language files. With the built-in Italian this
  // makes three entries, found because the app is initialised with a program path inside that
  // folder.
  void theChoiceIsStoredForTheNextStart() {
    GoldenSetup setup;
    orbel::test::TempFolder program("orbel-program");
    QVERIFY(WriteBytes(program.path() + "Orbel.Language.English.txt",
                       ReadBytes(std::string(ORBEL_SOURCE_DIR) + "/languages/Orbel.Language.English.txt")));
    QVERIFY(WriteBytes(program.path() + "Orbel.Language.German.txt",
                       "[Header]\n1=German\n2=Deutsche Übersetzung\n3=Deutsch\n\n[Texts]\n152000=Filter\n"));
    GWinApp app;
    app.Init("Orbel", (program.path() + "orbel").c_str(), "");
    auto store = std::make_unique<SettingsStore>(&app, *setup.profile, nullptr);
    const std::string before = ReadBytes(setup.ConfigPath());
    {
      LanguageDialog dialog(*store);
      auto* list = dialog.findChild<QTreeWidget*>("languages");
      QCOMPARE(list->topLevelItemCount(), 3);
      QCOMPARE(list->currentItem()->text(0), QStringLiteral("English"));
      QVERIFY(Screenshot(dialog, "language"));
      // Accepting with the current English entry writes nothing, as the byte comparison below
      // shows.
      dialog.accept();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);

    struct Case {
      QString file;
      bool in1;
      const char* file1;
      bool in2;
      const char* file2;
    };
    // An empty file stands for the built-in Italian and leaves both language slots unused. German
    // takes the first slot and keeps English as the second. English takes the first slot alone,
    // and coming last it returns the file to the golden bytes.
    const Case cases[] = {
        {"Orbel.Language.German.txt", true, "Orbel.Language.German.txt", true, "Orbel.Language.English.txt"},
        {"", false, "", false, ""},
        {"Orbel.Language.English.txt", true, "Orbel.Language.English.txt", false, ""},
    };
    for (const Case& c : cases) {
      LanguageDialog dialog(*store);
      QVERIFY(dialog.Choose(c.file));
      // An empty string from Save means no problem was found.
      QCOMPARE(dialog.Save(), QString());
      // Reloads from disk, so the options checked are the saved ones and not the dialog's memory.
      QVERIFY(setup.Reload());
      const ConfigOptions& o = setup.profile->options;
      QCOMPARE(o.language1InUse, c.in1);
      QCOMPARE(o.language1File, GString(c.file1));
      QCOMPARE(o.language2InUse, c.in2);
      QCOMPARE(o.language2File, GString(c.file2));
      // The store is rebuilt on the reloaded profile, so the next case's dialog starts from what
      // was just saved.
      store = std::make_unique<SettingsStore>(&app, *setup.profile, nullptr);
    }
    // English again: the golden file again.
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }
};

QTEST_MAIN(LanguageDialogGuiTest)
#include "LanguageDialogGuiTest.moc"
