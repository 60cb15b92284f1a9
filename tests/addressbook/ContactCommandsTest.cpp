#include "cli/ContactCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "addressbook/GContactList.h"
#include "tests/addressbook/AddressBookTestHelpers.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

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
    env.configFolder = folder_.c_str();
    env.configGiven = true;
    for (size_t i = 1; i < args.size(); ++i) env.args.Add(args[i].c_str());
    env.out = std::tmpfile();
    env.err = std::tmpfile();
    int status = args[0] == "group" ? RunGroupCommand(env) : RunContactCommand(env);
    return {status, Drain(env.out), Drain(env.err)};
  }
  void MustRun(const std::vector<std::string>& args) {
    Outcome o = Run(args);
    ASSERT_EQ(o.status, 0) << o.err;
  }
};

std::vector<std::string> FieldsOf(const GContact& entry) {
  std::vector<std::string> fields;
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
  MustRun({"group", "add", "Friends", "--name", "Amici", "--member", "john", "--member", "Ann"});
  MustRun({"group", "add", "All", "--member", "Friends"});
  MustRun({"group", "member", "add", "All", "Bob", "Ann"});
  MustRun({"group", "member", "remove", "All", "ann"});
  MustRun({"contact", "change", "ann", "--alias", "Anna", "--name", "Anna Lee"});
  MustRun({"group", "change", "Friends", "--category", "Personale"});
  MustRun({"contact", "remove", "Bob"});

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
  EXPECT_EQ(contacts.out, "John\tJohn Smith\tjohn@example.org\nAnna\tAnna Lee\tann@example.org\n");
  Outcome groups = Run({"group", "list", "--json"});
  EXPECT_EQ(groups.status, 0);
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
  EXPECT_NE(json.out.find("\"company\":\"Acme; \\\"Ltd\\\"\",\"category\":\"Lavoro\",\"notes\":\"a\\nb\""),
            std::string::npos);

  // CSV out and into an empty book gives the same entries.
  std::string csv = folder_ + "book.csv";
  MustRun({"contact", "export", csv, "--comma"});
  std::string other = folder_ + "other/";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  std::string keep = folder_;
  folder_ = other;
  Outcome imported = Run({"contact", "import", csv, "--comma"});
  folder_ = keep;
  EXPECT_EQ(imported.status, 0) << imported.err;
  GContactList copy;
  ASSERT_TRUE(copy.Load((other + "Orbel.dir").c_str()));
  ASSERT_EQ(copy.Count(), list.Count());
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(FieldsOf(*copy.At(i)), FieldsOf(*list.At(i)));
}

// Every refusal names the record and the field, and leaves the book as it was.
TEST_F(ContactCommands, RefusalsNameTheRecordAndChangeNothing) {
  MustRun({"contact", "add", "John", "--email", "john@example.org"});
  MustRun({"group", "add", "Friends", "--member", "John"});
  const std::string before = ReadBytes(path_);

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
    for (const std::string& arg : c.args) trace += arg.substr(0, 20) + " ";
    SCOPED_TRACE(trace);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), c.message);
    EXPECT_EQ(ReadBytes(path_), before);
  }
}

TEST_F(ContactCommands, ABookThatCannotBeReadIsNeverWritten) {
  MustRun({"contact", "add", "John"});
  const std::string cut = ReadBytes(path_).substr(0, 50);
  WriteBytes(path_, cut);
  Outcome o = Run({"contact", "add", "Ann"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("generico; nothing changed"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(path_), cut);
}

}  // namespace
