// What the start-up makes of its command line: the configuration folder
// switches, the same-folder rule, and what each argument asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Application.h"
#include "app/ConfigFolder.h"
#include "tests/support/TestFiles.h"

namespace {

using orbel::test::TempFolder;
using orbel::test::WriteAll;

// Copies each entry of the GStringVector into a std::vector, so EXPECT_EQ can compare what remains
// against a list literal and print both sides when they differ.
std::vector<std::string> Words(const GStringVector& v) {
  std::vector<std::string> words;
  for (int32_t i = 0; i < v.Count(); ++i) words.emplace_back(v.At(i));
  return words;
}

// Each case gives the arguments, whether a folder was taken, the folder expected (a missing
// trailing slash is added, so "/data" becomes "/data/"), and the arguments that must remain once
// every switch and its folder are removed.
TEST(ConfigFolderSwitch, TakesTheFolderAndLeavesTheRest) {
  const struct {
    std::vector<std::string> args;
    bool given;
    const char* folder;
    std::vector<std::string> left;
  } cases[] = {
      {{"/cfg", "/data"}, true, "/data/", {}},
      {{"-CFG", "/data/", "mailto:x"}, true, "/data/", {"mailto:x"}},
      {{"mailto:x", "--cfg", "/data"}, true, "/data/", {"mailto:x"}},
      {{"--cfg=/data"}, true, "/data/", {}},
      // Last with nothing after it: simply removed.
      {{"mailto:x", "/cfg"}, false, "", {"mailto:x"}},
      // The first folder counts; every switch goes.
      {{"/cfg", "/one", "-cfg", "/two", "x"}, true, "/one/", {"x"}},
      {{"/cfgx", "cfg"}, false, "", {"/cfgx", "cfg"}},
  };
  // The first argument goes into each failure message, to tell which case failed.
  for (const auto& c : cases) {
    GStringVector args;
    for (const std::string& a : c.args) args.Add(a.c_str());
    GString folder;
    EXPECT_EQ(TakeConfigFolderSwitch(args, folder), c.given) << c.args[0];
    EXPECT_EQ(std::string(folder.Buffer()), c.folder) << c.args[0];
    EXPECT_EQ(Words(args), c.left) << c.args[0];
  }
}

// ConfigurationElsewhere reports true, with its message, only when no switch was given, the two
// folders differ, and "Orbel.cfg" exists in the working folder but not beside the program.
TEST(ConfigFolderSwitch, AConfigurationOnlyInTheWorkingFolderNeedsTheSwitch) {
  TempFolder program, current;
  GString message;
  // Nothing in either folder: the program folder's (new) configuration.
  EXPECT_FALSE(ConfigurationElsewhere(false, current.path().c_str(), program.path().c_str(), message));
  WriteAll(current / "Orbel.cfg", "x");
  EXPECT_TRUE(ConfigurationElsewhere(false, current.path().c_str(), program.path().c_str(), message));
  EXPECT_EQ(std::string(message.Buffer()),
            "The program and the configuration file \"Orbel.cfg\" must be in the same folder or use /cfg option.");
  // The switch, the same folder, or a configuration beside the program.
  EXPECT_FALSE(ConfigurationElsewhere(true, current.path().c_str(), program.path().c_str(), message));
  EXPECT_FALSE(ConfigurationElsewhere(false, current.path().c_str(), current.path().c_str(), message));
  WriteAll(program / "Orbel.cfg", "x");
  EXPECT_FALSE(ConfigurationElsewhere(false, current.path().c_str(), program.path().c_str(), message));
}

// The scheme is matched regardless of case, the address and values are percent-decoded, parameters
// keep their order, and a name with no "=" such as "cc" is still kept as a parameter.
TEST(CommandArguments, MailtoGivesTheAddressAndDecodedParameters) {
  MailtoLink link;
  ASSERT_TRUE(ParseMailto("MAILTO:a%40example.org,b@example.org?subject=Hello%20there&body=x%3Dy&cc", link));
  EXPECT_EQ(std::string(link.address.Buffer()), "a@example.org,b@example.org");
  ASSERT_EQ(link.parameters.size(), 3u);
  EXPECT_EQ(std::string(link.parameters[0].first.Buffer()), "subject");
  EXPECT_EQ(std::string(link.parameters[0].second.Buffer()), "Hello there");
  EXPECT_EQ(std::string(link.parameters[1].second.Buffer()), "x=y");
  EXPECT_EQ(std::string(link.parameters[2].first.Buffer()), "cc");
  // A bad escape stays as written.
  ASSERT_TRUE(ParseMailto("mailto:x@example.org?subject=100%&z=%4", link));
  EXPECT_EQ(std::string(link.parameters[0].second.Buffer()), "100%");
  EXPECT_EQ(std::string(link.parameters[1].second.Buffer()), "%4");
  // Any scheme other than mailto is refused.
  EXPECT_FALSE(ParseMailto("news:comp.lang.c", link));
}

// CommandArgumentAction returns the log line for one argument; news, nntp and snews links are
// matched regardless of case, and a path is taken as a file only because it exists here.
TEST(CommandArguments, EachKindIsToldApart) {
  TempFolder folder;
  const std::string file = folder / "message.eml";
  WriteAll(file, "x");
  const struct {
    std::string argument;
    std::string action;
  } cases[] = {
      {"mailto:x@example.org?subject=Hi", "Command: new message to x@example.org, subject=Hi (no window in this run)"},
      {"news:comp.lang.c", "Command: open newsgroup or article news:comp.lang.c (no window in this run)"},
      {"NNTP://host/group", "Command: open newsgroup or article NNTP://host/group (no window in this run)"},
      {"snews:<id@host>", "Command: open newsgroup or article snews:<id@host> (no window in this run)"},
      {"http://example.org/", "URL not supported: http://example.org/"},
      {file, "Command: open file " + file + " (no window in this run)"},
      // A decoded line break cannot start a new log line.
      {"mailto:x@example.org?subject=a%0D%0Ab", "Command: new message to x@example.org, subject=a??b (no window in "
                                               "this run)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(CommandArgumentAction(c.argument.c_str()).Buffer()), c.action) << c.argument;
  }
}

// Relative paths are joined to the caller's folder; absolute paths and links pass unchanged, in
// their original order.
TEST(CommandArguments, RelativeFilesAreHandedOverFromTheCallersFolder) {
  GStringVector args;
  for (const char* a : {"mailto:x@example.org", "notes.eml", "/abs/file.eml", "sub/dir.eml"}) args.Add(a);
  EXPECT_EQ(ArgumentsForHandOver(args, "/home/user"),
            (std::vector<std::string>{"mailto:x@example.org", "/home/user/notes.eml", "/abs/file.eml",
                                      "/home/user/sub/dir.eml"}));
}

}  // namespace
