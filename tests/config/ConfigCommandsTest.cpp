/*
 * Drives the provider, sender and mailbox subcommands end to end, then loads the configuration
 * file they leave behind to check what was stored. The Commands helper ties every run in one test
 * to a single temporary folder, so each call sees the file the previous call saved, while separate
 * tests never share a file. Input given to a run becomes its standard input, and password options
 * read their lines from it in the order they appear on the command line. Tests that expect a
 * refusal take a byte copy of the file first and compare afterwards, showing that a failing
 * command saves nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/ConfigCommands.h"
#include "config/ConfigProfile.h"
#include "tests/config/ConfigTestHelpers.h"
#include "tests/support/CliRun.h"

namespace {

using configtest::ReadFile;
using configtest::TempFolder;
using orbel::test::Drain;

// One run of a subcommand with its own standard streams.
using Outcome = orbel::test::CliRun;

// Runs subcommands against one temporary folder. Because the folder lives as long as the object, a
// sequence of calls builds on the same configuration file; each test makes its own instance.
class Commands {
 public:
  Commands() = default;

  // Copies the braced literal list into a vector and forwards it, so literal argument lists and
  // vectors built at run time, such as those the loops extend with a bad value, take the same
  // path. input is the run's standard input; json asks for JSON output, as the listings use.
  Outcome operator()(CliCommandFunction command, std::initializer_list<const char*> args, const std::string& input = "",
                 bool json = false) {
    return (*this)(command, std::vector<std::string>(args.begin(), args.end()), input, json);
  }
  Outcome operator()(CliCommandFunction command, const std::vector<std::string>& args, const std::string& input = "",
                     bool json = false) {
    // The command is given the folder path and finds the configuration file there; status, out and
    // err come back in the Outcome.
    return orbel::test::RunCliCommand(folder_.Path(), command, args, input, json);
  }

  // The configuration as the program would load it.
  bool Load(ConfigProfile& profile) { return profile.Load((folder_ / "Orbel.cfg").c_str()); }
  // The same file name Load reads; tests compare its raw bytes before and after runs that must not
  // save.
  std::string Path() const { return folder_ / "Orbel.cfg"; }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  // Owned for the object's whole life, so every run and every Load in one test address the same
  // folder.
  TempFolder folder_;
};

// The do/while(0) wrapper makes the macro a single statement, the run expression is evaluated
// once, and a nonzero status prints the run's standard error.
#define EXPECT_RUN_OK(run)                     \
  do {                                         \
    const Outcome r_ = (run);                      \
    EXPECT_EQ(r_.status, 0) << r_.err;         \
  } while (0)

// JSON strings: plain runs as they are, the escapes JSON requires, and
// other control bytes as \u escapes.
TEST(CliJson, StringsAreEscaped) {
  const struct {
    const char* text;
    const char* json;
  } rows[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\tb\r\nc", "\"a\\tb\\r\\nc\""},
      {"\x01x\x1f", "\"\\u0001x\\u001f\""},
      {"perch\xc3\xa9", "\"perch\xc3\xa9\""},
  };
  // Each row writes into a fresh temporary file, which Drain reads back whole, so nothing from one
  // row reaches the next.
  for (const auto& row : rows) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CliWriteJsonString(out, row.text);
    EXPECT_EQ(Drain(out), row.json) << row.text;
    std::fclose(out);
  }
}

// Builds one provider, one sender and nine mailboxes covering every kind, reloads the file and
// checks each stored field; it also checks that saving the loaded profile reproduces the bytes and
// that the JSON listings hide passwords.
TEST(ConfigCommands, EverythingTheCommandCreatesRoundTrips) {
  Commands orbel;
  // Three password options read three lines from input in option order: the POP3 line first, then
  // IMAP, then SMTP.
  EXPECT_RUN_OK(orbel(&RunProviderCommand,
                      {"add", "Acme", "--pop3-host", "pop.acme.test", "--pop3-port", "995", "--pop3-ssl",
                       "--pop3-user", "anna", "--pop3-password", "--imap-host", "imap.acme.test", "--imap-port",
                       "993", "--imap-ssl", "--imap-user", "anna", "--imap-password", "--smtp-host",
                       "smtp.acme.test", "--smtp-auth", "--smtp-user", "anna@acme.test", "--smtp-password",
                       "--nntp-host", "news.acme.test", "--nntp-max-connections", "4", "--nntp-disable",
                       "--main-mail", "--main-news"},
                      "pop pw\nimap pw\nsmtp pw\n"));
  EXPECT_RUN_OK(orbel(&RunSenderCommand,
                      {"add", "Anna", "--name", "Anna Rossi", "--email", "anna@acme.test", "--signature", "-- Anna",
                       "--auto-signature", "--provider", "ACME", "--default-mail"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand,
                      {"add", "pop3", "Inbox", "--provider", "acme", "--account", "anna", "--password", "--interval",
                       "5", "--check-mode", "preview", "--apply-filters", "--delete-from-server", "--download-limit",
                       "100", "--tab", "Mail", "--sender", "anna", "--save-copy-in", "Sent"},
                      "box pw\n"));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "imap", "Work", "--provider", "Acme", "--server-mailbox", "Inbox",
                                           "--cache-disk", "20", "--cache-memory", "20", "--cache-capacity", "-1"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "nntp", "comp.lang.c", "--provider", "Acme", "--tab", "News",
                                           "--no-main-news-provider", "--check-mode", "full"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "rss", "Feed", "--url", "https://feed.test/rss", "--interval", "60"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "folder", "Sent", "--as-sent"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "folder", "Drafts", "--as-drafts", "--cache-disk", "10"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "dbx", "Old", "--path", "/home/anna/Inbox.dbx", "--inactive"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "mbox", "Archive", "--path", "/home/anna/mbox"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "view", "Unread"}));

  ConfigProfile p(orbel.Folder().c_str());
  ASSERT_TRUE(p.Load(orbel.Path().c_str()));
  const ConfigProvider& acme = *p.FindProvider("Acme");
  EXPECT_STREQ(acme.Get(ConfigProvider::kPop3).password, "pop pw");
  EXPECT_STREQ(acme.Get(ConfigProvider::kImap4).password, "imap pw");
  EXPECT_STREQ(acme.Get(ConfigProvider::kSmtp).password, "smtp pw");
  EXPECT_TRUE(acme.Get(ConfigProvider::kPop3).UseSsl());
  EXPECT_EQ(acme.Get(ConfigProvider::kImap4).port, 993);
  // No SMTP port was passed, so this is the default the command fills in.
  EXPECT_EQ(acme.Get(ConfigProvider::kSmtp).port, 25);
  EXPECT_TRUE(acme.Get(ConfigProvider::kSmtp).authRequired);
  EXPECT_FALSE(acme.Get(ConfigProvider::kNntp).enabled);
  EXPECT_EQ(acme.Get(ConfigProvider::kNntp).maxConnections, 4);
  EXPECT_EQ(p.mainMailProvider, &acme);
  EXPECT_EQ(p.mainNewsProvider, &acme);

  const ConfigSignature& anna = *p.FindSender("Anna");
  EXPECT_STREQ(anna.provider, "Acme");
  EXPECT_TRUE(anna.autoSignature);
  EXPECT_EQ(p.defaultMailSender, &anna);

  // Nine mailbox adds above, nine records: none was merged or dropped.
  ASSERT_EQ(p.mailboxes.Count(), 9);
  const ConfigMailbox& inbox = *p.FindMailbox("Inbox");
  EXPECT_STREQ(inbox.password, "box pw");
  EXPECT_EQ(inbox.checkInterval, 300);
  EXPECT_EQ(inbox.downloadLimit, 100 * 1024);
  EXPECT_EQ(ConfigMailbox::CheckMode(inbox.syncOptions), ConfigMailbox::kSyncPreview);
  EXPECT_EQ(inbox.filterOptions & ConfigMailbox::kFilterApply, ConfigMailbox::kFilterApply);
  EXPECT_TRUE(inbox.deleteFromServer);
  EXPECT_STREQ(p.TabOf(inbox)->name, "Mail");
  EXPECT_STREQ(inbox.sender, "Anna");
  EXPECT_STREQ(inbox.saveCopyIn, "Sent");
  EXPECT_EQ(p.FindMailbox("Work")->cacheCapacity, -1);
  EXPECT_STREQ(p.FindMailbox("comp.lang.c")->account, "comp.lang.c");
  EXPECT_EQ(p.FindMailbox("comp.lang.c")->flags, ConfigMailbox::kFlagNoMainNewsProvider);
  EXPECT_STREQ(p.FindMailbox("Feed")->uri, "https://feed.test/rss");
  EXPECT_TRUE(p.FindMailbox("Feed")->manualCheck);
  EXPECT_EQ(p.sentFolder, p.FindMailbox("Sent"));
  EXPECT_EQ(p.draftsFolder, p.FindMailbox("Drafts"));
  EXPECT_EQ(p.FindMailbox("Drafts")->cacheDiskLevel, 10);
  EXPECT_FALSE(p.FindMailbox("Old")->active);
  EXPECT_EQ(p.FindMailbox("Unread")->viewOption2, 3);

  // Saving what was loaded changes nothing.
  const std::string saved = ReadFile(orbel.Path());
  // Byte-for-byte equality after a load and save shows the command and the profile write the same
  // layout.
  GString error;
  ASSERT_TRUE(p.Save(orbel.Path().c_str(), error));
  EXPECT_EQ(ReadFile(orbel.Path()), saved);

  // The listings show what a script needs, and never a password.
  const Outcome providers = orbel(&RunProviderCommand, {"list"}, "", true);
  EXPECT_EQ(providers.status, 0);
  EXPECT_NE(providers.out.find("\"pop3\":{\"enabled\":true,\"host\":\"pop.acme.test\",\"port\":995,\"ssl\":true"),
            std::string::npos)
      << providers.out;
  EXPECT_NE(providers.out.find("\"password_set\":true"), std::string::npos);
  // Only password_set reports a password; the plain text must not appear anywhere in the output.
  EXPECT_EQ(providers.out.find("pop pw"), std::string::npos);
  const Outcome boxes = orbel(&RunMailboxCommand, {"list"}, "", true);
  EXPECT_NE(boxes.out.find("{\"name\":\"Inbox\",\"kind\":\"pop3\",\"provider\":\"Acme\""), std::string::npos)
      << boxes.out;
  EXPECT_NE(boxes.out.find("\"check_mode\":\"preview\""), std::string::npos);
  EXPECT_NE(boxes.out.find("\"special\":\"sent\""), std::string::npos);
  EXPECT_EQ(boxes.out.find("box pw"), std::string::npos);
  const Outcome senders = orbel(&RunSenderCommand, {"list"}, "", true);
  EXPECT_NE(senders.out.find("\"alias\":\"Anna\",\"name\":\"Anna Rossi\""), std::string::npos) << senders.out;
}

// Renames carry through to references: the sender's provider, the mailbox's sender and its
// provider pointer all follow the new names, and lookups by old or lowercase names still resolve
// before the rename.
TEST(ConfigCommands, ChangesRenamesAndRemovals) {
  Commands orbel;
  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"add", "Acme", "--pop3-host", "pop.acme.test"}));
  EXPECT_RUN_OK(orbel(&RunSenderCommand, {"add", "Anna", "--email", "anna@acme.test", "--provider", "Acme"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Acme", "--sender", "Anna"}));

  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"change", "acme", "--rename", "Acme Mail", "--pop3-port", "1110"}));
  EXPECT_RUN_OK(orbel(&RunSenderCommand, {"change", "anna", "--rename", "Anna R", "--no-auto-signature"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"change", "inbox", "--inactive", "--check-mode", "full"}));
  {
    ConfigProfile p(orbel.Folder().c_str());
    ASSERT_TRUE(p.Load(orbel.Path().c_str()));
    EXPECT_EQ(p.FindProvider("Acme Mail")->Get(ConfigProvider::kPop3).port, 1110);
    EXPECT_STREQ(p.FindSender("Anna R")->provider, "Acme Mail");
    EXPECT_STREQ(p.FindMailbox("Inbox")->sender, "Anna R");
    EXPECT_FALSE(p.FindMailbox("Inbox")->active);
    EXPECT_EQ(p.FindMailbox("Inbox")->provider, p.FindProvider("Acme Mail"));
  }

  // Removing a provider that a mailbox still uses fails with status 1; once the mailbox is gone
  // the same removal succeeds.
  const Outcome refused = orbel(&RunProviderCommand, {"remove", "Acme Mail"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("provider \"Acme Mail\": Il provider è associato"), std::string::npos) << refused.err;
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"remove", "Inbox"}));
  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"remove", "Acme Mail"}));
  EXPECT_RUN_OK(orbel(&RunSenderCommand, {"remove", "Anna R"}));
  ConfigProfile p(orbel.Folder().c_str());
  ASSERT_TRUE(p.Load(orbel.Path().c_str()));
  // All three lists empty shows each removal was saved.
  EXPECT_EQ(p.providers.Count() + p.mailboxes.Count() + p.senders.Count(), 0);
}

// Table of refusals. Status 2 marks an argument that is missing or malformed; status 1 marks a
// clash with the stored records, such as a taken name or a record that does not exist. Each
// message names the record and, where there is one, the field.
TEST(ConfigCommands, ErrorsNameTheRecordAndTheField) {
  Commands orbel;
  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"add", "Acme"}));
  const struct {
    CliCommandFunction command;
    std::initializer_list<const char*> args;
    int status;
    const char* message;
  } cases[] = {
      {&RunProviderCommand, {"add", "Beta", "--pop3-port", "abc"}, 2,
       "provider \"Beta\", field \"pop3-port\": \"abc\" is not a port number"},
      {&RunProviderCommand, {"add", "Beta", "--smtp-port", "70000"}, 2, "field \"smtp-port\""},
      {&RunProviderCommand, {"add", "Acme"}, 1, "provider \"Acme\": a provider of that name exists already"},
      {&RunProviderCommand, {"add", "a/b"}, 2, "provider \"a/b\", field \"name\""},
      {&RunProviderCommand, {"change", "Nobody"}, 1, "provider \"Nobody\": Provider non trovato."},
      {&RunMailboxCommand, {"add", "pop3", "Inbox"}, 2, "mailbox \"Inbox\", field \"provider\": Provider non trovato."},
      {&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Ghost"}, 1, "mailbox \"Inbox\", field \"provider\""},
      {&RunMailboxCommand, {"add", "rss", "Feed"}, 2, "mailbox \"Feed\", field \"url\""},
      {&RunMailboxCommand, {"add", "folder", "Box", "--cache-disk", "90"}, 2, "mailbox \"Box\", field \"cache-disk\""},
      {&RunMailboxCommand, {"add", "folder", "Box", "--password"}, 2, "mailbox \"Box\", field \"password\""},
      {&RunMailboxCommand, {"add", "mailbag", "Box"}, 2, "unknown mailbox kind \"mailbag\""},
      {&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Acme", "--interval", "-5"}, 2,
       "mailbox \"Inbox\", field \"interval\""},
      {&RunSenderCommand, {"add", "Anna"}, 2, "sender \"Anna\", field \"email\""},
      {&RunSenderCommand, {"add", "Anna", "--email", "a@b", "--provider", "Ghost"}, 1, "sender \"Anna\", field \"provider\""},
  };
  // Taken once after the single successful add; every refused case must leave exactly these bytes.
  const std::string before = ReadFile(orbel.Path());
  for (const auto& c : cases) {
    const Outcome r = orbel(c.command, c.args);
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(orbel.Path()), before) << c.message;
  }
  // A password never comes from the command line: the word after the option
  // is no password.
  const Outcome onLine = orbel(&RunProviderCommand, {"add", "Beta", "--pop3-password", "secret"}, "typed\n");
  EXPECT_EQ(onLine.status, 2);
  EXPECT_NE(onLine.err.find("provider \"Beta\", field \"secret\": unexpected argument"), std::string::npos) << onLine.err;
  EXPECT_EQ(ReadFile(orbel.Path()), before);
  // A password option with nothing to read fails without saving.
  const Outcome noInput = orbel(&RunProviderCommand, {"change", "Acme", "--pop3-password"});
  EXPECT_EQ(noInput.status, 1);
  EXPECT_NE(noInput.err.find("field \"pop3-password\""), std::string::npos) << noInput.err;
}

// A file holding only a header, a version and a build number fails to load, so the command stops
// with status 1 and the file is not overwritten with a fresh configuration.
TEST(ConfigCommands, ADamagedConfigurationIsNeitherUsedNorReplaced) {
  Commands orbel;
  configtest::WriteFile(orbel.Path(), configtest::Str("Corvastel.Orbel.Configuration") + configtest::Str("51") + configtest::Int32(1));
  const std::string before = ReadFile(orbel.Path());
  configtest::MessageBoxCatcher boxes;
  const Outcome r = orbel(&RunProviderCommand, {"add", "Acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Configurazione: fase 3."), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(orbel.Path()), before);
}

// Every value that goes into a command to a server is refused, with the field
// named, when it holds a byte that ends a command line; nothing is saved.
TEST(ConfigCommands, ValuesThatWouldBreakACommandLineAreRefused) {
  // One record of each kind gives the change cases a target; the add cases make new records that
  // would otherwise succeed.
  Commands orbel;
  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"add", "Acme", "--pop3-host", "pop.acme.test"}));
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Acme"}));
  EXPECT_RUN_OK(orbel(&RunSenderCommand, {"add", "Anna", "--email", "anna@acme.test"}));
  const std::string before = ReadFile(orbel.Path());

  const struct {
    CliCommandFunction command;
    std::vector<std::string> args;  // the bad value follows them
    const char* record;
    const char* field;
  } fields[] = {
      {&RunProviderCommand, {"change", "Acme", "--pop3-host"}, "provider \"Acme\"", "pop3-host"},
      {&RunProviderCommand, {"add", "Beta", "--imap-host"}, "provider \"Beta\"", "imap-host"},
      {&RunProviderCommand, {"change", "Acme", "--pop3-user"}, "provider \"Acme\"", "pop3-user"},
      {&RunProviderCommand, {"change", "Acme", "--smtp-user"}, "provider \"Acme\"", "smtp-user"},
      {&RunProviderCommand, {"change", "Acme", "--nntp-user"}, "provider \"Acme\"", "nntp-user"},
      {&RunMailboxCommand, {"change", "Inbox", "--account"}, "mailbox \"Inbox\"", "account"},
      {&RunMailboxCommand, {"add", "imap", "Work", "--provider", "Acme", "--server-mailbox"}, "mailbox \"Work\"",
       "server-mailbox"},
      {&RunMailboxCommand, {"add", "nntp", "comp.lang.c", "--provider", "Acme", "--account"},
       "mailbox \"comp.lang.c\"", "account"},
      {&RunMailboxCommand, {"add", "rss", "Feed", "--url"}, "mailbox \"Feed\"", "url"},
      {&RunSenderCommand, {"change", "Anna", "--email"}, "sender \"Anna\"", "email"},
      {&RunSenderCommand, {"add", "Bob", "--email"}, "sender \"Bob\"", "email"},
  };
  // Covers CR LF, a lone LF, a trailing CR and a leading CR.
  const char* const bad[] = {"anna\r\nDELE 1", "anna\nQUIT", "anna\r", "\ranna"};
  for (const auto& f : fields) {
    for (const char* value : bad) {
      // Copied per value so the table's arguments stay unchanged between iterations.
      std::vector<std::string> args = f.args;
      args.push_back(value);
      const Outcome r = orbel(f.command, args);
      const std::string expected = std::string(f.record) + ", field \"" + f.field + "\": the value holds a CR, LF or NUL";
      EXPECT_EQ(r.status, 2) << f.field << " " << r.err;
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(orbel.Path()), before) << f.field;
    }
  }

  // Passwords come from standard input, where a line may hold a lone CR or a
  // NUL byte (a LF ends the line).
  const struct {
    CliCommandFunction command;
    std::vector<std::string> args;
    const char* field;
  } passwords[] = {
      {&RunProviderCommand, {"change", "Acme", "--pop3-password"}, "pop3-password"},
      {&RunProviderCommand, {"change", "Acme", "--smtp-password"}, "smtp-password"},
      {&RunMailboxCommand, {"change", "Inbox", "--password"}, "password"},
  };
  // A CR inside the line, a NUL inside the line and a line holding only a NUL; the explicit
  // lengths keep the bytes after each NUL, which a plain literal would drop.
  const std::string badLines[] = {"pw\rDELE 1\n", std::string("pw\0DELE 1\n", 10), std::string("\0\n", 2)};
  for (const auto& p : passwords) {
    for (const std::string& line : badLines) {
      const Outcome r = orbel(p.command, p.args, line);
      EXPECT_EQ(r.status, 2) << p.field << " " << r.err;
      EXPECT_NE(r.err.find(std::string("field \"") + p.field + "\": the "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("CR, LF or NUL"), std::string::npos) << r.err;
      // The error must name the field without echoing any part of the typed password.
      EXPECT_EQ(r.err.find("DELE"), std::string::npos) << "the error shows the password: " << r.err;
      EXPECT_EQ(ReadFile(orbel.Path()), before) << p.field;
    }
  }
}

// A password is the whole line, however long; one longer than the file can
// hold encrypted is refused, and the rest of its line is no next password.
TEST(ConfigCommands, PasswordsAreWholeLinesUpToWhatTheFileHolds) {
  Commands orbel;
  const std::string longer(1100, 'x');
  EXPECT_RUN_OK(orbel(&RunProviderCommand, {"add", "Acme", "--pop3-password", "--smtp-password"},
                      longer + "\nsecond\r\n"));
  // 16380 bytes with no final LF: end of input ends the line, and this length is still accepted.
  const std::string most(16380, 'y');
  EXPECT_RUN_OK(orbel(&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Acme", "--password"}, most));
  {
    ConfigProfile p(orbel.Folder().c_str());
    ASSERT_TRUE(orbel.Load(p));
    EXPECT_EQ(std::string(p.FindProvider("Acme")->Get(ConfigProvider::kPop3).password.Buffer()), longer);
    EXPECT_STREQ(p.FindProvider("Acme")->Get(ConfigProvider::kSmtp).password, "second");
    EXPECT_EQ(std::string(p.FindMailbox("Inbox")->password.Buffer()), most);
  }

  const std::string before = ReadFile(orbel.Path());
  // One byte over the limit is refused for the POP3 password, and "next" is not taken as the SMTP
  // password, because the whole over-long line is consumed.
  const Outcome tooLong =
      orbel(&RunProviderCommand, {"change", "Acme", "--pop3-password", "--smtp-password"}, most + "z\nnext\n");
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_NE(tooLong.err.find("provider \"Acme\", field \"pop3-password\": the password is longer than 16380 bytes"),
            std::string::npos)
      << tooLong.err;
  EXPECT_EQ(ReadFile(orbel.Path()), before);
  // Far longer input is read to its end without being kept.
  const Outcome huge = orbel(&RunMailboxCommand, {"change", "Inbox", "--password"}, std::string(1 << 20, 'w'));
  EXPECT_EQ(huge.status, 2);
  EXPECT_NE(huge.err.find("field \"password\": the password is longer"), std::string::npos) << huge.err;
  EXPECT_EQ(ReadFile(orbel.Path()), before);
}

}  // namespace
