// The shipped English language file must translate every localised text the
// program's sources contain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "foundation/GBabele.h"

namespace fs = std::filesystem;

TEST(LanguageFile, EnglishCoversEveryKeyInTheSources) {
  const fs::path root = ORBEL_SOURCE_DIR;
  GBabele english;
  // ORBEL_SOURCE_DIR is set by the build. An empty returned string means the file loaded without
  // error.
  ASSERT_STREQ(english.LoadLanguageFile((root / "languages/Orbel.Language.English.txt").c_str(), false), "");
  EXPECT_STREQ(english.EnglishName(""), "English");

  // Group 1 captures the number in a string literal that starts with "#digits#".
  const std::regex key("\"#([0-9]+)#");
  std::set<std::string> missing;
  int keys = 0;
  for (const char* folder : {"platform", "foundation", "net", "message", "protocols", "agents", "config",
                             "addressbook", "app", "cli", "ui"}) {
    // A missing folder is skipped, because recursive_directory_iterator throws on a path that does
    // not exist.
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), key), end; it != end; ++it) {
        ++keys;
        GString found;
        // A failed Lookup means no English entry. The set sorts the misses and drops repeats of
        // the same number in the same file.
        if (!english.Lookup(std::stoi((*it)[1].str()), found)) {
          missing.insert((*it)[1].str() + " (" + entry.path().filename().string() + ")");
        }
      }
    }
  }
  std::string list;
  for (const std::string& m : missing) list += "  " + m + "\n";
  EXPECT_TRUE(missing.empty()) << "keys without an English entry:\n" << list;
  // Records the number of keys scanned in the test's output as a property.
  RecordProperty("keys", keys);
}
