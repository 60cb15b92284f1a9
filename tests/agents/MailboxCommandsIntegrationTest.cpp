// orbel check / list / show / delete against the test Dovecot, configured
// through the provider and mailbox subcommands as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "IndexTestHelpers.h"
#include "TestServers.h"
#include "tests/support/CliRun.h"
#include "cli/Cli.h"
#include "cli/ConfigCommands.h"
#include "cli/MailboxCommands.h"

namespace {

using indextest::TempFolder;

using Outcome = orbel::test::CliRun;

// Each test gets its own TempFolder, so configuration and indexes start empty, while the mail
// servers come from ServersTest.
class MailboxCommandsTest : public orbel::test::ServersTest {
 protected:
  // Runs one CLI command rooted at the test's folder; input is fed to the command as its standard
  // input, and json switches the command to JSON output.
  Outcome Run(CliCommandFunction command, std::initializer_list<std::string> args, const std::string& input = "",
              bool json = false) {
    return orbel::test::RunCliCommand(folder_.path(), command, args, input, json);
  }
  // Uses ASSERT inside a void helper, which only returns from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  void Configure() {
    Outcome r = Run(&RunProviderCommand, {"add", "Local", "--pop3-host", "127.0.0.1", "--pop3-port",
                                          std::to_string(servers().port("POP3_PORT"))});
    ASSERT_EQ(0, r.status) << r.err;
    // The --password flag is given no value on the command line; the password arrives through
    // input, ending in a newline, which the test later checks never lands in stored files.
    r = Run(&RunMailboxCommand,
            {"add", "pop3", "Inbox", "--provider", "Local", "--account", servers().value("USER"), "--password",
             "--check-mode", "list"},
            servers().value("PASSWORD") + "\n");
    ASSERT_EQ(0, r.status) << r.err;
  }
  // Builds a CRLF message whose subject is "Hello " plus i, so the tests can find each message by
  // its number in the subject.
  void Put(int i, const std::string& body) {
    std::string error;
    const std::string text = "From: Alice <alice@example.org>\r\nTo: orbel@localhost\r\nSubject: Hello " +
                             std::to_string(i) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    ASSERT_TRUE(servers().putMessage(text, error)) << error;
  }

  TempFolder folder_;
};

// Exercises the whole flow on one mailbox: check, then check again, then show, delete, list, and
// the exit codes for errors.
TEST_F(MailboxCommandsTest, CheckListShowDelete) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  Put(1, "first");
  Put(2, "perch\xc3\xa9");

  // Two unseen messages give exit status 3, and the localized counts report two messages, both
  // new.
  Outcome r = Run(&RunCheckCommand, {});
  EXPECT_EQ(3, r.status) << r.err;  // new mail
  EXPECT_NE(std::string::npos, r.out.find("Inbox: Messaggi: 2\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Inbox: Nuovi: 2\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Hello 2")) << r.out;

  // A second check with nothing arrived returns 0, so check keeps track of what it has already
  // reported.
  r = Run(&RunCheckCommand, {"Inbox"});
  EXPECT_EQ(0, r.status) << r.err;  // nothing new since
  Put(3, "third");
  // In JSON, only the newly arrived third message is reported; the first, already seen, must be
  // absent.
  r = Run(&RunCheckCommand, {"Inbox"}, "", true);
  EXPECT_EQ(3, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"subject\":\"Hello 3\"")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("\"subject\":\"Hello 1\"")) << r.out;

  r = Run(&RunShowCommand, {"Inbox", "2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Oggetto: Hello 2\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("perch")) << r.out;
  r = Run(&RunShowCommand, {"Inbox", "2"}, "", true);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"subject\":\"Hello 2\"")) << r.out;
  // JSON output carries the body's non-ASCII bytes unchanged and escapes the CR and LF as \r and
  // \n.
  EXPECT_NE(std::string::npos, r.out.find("\"text\":\"perch\xc3\xa9\\r\\n\"")) << r.out;

  r = Run(&RunDeleteCommand, {"Inbox", "1"});
  ASSERT_EQ(0, r.status) << r.err;
  // The local delete shifted the numbering, so index 1 now refers to "Hello 2", which this call
  // also removes on the server.
  r = Run(&RunDeleteCommand, {"Inbox", "1", "--server"});  // "Hello 2" is now first
  ASSERT_EQ(0, r.status) << r.err;
  // Deleted messages must not come back as new mail, so check still returns 0.
  r = Run(&RunCheckCommand, {"Inbox"});
  EXPECT_EQ(0, r.status) << r.err;
  r = Run(&RunListCommand, {"Inbox"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("Hello 1")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Hello 2")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Hello 3")) << r.out;

  // A missing message number is a usage error (status 2); an unknown mailbox returns status 1 and
  // names the mailbox in the error.
  const Outcome usage = Run(&RunShowCommand, {"Inbox"});
  EXPECT_EQ(2, usage.status);
  const Outcome missing = Run(&RunListCommand, {"Nobody"});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("mailbox \"Nobody\"")) << missing.err;

  // The password must not appear in plain form in the configuration or in the mailbox index.
  for (const auto& name : {"Orbel.cfg", "Orbel.Mailboxes/Inbox/Folder.idx"}) {
    EXPECT_EQ(std::string::npos, indextest::ReadAll(folder_ / name).find(servers().value("PASSWORD"))) << name;
  }
}

// Subjects, senders and bodies come from whoever sent the mail: none of their
// control characters reaches the terminal, and JSON escapes them.
TEST_F(MailboxCommandsTest, ControlCharactersOfAMessageAreNeverPrinted) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  std::string error;
  ASSERT_TRUE(servers().putMessage(
      "From: \"Eve \x1b[2J\" <eve@example.org>\r\n"
      "To: orbel@localhost\r\n"
      "Subject: =?utf-8?q?Pay_=1B]0;owned=07now_=C2=9B31m?= \x1b[31mRED\x7f\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "line one\x1b[5m\r\n"
      "\ttabbed\r\n"
      "bell\x07\r\n",
      error))
      << error;
  // The output counts as clean only when none of the three single control bytes and none of the
  // two-byte sequence appear anywhere in it.
  auto clean = [](const std::string& text) {
    return text.find_first_of(std::string("\x1b\x07\x7f", 3)) == std::string::npos &&
           text.find("\xc2\x9b") == std::string::npos;
  };

  const Outcome check = Run(&RunCheckCommand, {"Inbox"});
  EXPECT_EQ(3, check.status) << check.err;
  // The control bytes are caught even inside the encoded-word subject once it is decoded; in text
  // output each one becomes '?'.
  EXPECT_NE(std::string::npos, check.out.find("Pay ?]0;owned?now")) << check.out;
  const Outcome list = Run(&RunListCommand, {"Inbox"});
  const Outcome show = Run(&RunShowCommand, {"Inbox", "1"});
  EXPECT_EQ(0, show.status) << show.err;
  // Tab and CRLF survive in the shown body, while every other control byte is replaced by '?'.
  EXPECT_NE(std::string::npos, show.out.find("line one?[5m\r\n\ttabbed\r\nbell?\r\n")) << show.out;
  // The list command's status is not checked here, only that its output is clean.
  for (const Outcome* r : {&check, &list, &show}) EXPECT_TRUE(clean(r->out)) << r->out;

  const Outcome listJson = Run(&RunListCommand, {"Inbox"}, "", true);
  const Outcome showJson = Run(&RunShowCommand, {"Inbox", "1"}, "", true);
  for (const Outcome* r : {&listJson, &showJson}) {
    EXPECT_TRUE(clean(r->out)) << r->out;
    EXPECT_NE(std::string::npos, r->out.find("Pay \\u001b]0;owned\\u0007now \\u009b31m \\u001b[31mRED\\u007f"))
        << r->out;
  }
  EXPECT_NE(std::string::npos, showJson.out.find("\"text\":\"line one\\u001b[5m\\r\\n\\ttabbed\\r\\nbell\\u0007\\r\\n\""))
      << showJson.out;
}

}  // namespace
