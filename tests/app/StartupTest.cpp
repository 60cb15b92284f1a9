// The start-up of the orbel program applies what the configuration decides
// for the run: its logging option and its language files. The program is run
// as a user would run it; a command that fails on a missing provider shows a
// localised text ("#42100#Provider non trovato.") on its way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OrbelRunHelpers.h"
#include "config/ConfigProfile.h"

namespace {

using apptest::Outcome;
using apptest::ReadAll;
using apptest::RunProgram;
using apptest::TempFolder;
using apptest::WriteAll;

// Writes folder's Orbel.cfg with the options changed by edit.
template <typename Edit>
void WriteConfiguration(const std::string& folder, Edit edit) {
  ConfigProfile profile(folder.c_str());
  edit(profile.options);
  GString error;
  ASSERT_TRUE(profile.Save((folder + "Orbel.cfg").c_str(), error)) << error.Buffer();
}

TEST(Startup, TheLoggingOptionSwitchesTheLogUnlessTheCommandLineDid) {
  const struct {
    int32_t option;
    const char* logSwitch;  // null: none
    bool logged;
  } cases[] = {
      {1, nullptr, true},
      {0, nullptr, false},
      {0, "--log", true},
      {0, "/log", true},
      {1, "-log", true},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    WriteConfiguration(folder.path(), [&](ConfigOptions& o) { o.logOperations = c.option; });
    std::vector<std::string> args = {"--cfg", folder.path(), "provider", "list"};
    if (c.logSwitch != nullptr) args.insert(args.begin(), c.logSwitch);
    const Outcome r = RunProgram(apptest::OrbelProgram(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = folder / "Orbel.log";
    EXPECT_EQ(std::filesystem::exists(log), c.logged) << c.option << " " << (c.logSwitch ? c.logSwitch : "");
    if (c.logged) {
      EXPECT_NE(ReadAll(log).find(" - Command line: "), std::string::npos) << ReadAll(log);
    }
  }
}

// A program folder of its own, holding a copy of the program, the English
// file and the test's language files, since language files live beside the
// program.
class StartupLanguages : public testing::Test {
 protected:
  void SetUp() override {
    program_ = programFolder_ / "orbel";
    std::filesystem::copy_file(apptest::OrbelProgram(), program_);
    std::filesystem::copy_file(std::string(ORBEL_SOURCE_DIR) + "/languages/Orbel.Language.English.txt",
                               programFolder_ / "Orbel.Language.English.txt");
    WriteAll(programFolder_ / "Orbel.Language.Deutsch.txt",
             "[Header]\r\n1=German\r\n3=Deutsch\r\n\r\n[Texte]\r\n42100=Anbieter nicht gefunden.\r\n");
    WriteAll(programFolder_ / "Orbel.Language.Broken.txt", "[Header]\r\n1=Broken\r\nno equals sign here\r\n");
  }

  // Runs "orbel provider remove Nobody" on a configuration naming the files.
  Outcome RemoveMissingProvider(bool primaryInUse, const char* primary, bool secondaryInUse, const char* secondary) {
    WriteConfiguration(config_.path(), [&](ConfigOptions& o) {
      o.language1InUse = primaryInUse;
      o.language1File = primary;
      o.language2InUse = secondaryInUse;
      o.language2File = secondary;
    });
    return RunProgram(program_, {"--cfg", config_.path(), "provider", "remove", "Nobody"});
  }

  TempFolder programFolder_;
  TempFolder config_;
  std::string program_;
};

TEST_F(StartupLanguages, TheConfiguredFilesGiveTheTexts) {
  const struct {
    bool primaryInUse;
    const char* primary;
    bool secondaryInUse;
    const char* secondary;
    const char* text;     // what the failure message says
    const char* message;  // a start-up message, or null for none
  } cases[] = {
      {true, "Orbel.Language.Deutsch.txt", false, "", "Anbieter nicht gefunden.", nullptr},
      {true, "Orbel.Language.Deutsch.txt", true, "Orbel.Language.English.txt", "Anbieter nicht gefunden.", nullptr},
      // The primary wins over the secondary for the same text.
      {true, "Orbel.Language.English.txt", true, "Orbel.Language.Deutsch.txt", "Provider not found.", nullptr},
      // A missing primary: said so, and the secondary gives the texts.
      {true, "Orbel.Language.Klingon.txt", true, "Orbel.Language.Deutsch.txt", "Anbieter nicht gefunden.",
       "Orbel: Language file Orbel.Language.Klingon.txt not loaded: No such file or directory: "},
      // Nothing loads: said so, and the English file stands in.
      {true, "Orbel.Language.Klingon.txt", false, "", "Provider not found.",
       "Orbel: Language file Orbel.Language.Klingon.txt not loaded: No such file or directory: "},
      // A damaged file: its line is named; what it held before the damage stays.
      {true, "Orbel.Language.Broken.txt", true, "Orbel.Language.Deutsch.txt", "Anbieter nicht gefunden.",
       "Orbel: Language file Orbel.Language.Broken.txt not loaded: Missing '=' in line: 3\n"},
      // Named but not in use.
      {false, "Orbel.Language.Deutsch.txt", false, "", "Provider not found.", nullptr},
  };
  for (const auto& c : cases) {
    const Outcome r = RemoveMissingProvider(c.primaryInUse, c.primary, c.secondaryInUse, c.secondary);
    const std::string label = std::string(c.primary) + " / " + c.secondary;
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_NE(r.err.find(std::string("orbel provider: provider \"Nobody\": ") + c.text + "\n"), std::string::npos)
        << label << "\n" << r.err;
    if (c.message != nullptr) {
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << label << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("Language file"), std::string::npos) << label << "\n" << r.err;
    }
  }
}

TEST_F(StartupLanguages, ADamagedConfigurationEndsTheRun) {
  WriteAll(config_ / "Orbel.cfg", "damaged");
  const Outcome r = RunProgram(program_, {"--cfg", config_.path(), "provider", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Orbel: Configuration: phase 1. Error: Unknown error\n"
            "Orbel: Configuration file is not valid. Delete it and open the program again.\n");
  EXPECT_EQ(ReadAll(config_ / "Orbel.cfg"), "damaged");
}

}  // namespace
