// The orbel command's IMAP jobs where no server is needed: the STARTTLS
// switches of a provider, the saved folder list as `orbel folders` shows it,
// and the argument checks of folder, copy and move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliTestHelpers.h"
#include "TestFiles.h"
#include "cli/ConfigCommands.h"
#include "cli/FolderCommands.h"
#include "cli/MailboxCommands.h"
#include "config/ImapFolderList.h"
#include "config/ProviderConnectionSettings.h"

namespace {

using clitest::Outcome;
using orbel::test::TempFolder;

bool Has(const std::string& in, const std::string& text) { return in.find(text) != std::string::npos; }

class ImapCommandsTest : public testing::Test {
 protected:
  Outcome Run(CliCommandFunction command, std::vector<std::string> args, const std::string& input = "",
              bool json = false) {
    return clitest::Run(folder_.path(), command, std::move(args), input, json);
  }
  ProviderConnectionSettings Settings(const char* provider) const {
    return ProviderConnectionSettings::Read((folder_ / "Orbel.ini").c_str(), provider);
  }

  TempFolder folder_;
};

TEST_F(ImapCommandsTest, StartTlsSwitchesAreStoredListedAndFollowTheProvider) {
  Outcome r = Run(&RunProviderCommand,
                  {"add", "Acme", "--imap-host", "imap.acme.test", "--imap-starttls", "on", "--pop3-starttls", "on"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Settings("Acme").imapStartTls);
  EXPECT_TRUE(Settings("Acme").pop3StartTls);

  r = Run(&RunProviderCommand, {"list"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "IMAP4 on  imap.acme.test:143 starttls")) << r.out;
  r = Run(&RunProviderCommand, {"list"}, "", true);
  EXPECT_TRUE(Has(r.out, "\"imap\":{\"enabled\":true,\"host\":\"imap.acme.test\",\"port\":143,\"ssl\":false,"
                         "\"starttls\":true"))
      << r.out;

  r = Run(&RunProviderCommand, {"change", "acme", "--pop3-starttls", "off", "--rename", "Acme2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Settings("Acme2").imapStartTls);
  EXPECT_FALSE(Settings("Acme2").pop3StartTls);
  EXPECT_FALSE(Settings("Acme").imapStartTls) << "the old name kept the switch";

  // A provider added again under a removed one's name starts in the defaults.
  r = Run(&RunProviderCommand, {"remove", "Acme2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(Settings("Acme2").imapStartTls);
}

// Settings written into Orbel.ini before the provider is added (a CA file for
// a private server) are kept by the add, and by a change that sets a switch.
TEST_F(ImapCommandsTest, AddKeepsConnectionSettingsWrittenBeforehand) {
  orbel::test::WriteAll(folder_ / "Orbel.ini", "[Provider.Local]\nCaFile=/srv/ca.crt\n");
  Outcome r = Run(&RunProviderCommand, {"add", "Local", "--pop3-host", "localhost", "--pop3-ssl"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(Settings("Local").caFile, GString("/srv/ca.crt"));
  r = Run(&RunProviderCommand, {"change", "Local", "--imap-starttls", "on"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(Settings("Local").caFile, GString("/srv/ca.crt"));
  EXPECT_TRUE(Settings("Local").imapStartTls);
}

// TLS from the first byte and an upgrade cannot both be asked of one service,
// whichever command brings the two together; nothing is saved then.
TEST_F(ImapCommandsTest, TlsFromTheStartAndStartTlsTogetherAreRefused) {
  ASSERT_EQ(0, Run(&RunProviderCommand, {"add", "Ssl", "--imap-ssl", "--pop3-ssl"}).status);
  ASSERT_EQ(0, Run(&RunProviderCommand, {"add", "Plain", "--imap-starttls", "on"}).status);
  struct Case {
    std::vector<std::string> args;
    const char* field;
  };
  const Case cases[] = {
      {{"add", "Both", "--imap-ssl", "--imap-starttls", "on"}, "imap-starttls"},
      {{"change", "Ssl", "--pop3-starttls", "on"}, "pop3-starttls"},
      {{"change", "Plain", "--imap-ssl"}, "imap-starttls"},
      {{"change", "Plain", "--imap-starttls", "maybe"}, "imap-starttls"},
      {{"change", "Plain", "--pop3-starttls"}, "pop3-starttls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const Outcome r = Run(&RunProviderCommand, c.args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, std::string("field \"") + c.field + "\"")) << r.err;
  }
  const Outcome r = Run(&RunProviderCommand, {"list"});
  EXPECT_FALSE(Has(r.out, "Both")) << r.out;
  EXPECT_TRUE(Has(r.out, "IMAP4 on  :143 starttls")) << r.out;
  EXPECT_FALSE(Settings("Ssl").pop3StartTls);
  // Turning one off while turning the other on is fine.
  EXPECT_EQ(0, Run(&RunProviderCommand, {"change", "Plain", "--imap-starttls", "off", "--imap-ssl"}).status);
}

class FoldersTest : public ImapCommandsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Run(&RunProviderCommand, {"add", "Mail", "--imap-host", "127.0.0.1"}).status);
    ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Box", "--provider", "Mail"}).status);
    ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "imap", "Drafts", "--provider", "Mail", "--server-mailbox",
                                          "Entwürfe"})
                     .status);
  }
  void SaveList(const std::vector<ImapFolderEntry>& folders) {
    ImapFolderList list;
    list.downloadTime = platform::SystemTime{2026, 1, 0, 2, 3, 4, 5, 0};
    list.folders = folders;
    ASSERT_TRUE(list.Save(folder_.path().c_str(), "Mail")) << list.LastError().Buffer();
  }
  static ImapFolderEntry Entry(const char* name, const char* attributes, char delimiter, bool noSelect) {
    ImapFolderEntry e;
    e.name = name;
    e.attributes = attributes;
    e.delimiter = delimiter;
    e.noSelect = noSelect;
    return e;
  }
};

TEST_F(FoldersTest, ShowsTheSavedListWithFlagsAndTheMailboxesReadingEachFolder) {
  SaveList({Entry("INBOX", "\\HasNoChildren", '/', false), Entry("Entwürfe", "\\Drafts", '/', false),
            Entry("[Gmail]", "\\Noselect \\HasChildren", 0, true)});
  Outcome r = Run(&RunFoldersCommand, {"Mail"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(r.out,
            "Folders of provider Mail (3, downloaded 2026-01-02 03:04:05):\n"
            "  INBOX  [/]  \\HasNoChildren  mailbox: Box\n"
            "  Entwürfe  [/]  \\Drafts  mailbox: Drafts\n"
            "  [Gmail]  [NIL]  \\Noselect \\HasChildren  (not selectable)\n");

  r = Run(&RunFoldersCommand, {"Mail"}, "", true);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(r.out,
            "{\"provider\":\"Mail\",\"downloaded\":\"2026-01-02 03:04:05\",\"folders\":["
            "{\"name\":\"INBOX\",\"delimiter\":\"/\",\"attributes\":\"\\\\HasNoChildren\",\"selectable\":true,"
            "\"mailboxes\":[\"Box\"]},"
            "{\"name\":\"Entwürfe\",\"delimiter\":\"/\",\"attributes\":\"\\\\Drafts\",\"selectable\":true,"
            "\"mailboxes\":[\"Drafts\"]},"
            "{\"name\":\"[Gmail]\",\"delimiter\":null,\"attributes\":\"\\\\Noselect \\\\HasChildren\","
            "\"selectable\":false,\"mailboxes\":[]}]}\n");
}

// Names and flags come from a server: escape sequences in them never reach
// the terminal, and JSON escapes them.
TEST_F(FoldersTest, ServerTextIsMadePrintable) {
  SaveList({Entry("evil\x1b[2J", "\\X\x07", '\x1b', false)});
  Outcome r = Run(&RunFoldersCommand, {"Mail"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(Has(r.out, "\x1b")) << r.out;
  EXPECT_FALSE(Has(r.out, "\x07")) << r.out;
  EXPECT_TRUE(Has(r.out, "evil?[2J  [?]  \\X?")) << r.out;
  r = Run(&RunFoldersCommand, {"Mail"}, "", true);
  EXPECT_TRUE(Has(r.out, "\"name\":\"evil\\u001b[2J\",\"delimiter\":\"\\u001b\"")) << r.out;
}

TEST_F(FoldersTest, MissingOrDamagedListFailsWithAHint) {
  Outcome r = Run(&RunFoldersCommand, {"Mail"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "no folder list has been downloaded; run 'orbel folders Mail --refresh'")) << r.err;

  SaveList({Entry("INBOX", "", '/', false), Entry("Sent", "", '/', false)});
  const std::string path = ImapFolderList::ListPath(folder_.path().c_str(), "Mail").Buffer();
  const std::string whole = orbel::test::ReadAll(path);
  orbel::test::WriteAll(path, whole.substr(0, whole.size() - 2));
  r = Run(&RunFoldersCommand, {"Mail"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "cannot be read: letti 1 gruppi anzichè 2")) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

struct UsageCase {
  CliCommandFunction command;
  std::vector<std::string> args;
  int status;
  const char* error;
};

// Wrong arguments are usage errors (2) before anything is opened; an unknown
// provider or mailbox is a failure (1).
TEST_F(FoldersTest, ArgumentsAreChecked) {
  const UsageCase cases[] = {
      {&RunFoldersCommand, {}, 2, "folders needs one PROVIDER"},
      {&RunFoldersCommand, {"Mail", "Other"}, 2, "folders needs one PROVIDER"},
      {&RunFoldersCommand, {"Mail", "--fresh"}, 2, "unknown option \"--fresh\""},
      {&RunFoldersCommand, {"Nobody"}, 1, "provider \"Nobody\""},
      {&RunFolderCommand, {"create", "Mail"}, 2, "folder needs create or delete"},
      {&RunFolderCommand, {"rename", "Mail", "X"}, 2, "unknown action \"rename\""},
      {&RunFolderCommand, {"create", "Mail", ""}, 2, "the folder NAME is empty"},
      {&RunFolderCommand, {"delete", "Nobody", "X"}, 1, "provider \"Nobody\""},
      {&RunCopyCommand, {"Box", "1"}, 2, "copy needs a MAILBOX, an ID and a TARGET"},
      {&RunMoveCommand, {"Box", "1", "Box"}, 2, "MAILBOX and TARGET are the same mailbox"},
      // Mailbox names match whatever their case.
      {&RunCopyCommand, {"Box", "1", "bOX"}, 2, "MAILBOX and TARGET are the same mailbox"},
      {&RunMoveCommand, {"Box", "1", "Drafts", "--all"}, 2, "unknown option \"--all\""},
      {&RunCopyCommand, {"Nobody", "1", "Box"}, 1, "mailbox \"Nobody\": no such mailbox"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome r = Run(c.command, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.error)) << r.err;
  }
}

// A folder name that would end the command line is refused before any
// connection (the provider's server is not even asked): a usage error.
TEST_F(FoldersTest, FolderNameWithALineEndIsRefused) {
  for (const char* name : {"a\r\nDELETE INBOX", "a\n"}) {
    const Outcome r = Run(&RunFolderCommand, {"create", "Mail", name});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "CR, LF")) << r.err;
    EXPECT_FALSE(Has(r.err, "\r")) << r.err;
  }
}

}  // namespace

namespace {

// The mailbox jobs take IMAP mailboxes as they take POP3 ones; local kinds
// are still refused.
TEST_F(FoldersTest, MailboxJobsAcceptImapMailboxes) {
  Outcome r = Run(&RunListCommand, {"Box"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  ASSERT_EQ(0, Run(&RunMailboxCommand, {"add", "folder", "Local"}).status);
  r = Run(&RunListCommand, {"Local"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "mailboxes of kind \"mb_folder\" cannot be checked yet")) << r.err;
}

}  // namespace
