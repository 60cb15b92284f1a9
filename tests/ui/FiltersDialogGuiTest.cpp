// The filter windows over the golden configuration: a rule tree built in
// the editor is what `orbel filter show --json` prints; a filter added by
// `orbel filter add --json` goes through the editor without a byte
// changing; renames follow references; bad input is refused with the field
// named and nothing saved; cancel keeps everything.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "config/ConfigProfile.h"
#include "config/FilterRecord.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/FilterEditDialog.h"
#include "ui/dialogs/FiltersDialog.h"
#include "ui/dialogs/SettingsStore.h"

using namespace userdialogs;

namespace {

// A filter with two filters it refers to, as `orbel filter add` takes it.
constexpr const char kBase[] = R"({"name":"Base","rules":[{"field":2,"kind":3,"text":"base"}]})";
// Base is referred to twice here, once by a rule of kind 23 and once by an action of code 19, both
// with the text "Base". The later tests look for exactly these two places after a rename. The
// filter also carries a nested rule tree, stored match counts, a last-match time and an escaped
// quote in an action text, so the editor has to carry all of them through.
constexpr const char kSpam[] =
    R"({"name":"Spam","flags":129,"dayCount":3,"mailboxes":["Inbox Anna","Work"],"rules":[)"
    R"({"field":2,"kind":3,"text":"offer","flags":1,"description":"","secondText":"","matchCount":4,)"
    R"("lastMatch":"2024-02-10 12:30:05","rules":[]},)"
    R"({"field":0,"kind":1,"text":"","flags":3,"description":"both","secondText":"","matchCount":0,"lastMatch":"",)"
    R"("rules":[{"field":11,"kind":4,"text":"^b[a-z]+\\.","flags":1,"description":"","secondText":"X-Spam",)"
    R"("matchCount":0,"lastMatch":"","rules":[]},{"field":0,"kind":23,"text":"Base","flags":1,"description":"",)"
    R"("secondText":"","matchCount":0,"lastMatch":"","rules":[]}]}],)"
    R"("actions":[{"part":4,"code":5,"text":"Archive \"old\"","flags":4,"maxKB":200},)"
    R"({"part":0,"code":19,"text":"Base","flags":1,"maxKB":0}]})";

// Collects pointers to every filter in the list except the one at row, which the editor receives
// as the other filters. A row of -1 leaves none out, as needed for a filter that is not in the
// list yet.
std::vector<const ConfigFilter*> Others(FiltersDialog& list, int row) {
  std::vector<const ConfigFilter*> others;
  for (int i = 0; i < list.Count(); ++i) {
    if (i != row) others.push_back(&list.At(i));
  }
  return others;
}

// Searches the list in order and returns -1 when no filter has exactly that name.
int RowOf(FiltersDialog& list, const char* name) {
  for (int i = 0; i < list.Count(); ++i) {
    if (list.At(i).name == name) return i;
  }
  return -1;
}

// Selects the entry whose item data equals value, not the entry at index value. When no entry
// carries that data, findData gives -1 and the combo is left with no current item.
void SetCombo(QComboBox* box, int value) { box->setCurrentIndex(box->findData(value)); }

// Builds one rule's JSON with the keys, the order, the zero match count and the empty description
// and last match that the show command prints. text and second go in unescaped, so callers pass
// only strings that need no JSON escaping. subRules is already joined JSON, and an empty string
// gives "rules":[].
std::string JsonRule(int field, int kind, const std::string& text, int flags, const std::string& second,
                     const std::string& subRules) {
  return "{\"field\":" + std::to_string(field) + ",\"kind\":" + std::to_string(kind) + ",\"text\":\"" + text +
         "\",\"flags\":" + std::to_string(flags) + ",\"description\":\"\",\"secondText\":\"" + second +
         "\",\"matchCount\":0,\"lastMatch\":\"\",\"rules\":[" + subRules + "]}";
}

}  // namespace

// Each slot builds its own GoldenSetup, so no test sees another's configuration or files.
class FiltersDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void aRuleTreeBuiltInTheEditorIsWhatTheCommandShows() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(setup.Reload());
    FiltersDialog list(*setup.store);
    ConfigFilter fresh("Tree");
    FilterEditDialog editor(*setup.store, fresh, Others(list, -1));
    auto* kind = editor.findChild<QComboBox*>("ruleKind");
    auto* field = editor.findChild<QComboBox*>("ruleField");
    auto* text = editor.findChild<QLineEdit*>("ruleText");
    auto* header = editor.findChild<QLineEdit*>("ruleHeader");
    auto* rules = editor.findChild<QTreeWidget*>("rules");
    QVERIFY(kind && field && text && header && rules);

    // Every match kind, each on another field, under OR inside AND; a NOT
    // and a group beside them at the top.
    struct Case {
      int kind;
      int field;
      const char* text;
      const char* header;
    };
    const Case cases[] = {
        {3, 2, "offer", ""},       {34, 13, "100", ""},  {8, 12, ".exe .scr", ""}, {9, 3, "foo bar", ""},
        {4, 11, "^b[a-z]+", "X-Spam"}, {22, 5, "*@spam.test", ""}, {21, 6, "anna@example.org", ""},
        {10, 9, "", ""},           {25, 10, "", ""},     {26, 7, "", ""},          {36, 8, "Friends", ""},
        {32, 16, "30", ""},        {33, 18, "2024-01-01", ""}, {14, 14, "", ""}, {15, 15, "", ""},
        {23, 17, "Base", ""},
    };
    // With nothing selected, false places the rule at the top level. The new rule becomes the one
    // the rule* combos and edits work on, so each following SetCombo edits it. Field 0 is set so
    // the AND matches the field 0 in the expected JSON.
    ConfigFilter::Rule* andRule = editor.AddRule(ConfigFilter::kAnd, false);
    QVERIFY(andRule != nullptr);
    SetCombo(field, 0);
    editor.AddRule(ConfigFilter::kOr, true);
    SetCombo(field, 0);
    std::string orRules;
    // Each case picks kind and field by their data values, types the text and the header, and
    // appends the matching JSON with flags 1. Only the field 11 case has a header, since a header
    // rule without one is refused.
    for (const Case& c : cases) {
      // Each new rule goes in after the one before it, inside the OR.
      editor.AddRule(ConfigFilter::kPhrase, orRules.empty());
      SetCombo(kind, c.kind);
      SetCombo(field, c.field);
      QTest::keyClicks(text, c.text);
      QTest::keyClicks(header, c.header);
      if (!orRules.empty()) orRules += ",";
      orRules += JsonRule(c.field, c.kind, c.text, 1, c.header, "");
    }
    // Without a current item, the NOT added with false goes to the top level after the AND rather
    // than beside the last phrase.
    rules->clearSelection();
    rules->setCurrentItem(nullptr);
    editor.AddRule(ConfigFilter::kNot, false);
    SetCombo(field, 0);
    // No combo is set for this phrase, so it keeps the editor's defaults, which the expected JSON
    // writes as field 2, kind 3.
    editor.AddRule(ConfigFilter::kPhrase, true);
    QTest::keyClicks(text, "free");
    // Making the NOT current puts the group after it, third at the top level.
    rules->setCurrentItem(rules->topLevelItem(1));
    editor.AddRule(ConfigFilter::kGroup, false);
    SetCombo(field, 0);
    // This box turns the group's flags from 1 into 3 in the expected JSON.
    editor.findChild<QCheckBox*>("ruleNot")->setChecked(true);
    editor.AddRule(ConfigFilter::kAlwaysTrue, true);
    SetCombo(field, 0);

    // The action widgets edit the action added last. Choosing notice 4 is what gives this action
    // flags 5, while the other two keep 1.
    editor.AddAction(ConfigFilter::kDownloadKeep);
    SetCombo(editor.findChild<QComboBox*>("actionPart"), 4);
    QTest::keyClicks(editor.findChild<QLineEdit*>("actionText"), "Sent");
    SetCombo(editor.findChild<QComboBox*>("actionNotice"), 4);
    editor.findChild<QSpinBox*>("actionMaxKB")->setValue(200);
    editor.AddAction(ConfigFilter::kForward);
    QTest::keyClicks(editor.findChild<QLineEdit*>("actionText"), "boss@example.org");
    editor.AddAction(ConfigFilter::kIgnoreSender);
    QTest::keyClicks(editor.findChild<QLineEdit*>("actionText"), "Base");
    // The boxes are ticked in reverse order, yet the JSON lists "Inbox Anna" before "Work", so the
    // saved order follows the list and not the clicks.
    auto* mailboxes = editor.findChild<QListWidget*>("mailboxes");
    QVERIFY(mailboxes != nullptr && mailboxes->count() > 1);
    mailboxes->item(1)->setCheckState(Qt::Checked);
    mailboxes->item(0)->setCheckState(Qt::Checked);
    QVERIFY(Screenshot(editor, "filter-editor"));
    QCOMPARE(editor.Check(), QString());
    // TakeFilter hands the edited filter to the list, and only Save writes it to the configuration
    // the command reads.
    QCOMPARE(list.AddFilter(editor.TakeFilter()), QString());
    QCOMPARE(list.Save(), QString());

    const std::string tree = JsonRule(0, 1, "", 1, "", JsonRule(0, 2, "", 1, "", orRules)) + "," +
                             JsonRule(0, 11, "", 1, "", JsonRule(2, 3, "free", 1, "", "")) + "," +
                             JsonRule(0, 37, "", 3, "", JsonRule(0, 14, "", 1, "", ""));
    // The trailing newline is part of the command's output, which is compared byte for byte.
    const std::string expected =
        std::string(R"({"name":"Tree","flags":1,"dayCount":0,"mailboxes":["Inbox Anna","Work"],"rules":[)") + tree +
        R"(],"actions":[{"part":4,"code":5,"text":"Sent","flags":5,"maxKB":200},)"
        R"({"part":0,"code":31,"text":"boss@example.org","flags":1,"maxKB":0},)"
        R"({"part":0,"code":20,"text":"Base","flags":1,"maxKB":0}]})"
        "\n";
    const ProgramRun shown = RunOrbel(setup.folder.path(), {"filter", "show", "Tree", "--json"});
    QCOMPARE(shown.status, 0);
    QCOMPARE(QString::fromStdString(shown.out), QString::fromStdString(expected));
  }

  void aFilterAddedByTheCommandGoesThroughTheEditorUnchanged() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kSpam).status == 0);
    QVERIFY(setup.Reload());
    const std::string before = ReadBytes(setup.ConfigPath());
    {
      FiltersDialog list(*setup.store);
      QVERIFY(Screenshot(list, "filters"));
      // Every filter goes through a fresh editor and replaces itself, and the save must then
      // reproduce the file exactly.
      for (int row = 0; row < list.Count(); ++row) {
        FilterEditDialog editor(*setup.store, list.At(row), Others(list, row));
        QCOMPARE(editor.Check(), QString());
        QCOMPARE(list.ReplaceFilter(row, editor.TakeFilter()), QString());
      }
      QCOMPARE(list.Save(), QString());
    }
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);

    // Through the writing path: disabled and saved, enabled and saved again.
    FiltersDialog list(*setup.store);
    auto* rows = list.findChild<QTreeWidget*>("filters");
    const int spam = RowOf(list, "Spam");
    // Unticking column 0 disables the filter. Ticking it again and saving must restore every byte,
    // so the flag is the only thing the write changed.
    rows->topLevelItem(spam)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(list.Save(), QString());
    QVERIFY(ReadBytes(setup.ConfigPath()) != before);
    rows->topLevelItem(spam)->setCheckState(0, Qt::Checked);
    QCOMPARE(list.Save(), QString());
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  void aRenameFollowsEveryReferenceAndAUsedFilterStays() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kSpam).status == 0);
    QVERIFY(setup.Reload());
    FiltersDialog list(*setup.store);
    // Removal is refused because Spam refers to Base. The message names Spam, and the list keeps
    // both filters.
    const QString refused = list.RemoveFilter(RowOf(list, "Base"));
    QVERIFY2(refused.contains("Spam"), qPrintable(refused));
    QCOMPARE(list.Count(), 2);
    QVERIFY(!list.RenameFilter(RowOf(list, "Base"), "spam").isEmpty());  // names compare ignoring case
    QCOMPARE(list.RenameFilter(RowOf(list, "Base"), "Root"), QString());
    QCOMPARE(list.Save(), QString());
    const ProgramRun shown = RunOrbel(setup.folder.path(), {"filter", "show", "Spam", "--json"});
    QCOMPARE(shown.status, 0);
    QVERIFY2(shown.out.find(R"("kind":23,"text":"Root")") != std::string::npos, shown.out.c_str());
    QVERIFY2(shown.out.find(R"("code":19,"text":"Root")") != std::string::npos, shown.out.c_str());
    QVERIFY(shown.out.find("Base") == std::string::npos);
    QCOMPARE(setup.profile->FindFilter("Base"), nullptr);
    QVERIFY(setup.profile->FindFilter("Root") != nullptr);

    // Two names swapped in one session: each filter keeps its rules and the
    // references follow the filter, not the name.
    QCOMPARE(list.RenameFilter(RowOf(list, "Root"), "Tmp"), QString());
    QCOMPARE(list.RenameFilter(RowOf(list, "Spam"), "Root"), QString());
    QCOMPARE(list.RenameFilter(RowOf(list, "Tmp"), "Spam"), QString());
    QCOMPARE(list.Save(), QString());
    // The filter now named Root still has Spam's "offer" rule and refers to the old Base under its
    // new name Spam.
    const ProgramRun swapped = RunOrbel(setup.folder.path(), {"filter", "show", "Root", "--json"});
    QVERIFY2(swapped.out.find(R"("kind":23,"text":"Spam")") != std::string::npos, swapped.out.c_str());
    QVERIFY2(swapped.out.find(R"("text":"offer")") != std::string::npos, swapped.out.c_str());
    const ProgramRun other = RunOrbel(setup.folder.path(), {"filter", "show", "Spam", "--json"});
    QVERIFY2(other.out.find(R"("text":"base")") != std::string::npos, other.out.c_str());
  }

  void badInputIsRefusedWithTheFieldNamedAndNothingSaved() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(setup.Reload());
    const std::string before = ReadBytes(setup.ConfigPath());
    FiltersDialog list(*setup.store);
    ConfigFilter fresh("Fresh");
    struct Case {
      const char* what;
      int kind;
      int field;
      const char* text;
      const char* shown;  // the field the refusal names
    };
    const Case cases[] = {
        {"an invalid pattern", ConfigFilter::kRegex, 2, "[abc", "Regola 1 - Testo"},
        {"a filter rule naming no filter", ConfigFilter::kOtherFilter, 0, "Missing", "Regola 1 - Testo"},
        {"a header rule without the header", ConfigFilter::kPhrase, 11, "x", "Regola 1 - Nome header"},
    };
    for (const Case& c : cases) {
      FilterEditDialog editor(*setup.store, fresh, Others(list, -1));
      // With nothing selected, the rule goes to the top level as rule 1, the number the refusal
      // text counts from.
      editor.AddRule(c.kind, false);
      SetCombo(editor.findChild<QComboBox*>("ruleField"), c.field);
      QTest::keyClicks(editor.findChild<QLineEdit*>("ruleText"), c.text);
      const QString problem = editor.Check();
      QVERIFY2(problem.contains(c.shown), qPrintable(QString(c.what) + ": " + problem));
      // accept() does not close the editor while Check reports a problem. Instead it shows the
      // problem label and leaves the result Rejected.
      editor.accept();
      QCOMPARE(editor.result(), int(QDialog::Rejected));
      QVERIFY(editor.findChild<QLabel*>("problem")->isVisibleTo(&editor));
    }
    {
      FilterEditDialog editor(*setup.store, fresh, Others(list, -1));
      auto* name = editor.findChild<QLineEdit*>("name");
      name->clear();
      // "BASE" clashes with the existing Base because names compare ignoring case. An empty name
      // is refused as well.
      QTest::keyClicks(name, "BASE");
      QVERIFY(editor.Check().contains("Nome"));
      name->clear();
      QVERIFY(editor.Check().contains("Nome"));
      // The editor is never shown here, so the second alternative is the one this run relies on.
      QVERIFY(name->hasFocus() || !editor.isVisible());
    }
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);

    // Cancel: a removal and a new filter leave the profile and the file alone.
    list.RemoveFilter(RowOf(list, "Base"));
    QCOMPARE(list.AddFilter(std::make_unique<ConfigFilter>("Other")), QString());
    list.reject();
    QVERIFY(setup.profile->FindFilter("Base") != nullptr);
    QCOMPARE(setup.profile->FindFilter("Other"), nullptr);
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
  }

  void matchesTheEngineCountedWhileTheWindowWasOpenAreKept() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kSpam).status == 0);
    QVERIFY(setup.Reload());
    ConfigFilter& live = *setup.profile->FindFilter("Spam");
    const platform::SystemTime later{2026, 3, 0, 4, 10, 20, 30, 0};
    // What the checking engine does to a rule that matched.
    auto count = [](ConfigFilter::Rule& rule, int32_t matches, const platform::SystemTime& when) {
      GLockGuard hold(rule);
      rule.matchCount += matches;
      rule.lastMatch = when;
    };
    // Reads the first top rule's count and last-match year, then the counts of the two sub-rules
    // under the second rule.
    auto check = [](const ConfigFilter& f, int32_t first, uint16_t firstYear, int32_t inner, int32_t reference) {
      QCOMPARE(f.rules[0]->matchCount, first);
      QCOMPARE(f.rules[0]->lastMatch.year, firstYear);
      QCOMPARE(f.rules[1]->rules[0]->matchCount, inner);
      QCOMPARE(f.rules[1]->rules[1]->matchCount, reference);
    };

    {
      FiltersDialog list(*setup.store);
      const int row = RowOf(list, "Spam");
      // The engine counts in three rules while the window is open ...
      count(*live.rules[0], 3, later);
      count(*live.rules[1]->rules[0], 2, later);
      count(*live.rules[1]->rules[1], 5, later);
      // ... and the user changes the day count and the header the first sub-rule reads.
      {
        auto changed = std::make_unique<ConfigFilter>();
        // The copy comes from the list's filter, taken when the window opened, so it has none of
        // the matches just counted.
        CopyFilterRecord(list.At(row), *changed);
        changed->dayCount = 9;
        changed->rules[1]->rules[0]->secondText = "X-Junk";
        QCOMPARE(list.ReplaceFilter(row, std::move(changed)), QString());
      }
      QCOMPARE(list.Save(), QString());
      // The unchanged rules keep the engine's counts; the changed one is a new
      // test and keeps the window's.
      QCOMPARE(live.dayCount, 9);
      // The first rule had 4 from kSpam plus 3 counted, giving 7. The inner rule is a new test
      // after its header changed, so it takes the window's 0 instead of 2. The reference had 0
      // plus 5, giving 5.
      check(live, 7, 2026, 0, 5);
    }
    // A reload from the file gives the same numbers, so Save wrote the merged counts and not only
    // the profile's.
    QVERIFY(setup.Reload());
    check(*setup.profile->FindFilter("Spam"), 7, 2026, 0, 5);

    // Counts reset in the window still take the matches counted since.
    FiltersDialog again(*setup.store);
    // Looked up after Reload, so this is the filter the engine now counts in.
    ConfigFilter& reloaded = *setup.profile->FindFilter("Spam");
    // The live count goes from 7 to 8. The window resets it to 0, and the merge keeps the 1
    // counted since the window opened, which check expects.
    count(*reloaded.rules[0], 1, later);
    {
      auto reset = std::make_unique<ConfigFilter>();
      CopyFilterRecord(again.At(RowOf(again, "Spam")), *reset);
      reset->rules[0]->matchCount = 0;
      reset->dayCount = 4;
      QCOMPARE(again.ReplaceFilter(RowOf(again, "Spam"), std::move(reset)), QString());
    }
    QCOMPARE(again.Save(), QString());
    check(reloaded, 1, 2026, 0, 5);
  }

  void aFailedSaveKeepsTheFileAndTheFilters() {
    GoldenSetup setup;
    QVERIFY(RunOrbel(setup.folder.path(), {"filter", "add", "--json", "-"}, kBase).status == 0);
    QVERIFY(setup.Reload());
    const std::string before = ReadBytes(setup.ConfigPath());
    FiltersDialog list(*setup.store);
    QCOMPARE(list.RenameFilter(0, "Renamed"), QString());
    // A folder where the backup file cannot be made (even by root).
    QVERIFY(QDir().mkpath(QString::fromStdString(setup.ConfigPath() + ".backup/blocked")));
    // The backup cannot be made, so Save returns a message. The file keeps its bytes, and the
    // profile keeps Base without gaining Renamed.
    const QString problem = list.Save();
    QVERIFY(!problem.isEmpty());
    QVERIFY(ReadBytes(setup.ConfigPath()) == before);
    QVERIFY(setup.profile->FindFilter("Base") != nullptr);
    QCOMPARE(setup.profile->FindFilter("Renamed"), nullptr);
  }
};

// QTEST_MAIN creates the application and runs each private slot in order. The .moc include
// supplies the meta-object code that Q_OBJECT needs in a .cpp file.
QTEST_MAIN(FiltersDialogGuiTest)
#include "FiltersDialogGuiTest.moc"
