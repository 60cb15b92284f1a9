// The orbel command's output of outside text, and `orbel delete --server`
// against a server that does not confirm the end of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../agents/IndexTestHelpers.h"
#include "CliTestHelpers.h"
#include "FakePop3Server.h"
#include "cli/Cli.h"
#include "cli/ConfigCommands.h"
#include "cli/MailboxCommands.h"

namespace {

using clitest::FakePop3Server;
using clitest::Outcome;

// One table row: the input text, whether it is a body (lines true keeps tab and line ends), the
// code page the text is read in, and the text that must be shown.
struct PrintableCase {
  const char* name;
  std::string text;
  bool lines;
  uint32_t codePage;
  std::string shown;
};

// Each control character becomes '?', but a header tab becomes a space. In UTF-8 the two-byte C1
// CSI "\xc2\x9b" is one '?'; in ISO 8859-1 the single byte 0x9b is. Windows-1252 keeps 0x80 and
// 0x93 as printable. For example, "Invoice\rPaid" shows as "Invoice?Paid", so the CR cannot move
// the cursor back over "Invoice".
TEST(CliPrintableTest, ControlCharactersNeverReachTheTerminal) {
  const PrintableCase cases[] = {
      {"escape sequence", "\x1b[2J\x1b]0;title\x07Hi", false, 65001, "?[2J?]0;title?Hi"},
      {"carriage return overwrites", "Invoice\rPaid", false, 65001, "Invoice?Paid"},
      {"line end in a header", "a\r\nb", false, 65001, "a??b"},
      {"tab in a header", "a\tb", false, 65001, "a b"},
      {"delete", "a\x7f" "b", false, 65001, "a?b"},
      {"C1 CSI in UTF-8", "a\xc2\x9b" "31mb", false, 65001, "a?31mb"},
      {"UTF-8 letters stay", "perch\xc3\xa9 \xe2\x82\xac \xc2\xa0", false, 65001, "perch\xc3\xa9 \xe2\x82\xac \xc2\xa0"},
      {"C1 in ISO 8859-1", "a\x9b" "b\xe9", false, 28591, "a?b\xe9"},
      {"Windows-1252 has no C1", "\x80\x93", false, 1252, "\x80\x93"},
      {"body keeps tab and line ends", "a\tb\r\nc\nd", true, 65001, "a\tb\r\nc\nd"},
      {"body: a lone CR goes", "Total: 10\r99\r\n", true, 65001, "Total: 10?99\r\n"},
      {"body: escape goes", "x\x1b[31my\r\n", true, 65001, "x?[31my\r\n"},
  };
  // Buffer() is copied into a std::string at once, so the comparison is by content; the case name
  // is printed on failure.
  for (const PrintableCase& c : cases) {
    EXPECT_EQ(c.shown, std::string(CliPrintable(c.text.c_str(), c.lines, c.codePage).Buffer())) << c.name;
  }
}

// CliWriteJsonString writes to a stream, so the text goes through a temporary file and is read
// back with Drain; std::tmpfile removes the file when it is closed.
std::string Json(const std::string& text) {
  FILE* f = std::tmpfile();
  CliWriteJsonString(f, text.c_str());
  std::string written = clitest::Drain(f);
  std::fclose(f);
  return written;
}

TEST(CliJsonTest, EveryControlCharacterIsEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[2J", "\"\\u001b[2J\""},
      {"a\x7f", "\"a\\u007f\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"a\xc2\x9b" "b", "\"a\\u009bb\""},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},
      {"\t\r\n\"\\", "\"\\t\\r\\n\\\"\\\\\""},
      {"perch\xc3\xa9", "\"perch\xc3\xa9\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(json, Json(text)) << json;
}

// orbel delete --server: the server deletes only when it answers QUIT "+OK".
struct QuitCase {
  const char* name;
  // How the fake server answers QUIT, and whether uid-a must be gone from both server and index
  // afterwards.
  FakePop3Server::Quit quit;
  bool deleted;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class DeleteAtServerTest : public ::testing::TestWithParam<QuitCase> {
 protected:
  DeleteAtServerTest()
      : server_({{"uid-a", "From: a@example.org\r\nSubject: Alpha\r\n\r\nfirst\r\n"},
                 {"uid-b", "From: b@example.org\r\nSubject: Beta\r\n\r\nsecond\r\n"}}) {}

  void SetUp() override {
    ASSERT_NE(0, server_.Port());
    Outcome r = Run(&RunProviderCommand, {"add", "Fake", "--pop3-host", "127.0.0.1", "--pop3-port",
                                          std::to_string(server_.Port())});
    ASSERT_EQ(0, r.status) << r.err;
    r = Run(&RunMailboxCommand, {"add", "pop3", "Inbox", "--provider", "Fake", "--account", "me", "--password",
                                 "--check-mode", "list"},
            "secret\n");
    ASSERT_EQ(0, r.status) << r.err;
    r = Run(&RunCheckCommand, {"Inbox"});
    ASSERT_EQ(3, r.status) << r.err;
  }

  Outcome Run(CliCommandFunction command, std::vector<std::string> args, const std::string& input = "") {
    return clitest::Run(folder_.path(), command, std::move(args), input);
  }

  FakePop3Server server_;
  indextest::TempFolder folder_;
};

TEST_P(DeleteAtServerTest, SuccessOnlyWhenTheServerConfirmedQuit) {
  const QuitCase& c = GetParam();
  // The answer to QUIT is set only for the delete. It is reset to kConfirm before the list and
  // check, so their sessions end normally.
  server_.SetQuit(c.quit);
  const Outcome r = Run(&RunDeleteCommand, {"Inbox", "uid-a", "--server"});
  server_.SetQuit(FakePop3Server::Quit::kConfirm);
  const std::vector<std::string> left = server_.Uids();
  const Outcome list = Run(&RunListCommand, {"Inbox"});
  EXPECT_EQ(0, list.status) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("Beta")) << list.out;
  if (c.deleted) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::vector<std::string>{"uid-b"}, left);
    EXPECT_EQ(std::string::npos, list.out.find("Alpha")) << list.out;
  } else {
    // The user is told, and the entry stays as the message does.
    EXPECT_EQ(1, r.status) << r.err;
    // The error names the command and the mailbox.
    EXPECT_NE(std::string::npos, r.err.find("orbel delete: mailbox \"Inbox\"")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("did not confirm")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"uid-a", "uid-b"}), left);
    EXPECT_NE(std::string::npos, list.out.find("Alpha")) << list.out;
  }
  // Nothing the index held comes back as new mail, and nothing is lost.
  const Outcome check = Run(&RunCheckCommand, {"Inbox"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
  // The expected total comes from what the server still holds: 1 after Confirmed ("Messaggi: 1"),
  // 2 after Refused or Dropped.
  EXPECT_NE(std::string::npos, check.out.find("Messaggi: " + std::to_string(left.size()) + "\n")) << check.out;
}

// The name generator uses the case's name, so the tests run as
// Quit/DeleteAtServerTest.SuccessOnlyWhenTheServerConfirmedQuit/Confirmed and so on.
INSTANTIATE_TEST_SUITE_P(Quit, DeleteAtServerTest,
                         ::testing::Values(QuitCase{"Confirmed", FakePop3Server::Quit::kConfirm, true},
                                           QuitCase{"Refused", FakePop3Server::Quit::kRefuse, false},
                                           QuitCase{"Dropped", FakePop3Server::Quit::kDrop, false}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

}  // namespace
