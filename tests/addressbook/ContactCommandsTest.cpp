/*
 * Exercises the contact and group command-line commands end to end against a temporary address
 * book. Run builds a CliEnvironment pointing at the fixture folder, hands it every argument after
 * the subcommand, captures standard output and error in temporary files, and returns them with the
 * status. The tests then check that output, the book's bytes, or the entries GContactList loads
 * back from path_. The cases cover a create, change and remove round trip with CSV export and
 * import, refusals that must leave the file unchanged byte for byte, a truncated book that must
 * not be rewritten, and JSON output converted to UTF-8 from the book's code page.
 */
#include "cli/ContactCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "addressbook/GContactList.h"
#include "platform/CodePage.h"
#include "tests/addressbook/AddressBookTestHelpers.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Rewinds because the command left the position at the end of what it wrote; the file is closed
// here, so each FILE can be drained only once.
std::string Drain(FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

class ContactCommands : public AddressBookFolder {
 protected:
  // args[0] is the subcommand, "contact" or "group".
  Outcome Run(const std::vector<std::string>& args) {
    CliEnvironment env;
    // folder_ is read at each call, so changing it between calls points the command at another
    // book.
    env.configFolder = folder_.c_str();
    env.configGiven = true;
    for (size_t i = 1; i < args.size(); ++i) env.args.Add(args[i].c_str());
    env.out = std::tmpfile();
    env.err = std::tmpfile();
    // Any first word other than "group" runs the contact command.
    int status = args[0] == "group" ? RunGroupCommand(env) : RunContactCommand(env);
    return {status, Drain(env.out), Drain(env.err)};
  }
  // An ASSERT inside this helper ends only the helper, not the calling test.
  void MustRun(const std::vector<std::string>& args) {
    Outcome o = Run(args);
    ASSERT_EQ(o.status, 0) << o.err;
  }
};

std::vector<std::string> FieldsOf(const GContact& entry) {
  std::vector<std::string> fields;
  // Fields come back in the enum's order, which is the order the expected vectors below use:
  // alias, name, computer, e-mail and so on.
  for (int32_t f = 0; f < GContact::kFieldCount; ++f) fields.emplace_back(entry.Get(static_cast<GContact::Field>(f)));
  return fields;
}

TEST_F(ContactCommands, WhatTheCommandsCreateReadsBack) {
  MustRun({"contact", "add", "John", "--name", "John Smith", "--computer", "PC", "--email", "john@example.org",
           "--sender", "Ufficio", "--street", "Via Roma 1", "--post-code", "00100", "--city", "Roma", "--province=RM",
           "--country", "Italia", "--phone", "06", "--mobile", "333", "--fax", "07", "--web-page", "http://x",
           "--company", "Acme; \"Ltd\"", "--category", "Lavoro", "--notes", "a\nb", "--save-folder", "Clienti"});
  MustRun({"contact", "add", "Ann", "--email", "ann@example.org"});
  MustRun({"contact", "add", "Bob"});
  // Members may be given in any case ("john") and are stored under the entry's own alias, as the
  // "John,Anna" check shows.
  MustRun({"group", "add", "Friends", "--name", "Amici", "--member", "john", "--member", "Ann"});
  MustRun({"group", "add", "All", "--member", "Friends"});
  MustRun({"group", "member", "add", "All", "Bob", "Ann"});
  // Removal matches "ann" to Ann regardless of case, so All keeps only Friends and Bob.
  MustRun({"group", "member", "remove", "All", "ann"});
  MustRun({"contact", "change", "ann", "--alias", "Anna", "--name", "Anna Lee"});
  MustRun({"group", "change", "Friends", "--category", "Personale"});
  MustRun({"contact", "remove", "Bob"});

  // After Bob's removal, four entries remain in creation order: John, Anna, Friends and All.
  GContactList list;
  ASSERT_TRUE(list.Load(path_.c_str()));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(FieldsOf(*list.At(0)),
            (std::vector<std::string>{"John", "John Smith", "PC", "john@example.org", "Ufficio", "Via Roma 1", "00100",
                                      "Roma", "RM", "Italia", "06", "333", "07", "http://x", "Acme; \"Ltd\"", "Lavoro",
                                      "a\nb", "Clienti"}));
  EXPECT_STREQ(list.At(1)->Alias(), "Anna");
  EXPECT_STREQ(list.At(1)->Get(GContact::kName), "Anna Lee");
  EXPECT_STREQ(list.At(2)->Get(GContact::kEMail), "John,Anna");  // renamed in the group too
  EXPECT_STREQ(list.At(2)->Get(GContact::kCategory), "Personale");
  EXPECT_STREQ(list.At(3)->Get(GContact::kEMail), "Friends,Bob");  // Bob removed, still listed
  EXPECT_TRUE(list.At(3)->IsGroup());

  Outcome contacts = Run({"contact", "list"});
  // The tab-separated list shows the alias, name and e-mail of contacts only; groups do not
  // appear.
  EXPECT_EQ(contacts.out, "John\tJohn Smith\tjohn@example.org\nAnna\tAnna Lee\tann@example.org\n");
  Outcome groups = Run({"group", "list", "--json"});
  EXPECT_EQ(groups.status, 0);
  // Groups carry kind 2 and their members as an array, with no e-mail key.
  EXPECT_EQ(groups.out,
            "[{\"alias\":\"Friends\",\"name\":\"Amici\",\"computer\":\"\",\"sender\":\"\",\"street\":\"\","
            "\"postCode\":\"\",\"city\":\"\",\"province\":\"\",\"country\":\"\",\"phone\":\"\",\"mobile\":\"\","
            "\"fax\":\"\",\"webPage\":\"\",\"company\":\"\",\"category\":\"Personale\",\"notes\":\"\","
            "\"saveFolder\":\"\",\"kind\":2,\"members\":[\"John\",\"Anna\"]},"
            "{\"alias\":\"All\",\"name\":\"\",\"computer\":\"\",\"sender\":\"\",\"street\":\"\",\"postCode\":\"\","
            "\"city\":\"\",\"province\":\"\",\"country\":\"\",\"phone\":\"\",\"mobile\":\"\",\"fax\":\"\","
            "\"webPage\":\"\",\"company\":\"\",\"category\":\"\",\"notes\":\"\",\"saveFolder\":\"\",\"kind\":2,"
            "\"members\":[\"Friends\",\"Bob\"]}]\n");
  Outcome json = Run({"contact", "list", "--json"});
  // A quote and a line break inside fields come out as \" and \n in the JSON.
  EXPECT_NE(json.out.find("\"company\":\"Acme; \\\"Ltd\\\"\",\"category\":\"Lavoro\",\"notes\":\"a\\nb\""),
            std::string::npos);

  // CSV out and into an empty book gives the same entries.
  std::string csv = folder_ + "book.csv";
  MustRun({"contact", "export", csv, "--comma"});
  std::string other = folder_ + "other/";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // folder_ is restored before TearDown, which removes the whole temporary folder; other lies
  // inside it.
  std::string keep = folder_;
  folder_ = other;
  Outcome imported = Run({"contact", "import", csv, "--comma"});
  folder_ = keep;
  EXPECT_EQ(imported.status, 0) << imported.err;
  GContactList copy;
  ASSERT_TRUE(copy.Load((other + "Orbel.dir").c_str()));
  ASSERT_EQ(copy.Count(), list.Count());
  // Entries must come back in the same order with every field intact, including the line break in
  // the notes and the quotes and semicolon in the company.
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(FieldsOf(*copy.At(i)), FieldsOf(*list.At(i)));
}

// Every refusal names the record and the field, and leaves the book as it was.
TEST_F(ContactCommands, RefusalsNameTheRecordAndChangeNothing) {
  MustRun({"contact", "add", "John", "--email", "john@example.org"});
  MustRun({"group", "add", "Friends", "--member", "John"});
  // Every refusal below is compared byte for byte against this copy of the book.
  const std::string before = ReadBytes(path_);

  // Status 1 marks refused content and 2 a malformed command line. Alias checks ignore case, and
  // contacts and groups share one set of aliases, so "JOHN" and "friends" both clash. The notes
  // value is one byte over the 65535-byte limit.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"contact", "add", "JOHN"}, 1, "orbel: contact 'JOHN': alias: Alias già presente.\n"},
      {{"contact", "add", "a,b"}, 1, "orbel: contact 'a,b': alias: An alias cannot contain a comma.\n"},
      {{"contact", "add", "X", "--notes", std::string(65536, 'n')}, 1,
       "orbel: contact 'X': --notes: longer than 65535 bytes\n"},
      {{"contact", "change", "Nobody", "--name", "N"}, 1, "orbel: contact 'Nobody': not found\n"},
      {{"contact", "change", "John", "--alias", "friends"}, 1,
       "orbel: contact 'John': --alias: Alias già presente.\n"},
      {{"contact", "remove", "Friends"}, 1, "orbel: contact 'Friends': is a group: use 'orbel group'\n"},
      {{"group", "add", "G", "--member", "John", "--member", "nobody"}, 1,
       "orbel: group 'G': member: 'nobody' is no contact or group\n"},
      {{"group", "member", "add", "Friends", "Friends"}, 1,
       "orbel: group 'Friends': member: Il gruppo Friends è già membro indiretto del gruppo Friends.\n"},
      {{"group", "member", "add", "Friends", "john"}, 1,
       "orbel: group 'Friends': member: Il gruppo Friends contiene già John come membro.\n"},
      {{"group", "member", "remove", "Friends", "Ann"}, 1, "orbel: group 'Friends': member: 'Ann' is no member\n"},
      {{"contact", "add"}, 2, "orbel: add needs an alias\n"},
      {{"contact", "add", "X", "--bogus", "1"}, 2, "orbel: unknown option --bogus\n"},
      {{"group", "add", "G", "--email", "x"}, 2, "orbel: unknown option --email\n"},
      {{"contact", "add", "X", "--name"}, 2, "orbel: option --name needs a value\n"},
      {{"contact", "frobnicate", "X"}, 2, "orbel: unknown action frobnicate\n"},
  };
  for (const auto& c : cases) {
    std::string trace;
    // Each argument is cut to 20 characters so that the 65536-byte notes value does not flood the
    // trace.
    for (const std::string& arg : c.args) trace += arg.substr(0, 20) + " ";
    SCOPED_TRACE(trace);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    // Only the first line of the error output is compared. If it has no line break at all, find
    // gives npos, npos + 1 wraps to 0, and the compared text is empty.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), c.message);
    EXPECT_EQ(ReadBytes(path_), before);
  }
}

TEST_F(ContactCommands, ABookThatCannotBeReadIsNeverWritten) {
  MustRun({"contact", "add", "John"});
  // Keeps only the first 50 bytes of the book, which the next command then fails to load.
  const std::string cut = ReadBytes(path_).substr(0, 50);
  WriteBytes(path_, cut);
  Outcome o = Run({"contact", "add", "Ann"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("generico; nothing changed"), std::string::npos) << o.err;
  // The failed command must not have rewritten the truncated file.
  EXPECT_EQ(ReadBytes(path_), cut);
}

// Whether bytes are well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    uint32_t cp = 0, least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The last byte of the sequence, i + more, must still lie inside text, so "Jos\xC3" fails: i
    // is 3, more is 1, and 4 is not below the size 4.
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // least rejects overlong forms; the range tests reject values past U+10FFFF and surrogates.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// One version-3 entry: alias, name, e-mail (a group's members), the other
// fields empty, then the kind.
std::string EntryBytes(const std::string& alias, const std::string& name, const std::string& email, int32_t kind) {
  // Each text is written as a 32-bit little-endian length followed by its bytes: str("Plain") is
  // 05 00 00 00 and then the five letters. The third field, computer, stays empty, and e-mail is
  // the fourth.
  auto str = [](const std::string& text) { return Le32(static_cast<int32_t>(text.size())) + text; };
  std::string bytes = str(alias) + str(name) + str("") + str(email);
  for (int f = 4; f < GContact::kFieldCount; ++f) bytes += str("");
  // Kind 0 is written for contacts and 2 for the group, matching the kind 2 that the group listing
  // reports.
  return bytes + Le32(kind);
}

// Texts of older address books are 8-bit text in the code page of the system
// that wrote them; JSON carries them as UTF-8, whatever the code page.
TEST_F(ContactCommands, JsonIsUtf8FromTheBooksCodePage) {
  struct CodePageGuard {
    // Resets the code page to 0 when the test body is left, whichever case ran last, so later
    // tests do not inherit it.
    ~CodePageGuard() { platform::SetAnsiCodePage(0); }
  } guard;
  // With the UTF-8 code page, stored bytes that already form UTF-8 pass through and other bytes
  // are read as windows-1252, so the lone byte of a cut sequence becomes a character of its own.
  // With windows-1252 set, even UTF-8 bytes are converted one by one.
  const struct {
    uint32_t codePage;
    const char* stored;
    const char* json;
  } cases[] = {
      {platform::kCodePageUtf8, "M\xFCller", "M\xC3\xBCller"},          // windows-1252 from an older book
      {platform::kCodePageUtf8, "\x80 5 K\xF6ln", "\xE2\x82\xAC 5 K\xC3\xB6ln"},
      {platform::kCodePageUtf8, "Jos\xC3\xA9", "Jos\xC3\xA9"},           // UTF-8 stays as it is
      {platform::kCodePageUtf8, "Jos\xC3", "Jos\xC3\x83"},               // cut UTF-8 is no UTF-8
      {platform::kCodePageWindows1252, "M\xFCller", "M\xC3\xBCller"},
      {platform::kCodePageWindows1252, "Jos\xC3\xA9", "Jos\xC3\x83\xC2\xA9"},
      {1251, "\xC8\xE2\xE0\xED", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Cases whose code page the system lacks are skipped rather than failed.
    if (!platform::IsCodePageInstalled(c.codePage)) continue;
    platform::SetAnsiCodePage(c.codePage);
    // The book is written by hand: a 27-character length-prefixed header text, the one-byte text
    // "3", and an entry count of 3. Then come a contact named by the stored text, a plain contact,
    // and a group whose name is the stored text and whose members are both contacts.
    WriteBytes(path_, Le32(27) + "Corvastel.Orbel.ContactList" + Le32(1) + "3" + Le32(3) +
                          EntryBytes(c.stored, c.stored, "", 0) + EntryBytes("Plain", "Plain", "p@example.org", 0) +
                          EntryBytes("Group", c.stored, std::string(c.stored) + ",Plain", 2));
    const std::string name = std::string("\"") + c.json + "\"";
    const Outcome contacts = Run({"contact", "list", "--json"});
    EXPECT_EQ(contacts.status, 0) << contacts.err;
    EXPECT_TRUE(IsUtf8(contacts.out)) << contacts.out;
    // The stored text must appear converted both as the alias and as the name of the first
    // contact.
    EXPECT_NE(contacts.out.find("{\"alias\":" + name + ",\"name\":" + name + ","), std::string::npos) << contacts.out;
    const Outcome groups = Run({"group", "list", "--json"});
    EXPECT_TRUE(IsUtf8(groups.out)) << groups.out;
    EXPECT_NE(groups.out.find("\"name\":" + name + ","), std::string::npos) << groups.out;
    // Group members are converted as well, not only the group's own fields.
    EXPECT_NE(groups.out.find("\"members\":[" + name + ",\"Plain\"]"), std::string::npos) << groups.out;
  }
}

}  // namespace
