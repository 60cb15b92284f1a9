// orbel filter: JSON in and out, refusals, and the dry run against a stored message.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agents/GCacheFolder.h"
#include "agents/GMailboxIndex.h"
#include "cli/CliJson.h"
#include "cli/FilterCommands.h"
#include "config/ConfigProfile.h"
#include "tests/config/ConfigTestHelpers.h"
#include "tests/support/CliRun.h"

namespace {

using configtest::ReadFile;
using configtest::TempFolder;

// Each test starts from a fresh temporary folder holding a saved profile with provider "P" and the
// POP3 mailboxes "Inbox" and "Work". The JSON documents and the "test" command name these
// mailboxes, and every filter is then added through the command itself.
class FilterCommand : public testing::Test {
 protected:
  FilterCommand() {
    ConfigProfile profile(folder_.Path().c_str());
    auto* provider = new ConfigProvider();
    provider->name = "P";
    // AddProvider and AddMailbox answer with an empty string when they accept; any other text is
    // an error and fails the test here.
    EXPECT_EQ(profile.AddProvider(provider), "");
    for (const char* name : {"Inbox", "Work"}) {
      auto* mailbox = new ConfigMailbox(ConfigMailbox::kPop3, name);
      mailbox->provider = provider;
      EXPECT_EQ(profile.AddMailbox(mailbox), "");
    }
    GString error;
    // The profile must be on disk before any Run, because the command loads it from the folder and
    // the refusal tests compare the file byte for byte.
    EXPECT_TRUE(profile.Save(Config().c_str(), error)) << error.Buffer();
  }

  // Runs the filter command in the test folder with args, input as the document read for "-", and
  // json asking for JSON output; the result carries status, out and err.
  orbel::test::CliRun Run(const std::vector<std::string>& args, const std::string& input = "", bool json = false) {
    return orbel::test::RunCliCommand(folder_.Path(), &RunFilterCommand, args, input, json);
  }
  // The profile file saved by the constructor; its bytes before and after a refused command must
  // be equal.
  std::string Config() const { return folder_ / "Orbel.cfg"; }
  const std::string& Folder() const { return folder_.Path(); }

  TempFolder folder_;
};

// A full filter written exactly as "show" prints it in JSON, member order included, so output can
// be compared as one string. It carries a nested rule list, an escaped quote, an escaped
// backslash, and a rule of kind 23 naming "Base".
constexpr const char kDocument[] =
    R"({"name":"Spam","flags":129,"dayCount":3,"mailboxes":["Inbox","Work"],"rules":[)"
    R"({"field":2,"kind":3,"text":"offer","flags":1,"description":"","secondText":"","matchCount":4,)"
    R"("lastMatch":"2024-02-10 12:30:05","rules":[]},)"
    R"({"field":0,"kind":1,"text":"","flags":3,"description":"both","secondText":"","matchCount":0,"lastMatch":"",)"
    R"("rules":[{"field":11,"kind":4,"text":"^b[a-z]+\\.","flags":1,"description":"","secondText":"X-Spam",)"
    R"("matchCount":0,"lastMatch":"","rules":[]},{"field":0,"kind":23,"text":"Base","flags":1,"description":"",)"
    R"("secondText":"","matchCount":0,"lastMatch":"","rules":[]}]}],)"
    R"("actions":[{"part":4,"code":5,"text":"Archive \"old\"","flags":4,"maxKB":200},)"
    R"({"part":0,"code":19,"text":"Spam","flags":1,"maxKB":0}]})";

TEST_F(FilterCommand, AFilterGoesOutInTheFormItComesIn) {
  // "Base" goes in first because kDocument refers to it by name, and a document naming a missing
  // filter is refused.
  ASSERT_EQ(Run({"add", "-"}, R"({"name":"Base"})").status, 0);
  const auto added = Run({"add", "-"}, kDocument, true);
  ASSERT_EQ(added.status, 0) << added.err;
  // Asked for as "spam" and found as "Spam": filter names are looked up ignoring case.
  const auto shown = Run({"show", "spam"}, "", true);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, std::string(kDocument) + "\n");
  // Its own output, renamed, makes an equal filter.
  std::string copy = shown.out;
  // The first "\"Spam\"" is the name member, since name leads the object; 6 is that quoted word's
  // length, and the later action text "Spam" stays as it is.
  copy.replace(copy.find("\"Spam\""), 6, "\"Copy\"");
  ASSERT_EQ(Run({"add", "-"}, copy, true).status, 0);
  std::string again = Run({"show", "Copy"}, "", true).out;
  again.replace(again.find("\"Copy\""), 6, "\"Spam\"");
  // Renaming back and comparing whole strings proves the copy kept every other member, counts and
  // last match time included.
  EXPECT_EQ(again, shown.out);
  const auto list = Run({"list"});
  // One line per filter in the order added: name, state, then the counts of top-level rules and
  // actions, separated by tabs. Flags 129 read as enabled with later filters tried too.
  EXPECT_EQ(list.out, "Base\tenabled\t0 rules\t0 actions\n"
                      "Spam\tenabled, later filters are tried too\t2 rules\t2 actions\n"
                      "Copy\tenabled, later filters are tried too\t2 rules\t2 actions\n");
  const auto text = Run({"show", "Spam"});
  // The text form prints the stored count and time after a rule, and indents a nested rule two
  // spaces deeper, with the header name from secondText after "(header):".
  EXPECT_NE(text.out.find("    Oggetto La frase contenuta \"offer\"  [4 matches, last 2024-02-10 12:30:05]\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("      Dettagli (header): X-Spam Espressione regolare \"^b[a-z]+\\.\"\n"), std::string::npos)
      << text.out;
}

TEST_F(FilterCommand, ABadDocumentIsRefusedWholeNamingTheField) {
  ASSERT_EQ(Run({"add", "-"}, R"({"name":"Other"})").status, 0);
  // Snapshot of the profile taken after the one accepted add; every refused case below must leave
  // exactly these bytes.
  const std::string before = ReadFile(Config());
  // Each document fails on one member, and the expected text is a piece of the error, whose path
  // names that member with dots and indices. "other" clashes with "Other" because names compare
  // ignoring case.
  const struct {
    std::string document;
    std::string error;
  } cases[] = {
      {"[1]", "an object was expected"},
      {R"({"name":"A",})", "the document is not JSON: line 1, column 13"},
      {R"({"name":"A","name":"B"})", "a member name appears twice"},
      {R"({"flags":1})", "name: the field is missing"},
      {R"({"name":""})", "name: a filter needs a name"},
      {R"({"name":"other"})", "name: a filter of that name exists already"},
      {R"({"name":"A","colour":1})", "colour: unknown field"},
      {R"({"name":"A","flags":1.5})", "flags: a whole number was expected"},
      {R"({"name":"A","dayCount":-1})", "dayCount: out of range"},
      {R"({"name":"A","mailboxes":["Inbox","Nowhere"]})", "mailboxes[1]: no such mailbox"},
      {R"({"name":"A","rules":[{"field":2}]})", "rules[0].kind: the field is missing"},
      {R"({"name":"A","rules":[{"kind":7}]})", "rules[0].kind: not an operator or a match kind"},
      {R"({"name":"A","rules":[{"kind":3,"field":19}]})", "rules[0].field: out of range"},
      {R"({"name":"A","rules":[{"kind":1,"rules":[{"kind":4,"text":"a\\"}]}]})",
       "rules[0].rules[0].text: invalid pattern: the pattern ends right after"},
      {R"({"name":"A","rules":[{"kind":3,"rules":[{"kind":14}]}]})", "rules[0].rules: only rules of kind"},
      {R"({"name":"A","rules":[{"kind":23,"text":"Missing"}]})", "rules[0].text: no filter is named \"Missing\""},
      {R"({"name":"A","rules":[{"kind":3,"field":11}]})", "rules[0].secondText: the name of the header is missing"},
      {R"({"name":"A","rules":[{"kind":3,"lastMatch":"yesterday"}]})", "rules[0].lastMatch: a time"},
      {R"({"name":"A","actions":[{"code":3}]})", "actions[0].code: not an action"},
      {R"({"name":"A","actions":[{"code":12,"part":2}]})", "actions[0].part: not a part"},
      {R"({"name":"A","actions":[{"code":17,"text":"Missing"}]})", "actions[0].text: no filter is named"},
      {R"({"name":"A","actions":[{"code":28,"text":"Purple"}]})", "actions[0].text: no label is named"},
      {"{\"name\":\"A\",\"rules\":[{\"kind\":3,\"text\":\"" + std::string(70000, 'x') + "\"}]}",
       "rules[0].text: the text is too long"},
      {std::string(100000, '['), "the document nests too deeply"},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are traced, as two documents run to tens of thousands of bytes.
    SCOPED_TRACE(c.document.substr(0, 60));
    const auto run = Run({"add", "-"}, c.document, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // A refused document changes nothing on disk, not even the parts of it that were valid.
    EXPECT_EQ(ReadFile(Config()), before);
  }
  // Rules that would lead back to their own filter through another.
  ConfigProfile profile(Folder().c_str());
  // The circle is built through the profile directly. "Other" gets a rule naming "Loop", a filter
  // that does not exist yet, so adding "Loop" with a rule naming "Other" would close Other, Loop,
  // Other.
  ASSERT_TRUE(profile.Load(Config().c_str()));
  auto* rule = new ConfigFilter::Rule();
  rule->kind = ConfigFilter::kOtherFilter;
  rule->text = "Loop";
  profile.FindFilter("Other")->rules.Add(rule);
  GString error;
  ASSERT_TRUE(profile.Save(Config().c_str(), error));
  // The baseline is the file as saved with the dangling reference, so the check below sees only
  // what the refused add would write.
  const std::string saved = ReadFile(Config());
  const auto loop = Run({"add", "-"}, R"({"name":"Loop","rules":[{"kind":23,"text":"Other"}]})", true);
  EXPECT_EQ(loop.status, 1);
  EXPECT_NE(loop.err.find("in a circle"), std::string::npos) << loop.err;
  EXPECT_EQ(ReadFile(Config()), saved);
}

TEST_F(FilterCommand, EnableDisableAndRemove) {
  ASSERT_EQ(Run({"add", "-"}, R"({"name":"Target"})").status, 0);
  // "User" names "target" in lower case; the reference, "disable TARGET" and "enable target" all
  // find "Target" ignoring case.
  ASSERT_EQ(Run({"add", "-"}, R"({"name":"User","rules":[{"kind":23,"text":"target"}]})").status, 0);
  ASSERT_EQ(Run({"disable", "TARGET"}).status, 0);
  EXPECT_EQ(Run({"list"}).out, "Target\tdisabled\t0 rules\t0 actions\nUser\tenabled\t1 rules\t0 actions\n");
  ASSERT_EQ(Run({"enable", "target"}).status, 0);
  // A filter that another one refers to cannot be removed; the error names the referring filter,
  // and once "User" is gone the removal succeeds.
  const auto refused = Run({"remove", "Target"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is used by filter \"User\""), std::string::npos) << refused.err;
  EXPECT_EQ(Run({"remove", "User"}).status, 0);
  EXPECT_EQ(Run({"remove", "Target"}).status, 0);
  EXPECT_EQ(Run({"list"}).out, "");
  // Status 1 is a refusal, such as a missing filter; 2 is bad usage, such as a missing argument,
  // an unknown verb or an unknown option; 0 is help.
  EXPECT_EQ(Run({"remove", "Target"}).status, 1);
  EXPECT_EQ(Run({"show"}).status, 2);
  EXPECT_EQ(Run({"frobnicate", "x"}).status, 2);
  EXPECT_EQ(Run({"list", "--verbose"}).status, 2);
  EXPECT_EQ(Run({"--help"}).status, 0);
}

TEST_F(FilterCommand, TestSaysWhichFiltersMatchAStoredMessageAndChangesNothing) {
  // The cache folder of the POP3 mailbox "Inbox"; the message file and the index file names are
  // appended to it directly.
  const std::string cache = GCacheFolder::FolderFor(Folder().c_str(), ConfigMailbox::kPop3, "Inbox").Buffer();
  std::filesystem::create_directories(cache);
  // A multipart message whose plain-text part holds "pills" and whose second part names the
  // attachment "run.exe".
  configtest::WriteFile(cache + "1.eml",
                        "From: Mario <mario@example.org>\r\nSubject: Special offer\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                        "Content-Type: text/plain\r\n\r\nCheap pills here\r\n--b\r\n"
                        "Content-Type: application/octet-stream; name=\"run.exe\"\r\n\r\nMZ\r\n--b--\r\n");
  // Two index entries: "u1", whose whole message is cached in 1.eml, and "u2", known only from the
  // index and with no cached file.
  GMailboxIndex index;
  auto cached = std::make_unique<GInternetMessage>();
  cached->uid = "u1";
  cached->subject.Set("us-ascii", "Special offer");
  cached->state.cacheFile = "1.eml";
  cached->state.cacheLevel = GMailboxIndex::kLevelComplete;
  index.Add(std::move(cached));
  auto listed = std::make_unique<GInternetMessage>();
  listed->uid = "u2";
  listed->subject.Set("us-ascii", "Hello");
  index.Add(std::move(listed));
  ASSERT_FALSE(index.Write((cache + "Folder.idx").c_str(), true).IsError());

  // "Off" has flags 0 and shows as disabled, and "Elsewhere" is for "Work" only. "Pills" carries
  // flags 129, so later filters are still tried after it matches. The rest are enabled and, as
  // "Exe" shows, stop the list when they match.
  const char* filters[] = {
      R"({"name":"Off","flags":0,"mailboxes":["Inbox"],"rules":[{"kind":14}]})",
      R"({"name":"Elsewhere","mailboxes":["Work"],"rules":[{"kind":14}]})",
      R"({"name":"Pills","flags":129,"mailboxes":["Inbox"],"rules":[{"kind":1,"rules":[)"
      R"({"field":2,"kind":3,"text":"offer"},{"field":3,"kind":8,"text":"pills viagra"}]}]})",
      R"({"name":"Exe","mailboxes":["Inbox"],"rules":[{"field":12,"kind":22,"text":"*.exe"}]})",
      R"({"name":"Late","mailboxes":["Inbox"],"rules":[{"kind":14}]})",
      R"({"name":"Crafted","mailboxes":["Inbox"],"rules":[{"field":2,"kind":4,"text":"a$b"}]})",
  };
  // Order matters: the list stops at the first match of a filter without the go-on flag.
  for (const char* f : filters) ASSERT_EQ(Run({"add", "-"}, f).status, 0) << f;
  const std::string before = ReadFile(Config());

  const auto run = Run({"test", "Inbox", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // "Late" and "Crafted" are still evaluated and reported, but marked not tried, because "Exe"
  // matched before them and lets no later filter run. "decided by" names the path to the rule that
  // settled each result.
  EXPECT_EQ(run.out,
            "Message 1 of \"Inbox\": Special offer\n"
            "Filters tried on the cached message:\n"
            "  \"Off\": disabled\n"
            "  \"Elsewhere\": not for this mailbox\n"
            "  \"Pills\": matches (1)\n"
            "      decided by: AND > Testo Una delle parole \"pills viagra\"\n"
            "  \"Exe\": matches (1)\n"
            "      decided by: Nome allegato Frase con wildcard (? e *) \"*.exe\"\n"
            "  \"Late\": matches (1); not tried: \"Exe\" matched before it\n"
            "      decided by: Sempre VERO\n"
            "  \"Crafted\": no match (0); not tried: \"Exe\" matched before it\n"
            "      decided by: Oggetto Espressione regolare \"a$b\"\n");
  // Only the index entry: the body is still needed.
  const auto second = Run({"test", "Inbox", "u2"}, "", true);
  // For "u2" only the subject "Hello" is known. The AND of "Pills" fails on its subject rule
  // without the body, giving 0, while "Exe" needs the attachment names and so answers 4, needs the
  // body.
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(R"({"name":"Pills","applies":true,"tried":true,"result":0,"meaning":"no match")"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find(R"j("source":"the index entry (headers and body are not cached)")j"), std::string::npos);
  EXPECT_NE(second.out.find(R"({"name":"Exe","applies":true,"tried":true,"result":4,"meaning":"needs the body")"),
            std::string::npos)
      << second.out;
  // The test command neither counts matches nor saves the profile.
  EXPECT_EQ(ReadFile(Config()), before);  // no match was counted, nothing saved
  // There is no ninth message and no mailbox "Nowhere": both are refusals with status 1.
  EXPECT_EQ(Run({"test", "Inbox", "9"}).status, 1);
  EXPECT_EQ(Run({"test", "Nowhere", "1"}).status, 1);
}

TEST(CliJsonReader, IsStrict) {
  // The reader refuses trailing commas, leading zeros, text after the value, raw control
  // characters, cut or surrogate-encoding UTF-8, lone surrogate escapes, unknown escapes and empty
  // input. It accepts nesting of 200 levels and refuses 300.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":[1,-2,3.5e1,true,false,null,"x\u00e9\ud83d\ude00\n"]})", true},
      {" [ ] ", true},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"01", false},
      {"[1] x", false},
      {"\"a\tb\"", false},        // a raw control character
      {"\"\xC3\"", false},        // cut UTF-8
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"\"\xFF\x8C\x93\"", false},  // bytes that never lead a sequence
      {"\"\xF5\x80\x80\x80\"", false},
      {R"("\ud800")", false},
      {R"("\x")", false},
      {"", false},
      {std::string(300, '[') + std::string(300, ']'), false},
      {std::string(200, '[') + std::string(200, ']'), true},
  };
  for (const auto& c : cases) {
    CliJsonValue value;
    std::string error;
    EXPECT_EQ(CliParseJson(c.text, value, error), c.ok) << c.text.substr(0, 40) << " " << error;
  }
  CliJsonValue value;
  std::string error;
  ASSERT_TRUE(CliParseJson(R"({"s":"x\u00e9\ud83d\ude00","n":-12})", value, error));
  EXPECT_EQ(value.Get("s")->text, "x\xC3\xA9\xF0\x9F\x98\x80");
  // A number without fraction or exponent is marked integral, with its value in integer.
  EXPECT_TRUE(value.Get("n")->integral);
  EXPECT_EQ(value.Get("n")->integer, -12);
  // Get on an absent member gives nullptr.
  EXPECT_EQ(value.Get("t"), nullptr);
}

}  // namespace
