/*
 * Tests GBabele, the table of numbered texts that translates strings of the form "#id#default". It
 * covers lookup and fallback, language files with escapes, sections, skipped lines and
 * line-numbered errors, and the rule that earlier entries win. It also covers header-only loading,
 * listing of language files, and translation of menus and dialogs through fakes of the GBabeleMenu
 * and GBabeleDialog interfaces.
 */
#include "foundation/GBabele.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/GFile.h"

namespace {

// A mkdtemp folder that, when destroyed, removes only the files written through Write and then the
// folder itself.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/orbel-babele-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    for (const auto& f : files_) std::remove(f.c_str());
    ::rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    files_.push_back(file);
    return file;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace

TEST(GBabele, TranslateUsesTableOrDefault) {
  GBabele table;
  // An empty table returns the default text that follows the second '#'.
  EXPECT_STREQ(table.Translate("#12#Ciao"), "Ciao");
  table.Add(new GBabeleItem(12, "Hello"));
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"#12#Ciao", "Hello"},
      {"# 12#Ciao", "Hello"},       // blanks before the number
      {"#+12x#Ciao", "Hello"},      // leading digits only
      {"#0#Testo", "Testo"},        // id 0: never looked up
      {"#13#Assente", "Assente"},   // not in the table
      {"Plain text", "Plain text"},
      {"#12 without second", "#12 without second"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(table.Translate(c.text), c.expected) << c.text;

  GString text("#12#Ciao");
  // TranslateInPlace returns true only when it replaced the text.
  EXPECT_TRUE(table.TranslateInPlace(text));
  EXPECT_STREQ(text, "Hello");
  GString plain("plain");
  EXPECT_FALSE(table.TranslateInPlace(plain));
}

TEST(GBabele, LoadsFileWithEscapesAndSkippedLines) {
  TempFolder dir;
  // Lines end in CRLF, in LF or in a lone CR, as in "Tre\r 501". The ';' comment line and empty
  // lines are skipped, and {crlf} and {tab} become "\n" and "\t".
  std::string path = dir.Write("Orbel.Language.Test.txt",
                               "; comment\r\n[Header]\r\n1=Testish\r\n2=About{crlf}box\r\n\r\n[Texts]\n"
                               "500=Uno{tab}Due{crlf}Tre\r 501 = spaced\n502=a=b");
  GBabele table;
  EXPECT_STREQ(table.LoadLanguageFile(path.c_str(), false), "");
  GString text;
  ASSERT_TRUE(table.Lookup(500, text));
  EXPECT_STREQ(text, "Uno\tDue\nTre");
  ASSERT_TRUE(table.Lookup(501, text));
  // Blanks before the key are dropped, but the blank after '=' stays: " 501 = spaced" gives "
  // spaced".
  EXPECT_STREQ(text, " spaced");
  ASSERT_TRUE(table.Lookup(502, text));
  // A line is split at its first '=', so the value may itself contain '='.
  EXPECT_STREQ(text, "a=b");
  // Header entry 1 gives the English name and entry 2 the about text.
  EXPECT_STREQ(table.EnglishName("x"), "Testish");
  EXPECT_STREQ(table.LocalName("x"), "Testish");  // id 3 missing: the English name
  EXPECT_STREQ(table.AboutText("x"), "About\nbox");
}

TEST(GBabele, FormatErrorsNameTheLineAndKeepEarlierEntries) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"1=a\n2=b\n3=c\n\n;x\n4=d\n[ ]\n", "Empty section in line: 7"},
      {"1=a\n[Header\n", "Missing ']' in line: 2"},
      {"1=a\n2=b\nno equals\n", "Missing '=' in line: 3"},
      {"1=a\n2=\n", "Empty item in line: 2"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    std::string path = dir.Write("bad.txt", c.text);
    GBabele table;
    EXPECT_STREQ(table.LoadLanguageFile(path.c_str(), false), c.error);
    GString text;
    // Entries read before the faulty line are kept, so id 1 is "a" in every case.
    EXPECT_TRUE(table.Lookup(1, text)) << c.error;
    EXPECT_STREQ(text, "a");
  }
  GBabele table;
  GString error = table.LoadLanguageFile((dir.Path() + "/missing.txt").c_str(), false);
  // For a file that cannot be read, the error ends with ": " and the path, and nothing is loaded.
  EXPECT_TRUE(error.EndsWith(": " + GString(dir.Path().c_str()) + "/missing.txt")) << error.Buffer();
  EXPECT_EQ(table.Count(), 0);
}

TEST(GBabele, FirstFileWinsAndDuplicatesInOneFileKeepTheFirst) {
  TempFolder dir;
  std::string first = dir.Write("first.txt", "10=uno\n10=again\n11=due\n");
  std::string second = dir.Write("second.txt", "10=one\n12=three\n");
  GBabele table;
  ASSERT_STREQ(table.LoadLanguageFile(first.c_str(), false), "");
  ASSERT_STREQ(table.LoadLanguageFile(second.c_str(), false), "");
  // The second file's 10 is not added, but its 12 is. Within the first file the later 10 is
  // stored, yet lookups find "uno".
  EXPECT_EQ(table.Count(), 4);  // both 10s of the first file, 11, and 12
  EXPECT_STREQ(table.Translate("#10#x"), "uno");
  EXPECT_STREQ(table.Translate("#12#x"), "three");
}

TEST(GBabele, HeaderOnlyStopsAtSecondSectionAndListsLanguages) {
  TempFolder dir;
  dir.Write("Orbel.Language.English.txt", "[Header]\n1=English\n3=English\n[Texts]\n100=Hello\n");
  dir.Write("Orbel.Language.Deutsch.txt", "[Header]\n1=German\n3=Deutsch\n[Texts]\n100=Hallo\n");
  dir.Write("Other.txt", "[Header]\n1=Nope\n");
  GBabele table;
  // With true, loading stops at the second section, so [Texts] entry 100 is absent, while header
  // entry 3 gives the local name.
  ASSERT_STREQ(table.LoadLanguageFile((dir.Path() + "/Orbel.Language.Deutsch.txt").c_str(), true), "");
  GString text;
  EXPECT_FALSE(table.Lookup(100, text));
  EXPECT_STREQ(table.LocalName("x"), "Deutsch");

  GPointerVector<GBabele::LanguageInfo> languages;
  // Only files named in the Orbel.Language.*.txt form are listed, so Other.txt is skipped; the
  // Deutsch file comes before the English one.
  GBabele::ListLanguages(dir.Path().c_str(), languages);
  ASSERT_EQ(languages.Count(), 2);
  EXPECT_STREQ(languages[0]->fileName, "Orbel.Language.Deutsch.txt");
  EXPECT_STREQ(languages[0]->localName, "Deutsch");
  EXPECT_STREQ(languages[0]->englishName, "German");
  EXPECT_STREQ(languages[1]->englishName, "English");
  EXPECT_STREQ(GBabele::LanguageFileName("English"), "Orbel.Language.English.txt");
}

namespace {

// Only item 0 has a submenu, which lets the translation be traced one level down.
class FakeMenu : public GBabeleMenu {
 public:
  std::vector<std::string> items;
  FakeMenu* sub = nullptr;
  int32_t ItemCount() override { return static_cast<int32_t>(items.size()); }
  GString ItemText(int32_t i) override { return GString(items[i].c_str()); }
  void SetItemText(int32_t i, const char* text) override { items[i] = text; }
  GBabeleMenu* SubMenu(int32_t i) override { return i == 0 ? sub : nullptr; }
};

// Each control is a pair of window class name and text.
class FakeDialog : public GBabeleDialog {
 public:
  std::vector<std::pair<std::string, std::string>> controls;
  int32_t ControlCount() override { return static_cast<int32_t>(controls.size()); }
  GString ControlClass(int32_t i) override { return GString(controls[i].first.c_str()); }
  GString ControlText(int32_t i) override { return GString(controls[i].second.c_str()); }
  void SetControlText(int32_t i, const char* text) override { controls[i].second = text; }
};

}  // namespace

TEST(GBabele, TranslatesDialogsAndMenus) {
  GBabele table;
  table.Add(new GBabeleItem(20, "Save & close"));
  table.Add(new GBabeleItem(21, "File"));
  FakeMenu sub;
  sub.items = {"#20#Salva e chiudi", "&Keep"};
  FakeMenu top;
  top.items = {"#21#Archivio"};
  top.sub = &sub;
  table.TranslateMenu(top);
  EXPECT_EQ(top.items[0], "File");
  // In a menu, the "&" in a translated text is doubled to "&&" so it shows as a literal ampersand
  // rather than an accelerator mark.
  EXPECT_EQ(sub.items[0], "Save && close");
  EXPECT_EQ(sub.items[1], "&Keep");  // untranslated accelerators stay

  FakeDialog dialog;
  dialog.controls = {{"Button", "#21#Archivio"}, {"STATIC", "#20#x"}, {"EDIT", "#21#Archivio"}};
  table.TranslateDialog(dialog);
  // The Button and STATIC controls are translated, and the STATIC one keeps its single "&". The
  // EDIT control's text is left as it was.
  EXPECT_EQ(dialog.controls[0].second, "File");
  EXPECT_EQ(dialog.controls[1].second, "Save & close");
  EXPECT_EQ(dialog.controls[2].second, "#21#Archivio");
}
