// GImapClient against a scripted server: what no real server does on
// request (malformed and hostile replies, dropped connections, a server that
// will not upgrade to TLS), and the exact bytes the client sends.

#include "protocols/GImapClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocols/GPopClient.h"
#include "tests/net/ScriptedServer.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;
using orbel::test::ScriptedServer;

constexpr const char* kGreeting = "* OK IMAP4rev1 ready\r\n";
constexpr const char* kCapabilities = "* CAPABILITY IMAP4rev1 IDLE\r\nC000001 OK done\r\n";
constexpr const char* kPassword = "s3 cret\"pw";

void SetUpClient(GImapClient& client, uint16_t port, const char* user = "ann", const char* password = kPassword) {
  client.setUp("Test", "127.0.0.1", port, user, password, false);
  GTlsOptions options;
  // A client waiting for bytes that never come fails the test, not hangs it.
  options.readTimeoutSeconds = 20;
  client.setTlsOptions(options);
}

// Greeting and capabilities: the client's first command is C000001.
ScriptedServer& Opened(ScriptedServer& server) {
  return server.Send(kGreeting).Expect().Send(kCapabilities);
}

// The lines of the message fetchBody made ready; failed when a read failed.
std::vector<std::string> ReadBody(GImapClient& client, bool& failed) {
  std::vector<std::string> lines;
  GStringBuffer line;
  bool end = false;
  uint32_t consumed = 0;
  failed = false;
  for (;;) {
    if (!client.ReadLineBytes(line, end, consumed)) {
      failed = true;
      break;
    }
    if (end) break;
    lines.emplace_back(line.Buffer(), static_cast<size_t>(line.Length()));
  }
  return lines;
}

// One conversation, sent whole or a byte per write: the results must not
// depend on where the reads fall.
void Conversation(bool drip) {
  ScriptedServer server;
  auto reply = [&](const std::string& bytes) -> ScriptedServer& { return drip ? server.Drip(bytes) : server.Send(bytes); };
  reply(kGreeting);
  server.Expect();
  reply(kCapabilities);
  server.Expect();
  reply("* FLAGS (\\Seen \\Deleted)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1234567] ok\r\n"
        "* OK [UIDNEXT 20] next\r\nC000002 OK [READ-WRITE] SELECT done\r\n");
  server.Expect();
  // An unsolicited flag update (no UID) and the UIDs out of order.
  reply("* 2 FETCH (FLAGS (\\Seen))\r\n* 3 FETCH (UID 17)\r\n* 1 FETCH (UID 5)\r\n* 2 FETCH (FLAGS () UID 9)\r\n"
        "C000003 OK FETCH done\r\n");
  server.Expect();
  reply("* 1 FETCH (RFC822.SIZE 40 UID 5 BODY[HEADER] {22}\r\nSubject: one\r\nX: y\r\n\r\n)\r\n"
        "* 1 FETCH (FLAGS (\\Recent))\r\n"
        "* 2 FETCH (UID 9 RFC822.SIZE 41 BODY[HEADER] \"Subject: two\")\r\n"
        "C000004 OK FETCH done\r\n");
  server.Expect();
  // The body's literal holds a line that looks like a completion, a bare
  // LF, a lone CR and no line end at its close.
  const std::string body = "Subject: three\r\n\r\nC000005 OK fake\r\nbare\nlone\rcr\r\nlast";
  reply("* 3 FETCH (RFC822.SIZE 99 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
        " FLAGS (\\Seen))\r\nC000005 OK FETCH done\r\n");
  server.Expect();
  reply("* 1 EXPUNGE\r\nC000006 OK NOOP done\r\n");
  server.Expect();
  reply("C000007 OK CLOSE done\r\n");
  server.Expect();
  reply("* BYE logging out\r\nC000008 OK LOGOUT done\r\n");
  server.Close();
  server.Start();

  GImapClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  EXPECT_TRUE(client.hasCapability("idle"));
  ASSERT_EQ(client.select("INBOX"), 0u);
  EXPECT_EQ(client.messageCount(), 3u);
  EXPECT_EQ(client.uidValidity(), 1234567u);
  ASSERT_EQ(client.fetchUids(), 0u);
  ASSERT_EQ(client.uids().size(), 3u);
  EXPECT_STREQ(client.uids()[0], "5");
  EXPECT_STREQ(client.uids()[1], "9");
  EXPECT_STREQ(client.uids()[2], "17");

  ASSERT_EQ(client.fetchHeaders(1, 2), 0u);
  GImapClient::HeaderItem item;
  bool done = false;
  ASSERT_EQ(client.readNextHeader(item, done), 0u);
  ASSERT_FALSE(done);
  EXPECT_EQ(item.number, 1u);
  EXPECT_EQ(item.size, 40u);
  EXPECT_STREQ(item.uid, "5");
  EXPECT_EQ(std::string(item.header.Buffer(), static_cast<size_t>(item.header.Length())),
            "Subject: one\r\nX: y\r\n\r\n");
  ASSERT_EQ(client.readNextHeader(item, done), 0u);
  ASSERT_FALSE(done);
  EXPECT_EQ(item.number, 2u);
  EXPECT_STREQ(item.uid, "9");
  EXPECT_STREQ(item.header, "Subject: two");
  ASSERT_EQ(client.readNextHeader(item, done), 0u);
  EXPECT_TRUE(done);

  ASSERT_EQ(client.fetchBody(3, -1), 0u);
  bool failed = false;
  EXPECT_EQ(ReadBody(client, failed),
            (std::vector<std::string>{"Subject: three", "", "C000005 OK fake", "bare", "lone\rcr", "last"}));
  EXPECT_FALSE(failed) << client.errorText().Buffer();

  // EXPUNGE moves the later messages down one number, UIDs with them.
  ASSERT_EQ(client.noop(), 0u);
  EXPECT_EQ(client.messageCount(), 2u);
  EXPECT_EQ(client.numberOfUid("5"), -1);
  EXPECT_EQ(client.numberOfUid("9"), 1);
  EXPECT_EQ(client.numberOfUid("17"), 2);
  EXPECT_EQ(client.logout(), 0u);
  server.Join();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{
                                "C000001 CAPABILITY", "C000002 SELECT INBOX", "C000003 FETCH 1:* (UID)",
                                "C000004 FETCH 1:2 (RFC822.SIZE UID body.peek[header])",
                                "C000005 FETCH 3 (RFC822.SIZE body.peek[])", "C000006 NOOP", "C000007 CLOSE",
                                "C000008 LOGOUT"}));
}

TEST(GImapClient, ConversationSentWhole) { Conversation(false); }

TEST(GImapClient, ConversationDrippedAByteAtATime) { Conversation(true); }

// Values go as atoms, quoted strings with escapes or literals (8-bit);
// folder names in modified UTF-7. The password is never logged.
TEST(GImapClient, ArgumentsTravelInTheirSafeForms) {
  ScriptedServer server;
  Opened(server)
      .Expect().Send("+ go on\r\n")
      .Expect().Send("C000002 OK logged in\r\n")
      .Expect().Send("C000003 OK created\r\n")
      .Expect().Send("* SEARCH 2 4\r\nC000004 OK searched\r\n")
      .Expect().Send("+ go on\r\n")
      .Expect().Send("* SEARCH 3\r\nC000005 OK searched\r\n")
      .Expect().Send("C000006 OK copied\r\n");
  server.Start();
  LogCapture log;
  GImapClient client;
  SetUpClient(client, server.Port(), "jos\xC3\xA9", kPassword);
  ASSERT_EQ(client.connect(), 0u);
  ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.createFolder("Caf\xC3\xA9 & \"Bar\""), 0u);
  ASSERT_EQ(client.search("  FROM \"a b\"   SUBJECT x  "), 0u);
  EXPECT_EQ(client.searchResults(), (std::vector<uint32_t>{2, 4}));
  ASSERT_EQ(client.search("OR (SUBJECT \"caf\xC3\xA9\") (TO bob)"), 0u);
  EXPECT_EQ(client.searchResults(), (std::vector<uint32_t>{3}));
  ASSERT_EQ(client.copy(1, "A\\B"), 0u);
  client.abort();
  server.Stop();
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{"C000001 CAPABILITY", "C000002 LOGIN {5}", "jos\xC3\xA9 \"s3 cret\\\"pw\"",
                                      "C000003 CREATE \"Caf&AOk- &- \\\"Bar\\\"\"",
                                      "C000004 SEARCH FROM \"a b\" SUBJECT x",
                                      "C000005 SEARCH CHARSET UTF-8 OR (SUBJECT {5}", "caf\xC3\xA9) (TO bob)",
                                      "C000006 COPY 1 \"A\\\\B\""}));
  EXPECT_FALSE(log.Contains("s3 cret"));
  EXPECT_TRUE(log.Contains("[TX]: C000002 LOGIN {5}jos\xC3\xA9 [password]"));
}

// A CR or LF in any value refuses the command before a byte of it goes out;
// the connection stays usable.
TEST(GImapClient, LineBreakInAValueRefusesTheCommandBeforeSending) {
  ScriptedServer server;
  Opened(server).Expect().Send("C000002 OK noop\r\n");
  server.Start();
  GImapClient client;
  SetUpClient(client, server.Port(), "ann\r\nC000009 DELETE INBOX");
  ASSERT_EQ(client.connect(), 0u);
  const uint32_t refused = GSocket::kErrorCommandText;
  EXPECT_EQ(client.login(), refused);
  EXPECT_EQ(client.select("INBOX\r\nC1 DELETE INBOX"), refused);
  EXPECT_EQ(client.createFolder("a\nb"), refused);
  EXPECT_EQ(client.deleteFolder("a\rb"), refused);
  EXPECT_EQ(client.copy(1, "x\ny"), refused);
  EXPECT_EQ(client.append("x\ny", 10), refused);
  EXPECT_EQ(client.search("FROM x\r\nC1 LOGOUT"), refused);
  EXPECT_NE(client.errorText().Find("line break"), -1);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.noop(), 0u);
  client.abort();
  server.Stop();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"C000001 CAPABILITY", "C000002 NOOP"}));
}

// LIST answers with quoted, literal and atom names, NIL delimiters and
// names that are not valid modified UTF-7 (kept as sent).
TEST(GImapClient, ListAnswersOfEveryForm) {
  ScriptedServer server;
  Opened(server).Expect().Send(
      "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
      "* LIST (\\Noselect \\HasChildren) \"/\" \"Caf&AOk-/Sub &- \\\"q\\\"\"\r\n"
      "* LIST () NIL {8}\r\nA (b) {c\r\n"
      "* LIST (\\NonExistent) \"\\\\\" \"Bad&-&Zm\"\r\n"
      "* STATUS INBOX (MESSAGES 1)\r\n"
      "C000002 OK listed\r\n");
  server.Start();
  GImapClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  std::vector<GImapClient::Folder> folders;
  ASSERT_EQ(client.listFolders(folders), 0u) << client.errorText().Buffer();
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_STREQ(folders[0].name, "INBOX");
  EXPECT_EQ(folders[0].delimiter, '.');
  EXPECT_FALSE(folders[0].noSelect);
  EXPECT_STREQ(folders[1].name, "Caf\xC3\xA9/Sub & \"q\"");
  EXPECT_STREQ(folders[1].attributes, "\\Noselect \\HasChildren");
  EXPECT_TRUE(folders[1].noSelect);
  EXPECT_STREQ(folders[2].name, "A (b) {c");
  EXPECT_EQ(folders[2].delimiter, 0);
  EXPECT_STREQ(folders[3].name, "Bad&-&Zm");
  EXPECT_EQ(folders[3].delimiter, '\\');
  EXPECT_TRUE(folders[3].noSelect);
  client.abort();
  server.Stop();
}

// A server that does not offer the upgrade or refuses it: connect() fails
// and nothing more is sent in clear (above all, no LOGIN).
TEST(GImapClient, StartTlsNotOfferedOrRefusedNeverGoesOnInClear) {
  struct Case {
    const char* name;
    std::string greeting;
    std::string capabilities;  // the answer to C000001 CAPABILITY ("" when not asked)
    std::string startTls;      // the answer to C000002 STARTTLS ("" when not asked)
    const char* error;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"not offered", kGreeting, "* CAPABILITY IMAP4rev1 LOGIN\r\nC000001 OK\r\n", "", "does not offer STARTTLS",
       {"C000001 CAPABILITY"}},
      {"offered in the greeting only", "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n",
       "* CAPABILITY IMAP4rev1\r\nC000001 OK\r\n", "", "does not offer STARTTLS", {"C000001 CAPABILITY"}},
      {"refused", kGreeting, "* CAPABILITY IMAP4rev1 STARTTLS\r\nC000001 OK\r\n", "C000002 NO not now\r\n",
       "refused STARTTLS", {"C000001 CAPABILITY", "C000002 STARTTLS"}},
      {"bad", kGreeting, "* CAPABILITY IMAP4rev1 STARTTLS\r\nC000001 OK\r\n", "C000002 BAD what\r\n",
       "refused STARTTLS", {"C000001 CAPABILITY", "C000002 STARTTLS"}},
      {"preauthenticated in clear", "* PREAUTH welcome\r\n", "", "", "logged in before STARTTLS", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Send(c.greeting);
    if (!c.capabilities.empty()) server.Expect().Send(c.capabilities);
    if (!c.startTls.empty()) server.Expect().Send(c.startTls);
    server.Start();
    GImapClient client;
    SetUpClient(client, server.Port());
    client.setStartTls(true);
    EXPECT_EQ(client.connect(), 1u);
    EXPECT_NE(client.errorText().Find(c.error), -1) << client.errorText().Buffer();
    EXPECT_FALSE(client.isConnected());
    EXPECT_NE(client.login(), 0u);
    server.Join();
    EXPECT_EQ(server.Lines(), c.lines);
  }
}

TEST(GPopClient, StlsNotOfferedOrRefusedNeverGoesOnInClear) {
  struct Case {
    const char* name;
    std::string capa;
    std::string stls;  // "" when not asked
    const char* error;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"not offered", "+OK\r\nUSER\r\nPIPELINING\r\n.\r\n", "", "does not offer STLS", {"CAPA"}},
      {"no CAPA", "-ERR unknown command\r\n", "", "does not offer STLS", {"CAPA"}},
      {"refused", "+OK\r\nSTLS\r\n.\r\n", "-ERR not now\r\n", "refused STLS", {"CAPA", "STLS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Send("+OK ready\r\n").Expect().Send(c.capa);
    if (!c.stls.empty()) server.Expect().Send(c.stls);
    server.Start();
    GPopClient client;
    client.setUp("Test", "127.0.0.1", "ann", kPassword, server.Port(), false);
    client.setStartTls(true);
    EXPECT_EQ(client.connect(), 1u);
    EXPECT_NE(client.errorText().Find(c.error), -1) << client.errorText().Buffer();
    EXPECT_FALSE(client.isConnected());
    server.Join();
    EXPECT_EQ(server.Lines(), c.lines);
  }
}

// IDLE: EXISTS, RECENT (not 0) and EXPUNGE are news; a wait without news
// times out and the connection stays idle; DONE ends it.
TEST(GImapClient, IdleReportsChangesAndTimesOut) {
  ScriptedServer server;
  Opened(server)
      .Expect().Send("+ idling\r\n* 0 RECENT\r\n* OK still here\r\n* 1 RECENT\r\n")
      .Expect().Send("* 2 EXPUNGE\r\nC000002 OK idle done\r\n")
      .Expect().Send("+ idling\r\n* 7 EXISTS\r\n")
      .Expect().Send("C000003 OK idle done\r\n")
      .Expect().Send("C000004 OK noop\r\n");
  server.Start();
  GImapClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  bool news = true;
  EXPECT_EQ(client.idleWait(10, news), 1u) << "not idling";
  ASSERT_EQ(client.idleStart(), 0u);
  ASSERT_EQ(client.idleWait(60000, news), 0u);
  EXPECT_TRUE(news);
  ASSERT_EQ(client.idleWait(20, news), 0u);
  EXPECT_FALSE(news);
  EXPECT_TRUE(client.isConnected());
  ASSERT_EQ(client.idleDone(), 0u);
  ASSERT_EQ(client.idleStart(), 0u);
  ASSERT_EQ(client.idleWait(60000, news), 0u);
  EXPECT_TRUE(news);
  EXPECT_EQ(client.messageCount(), 7u);
  // A command ends the IDLE first.
  EXPECT_EQ(client.noop(), 0u);
  client.abort();
  server.Stop();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"C000001 CAPABILITY", "C000002 IDLE", "DONE", "C000003 IDLE",
                                                       "DONE", "C000004 NOOP"}));
}

// Replies that cannot be trusted: each gives a clear error and no hang, and
// drops the connection when the stream is out of step; what can be skipped
// is skipped.
TEST(GImapClient, BadRepliesFailCleanly) {
  enum class Op { kBody, kUids, kHeaders, kList, kNoop };
  struct Case {
    const char* name;
    Op op;
    std::string reply;  // the answer to C000003
    bool close;         // the server closes after it
    uint32_t code;      // 0: the operation succeeds
    const char* error;  // part of errorText() on failure
  };
  const uint32_t closed = platform::wsa::kDisconnected;
  const Case cases[] = {
      {"literal longer than what comes", Op::kBody, "* 1 FETCH (RFC822.SIZE 9 BODY[] {100}\r\nonly this\r\n", true,
       closed, ""},
      {"negative literal size", Op::kBody, "* 1 FETCH (BODY[] {-5}\r\nhello)\r\nC000003 OK\r\n", false, 2,
       "Literal size refused"},
      {"literal size past 32 bits", Op::kBody, "* 1 FETCH (BODY[] {4294967296}\r\n", false, 2, "Literal size refused"},
      {"literal size past the limit", Op::kHeaders,
       "* 1 FETCH (RFC822.SIZE 9 UID 4 BODY[HEADER] {300000000}\r\n", false, 2, "Literal size refused"},
      {"absurd literal in a UID answer", Op::kUids, "* 1 FETCH (UID 5 X {99999999999}\r\n", false, 2,
       "Literal size refused"},
      {"FETCH without its closing parenthesis", Op::kBody, "* 1 FETCH (BODY[] {5}\r\nHello\r\nC000003 OK done\r\n",
       false, 2, "End of buffer ')' not found."},
      {"unknown untagged responses are skipped", Op::kUids,
       "* XYZZY {3}\r\nabc\r\n* 1 FETCH (UID 7)\r\n* FOO bar (baz\r\n* 2 FETCH (UID 8)\r\nC000003 OK\r\n", false, 0, ""},
      {"BYE in the middle", Op::kUids, "* 1 FETCH (UID 7)\r\n* BYE server shutting down\r\n", true, closed,
       "BYE server shutting down"},
      {"BYE in the middle of a header listing", Op::kHeaders, "* BYE going away\r\n", false, closed, "BYE going away"},
      {"dropped in a header's literal", Op::kHeaders,
       "* 1 FETCH (RFC822.SIZE 10 UID 7 BODY[HEADER] {40}\r\nSubject: cut", true, closed, ""},
      {"dropped in a body's literal", Op::kBody, "* 1 FETCH (BODY[] {40}\r\nSubject: cut\r\nBody", true, closed, ""},
      {"dropped after the literal", Op::kBody, "* 1 FETCH (BODY[] {4}\r\nBody", true, closed, ""},
      {"UID that is not a number", Op::kUids, "* 1 FETCH (UID abc)\r\nC000003 OK\r\n", false, 2, "FETCH UID"},
      {"header answer without UID", Op::kHeaders, "* 1 FETCH (RFC822.SIZE 3 BODY[HEADER] {2}\r\nX\n)\r\n", false,
       1, "without its UID"},
      {"a line cut by the close", Op::kNoop, "* 1 EXISTS", true, closed, ""},
      {"tagged line without status", Op::kNoop, "C000003 WHATEVER\r\n", false, 2, "without a status"},
      {"LIST answer that does not scan", Op::kList, "* LIST \\Noselect \"/\" x\r\nC000003 OK\r\n", false, 2,
       "Cannot scan LIST result"},
      {"body answer without a literal", Op::kBody, "* 1 FETCH (RFC822.SIZE 9)\r\nC000003 OK\r\n", false, 1,
       "no message data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    Opened(server).Expect().Send("* 2 EXISTS\r\nC000002 OK selected\r\n").Expect().Send(c.reply);
    if (c.close) server.Close();
    server.Start();
    GImapClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    ASSERT_EQ(client.select("INBOX"), 0u);
    uint32_t code = 0;
    switch (c.op) {
      case Op::kBody: {
        code = client.fetchBody(1, -1);
        bool failed = false;
        if (code == 0) ReadBody(client, failed);
        if (failed) code = client.lastError() != 0 ? client.lastError() : 2;
        break;
      }
      case Op::kUids:
        code = client.fetchUids();
        break;
      case Op::kHeaders: {
        code = client.fetchHeaders(1, 2);
        GImapClient::HeaderItem item;
        for (bool done = false; code == 0 && !done;) code = client.readNextHeader(item, done);
        break;
      }
      case Op::kList: {
        std::vector<GImapClient::Folder> folders;
        code = client.listFolders(folders);
        break;
      }
      case Op::kNoop:
        code = client.noop();
        break;
    }
    EXPECT_EQ(code, c.code) << client.errorText().Buffer();
    if (c.code == 0) {
      EXPECT_TRUE(client.isConnected());
      if (c.op == Op::kUids) {
        EXPECT_EQ(client.uids(), (std::vector<GString>{"7", "8"}));
      }
    } else {
      EXPECT_NE(client.errorText().Find(c.error), -1) << client.errorText().Buffer();
      // A refusal (1) leaves the stream in step; anything else drops it.
      EXPECT_EQ(client.isConnected(), c.code == 1);
    }
    client.abort();
    server.Stop();
  }
}

// The UID table from answers in every spelling a server may use: the usual
// "(UID u)" and its variants give the same table as the general form; what
// only looks like it (a zero, a sign, text after the digits) is refused.
// Afterwards an EXPUNGE moves the later UIDs down and a second fetch on the
// same connection replaces them all.
TEST(GImapClient, UidAnswersOfEveryForm) {
  struct Case {
    const char* name;
    const char* answer;  // for message 1 of 2; message 2 answers "(UID 8)"
    const char* uid;     // the UID of message 1; null: the fetch fails with 2
  };
  const Case cases[] = {
      {"plain", "(UID 7)", "7"},
      {"lower case", "(uid 7)", "7"},
      {"extra spaces", "( UID   7 )", "7"},
      {"leading zeros kept as sent", "(UID 007)", "007"},
      {"largest UID", "(UID 4294967295)", "4294967295"},
      {"with flags after", "(UID 7 FLAGS (\\Seen))", "7"},
      {"with flags before", "(FLAGS () UID 7)", "7"},
      {"a flag update only", "(FLAGS (\\Seen))", ""},
      {"zero", "(UID 0)", nullptr},
      {"past 32 bits", "(UID 4294967296)", nullptr},
      {"signed", "(UID +7)", nullptr},
      {"digits then letters", "(UID 7x)", nullptr},
      {"no value", "(UID)", nullptr},
      {"a quoted value", "(UID \"7\")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    Opened(server)
        .Expect().Send("* 3 EXISTS\r\nC000002 OK selected\r\n")
        .Expect().Send(std::string("* 1 FETCH ") + c.answer + "\r\n* 2 FETCH (UID 8)\r\n* 3 FETCH (UID 9)\r\n"
                       "C000003 OK\r\n");
    if (c.uid != nullptr) {
      server.Expect().Send("* 1 EXPUNGE\r\nC000004 OK\r\n")
          .Expect().Send("* 1 FETCH (UID 8)\r\n* 2 FETCH (UID 12)\r\nC000005 OK\r\n");
    }
    server.Start();
    GImapClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    ASSERT_EQ(client.select("INBOX"), 0u);
    const uint32_t code = client.fetchUids();
    if (c.uid == nullptr) {
      EXPECT_EQ(code, 2u);
      EXPECT_NE(client.errorText().Find("Cannot scan FETCH"), -1) << client.errorText().Buffer();
      EXPECT_FALSE(client.isConnected());
    } else {
      ASSERT_EQ(code, 0u) << client.errorText().Buffer();
      EXPECT_EQ(client.uids(), (std::vector<GString>{c.uid, "8", "9"}));
      EXPECT_EQ(client.numberOfUid("9"), 3);
      ASSERT_EQ(client.noop(), 0u);
      EXPECT_EQ(client.uids(), (std::vector<GString>{"8", "9"}));
      EXPECT_EQ(client.numberOfUid("9"), 2);
      ASSERT_EQ(client.fetchUids(), 0u);
      EXPECT_EQ(client.uids(), (std::vector<GString>{"8", "12"}));
      EXPECT_EQ(client.numberOfUid("12"), 2);
      EXPECT_EQ(client.numberOfUid("9"), -1);
    }
    client.abort();
    server.Stop();
  }
}

// Narrowed by a search, the count is the results' and stays so when EXISTS
// comes; an EXPUNGE moves the later results down and drops its own, so each
// UID keeps naming its message.
TEST(GImapClient, SearchNarrowsTheFolderAndFollowsExpunges) {
  ScriptedServer server;
  Opened(server)
      .Expect().Send("* 5 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\nC000002 OK selected\r\n")
      .Expect().Send("* SEARCH 4 2\r\nC000003 OK searched\r\n")
      .Expect().Send("* 6 EXISTS\r\n* 2 FETCH (UID 20)\r\n* 1 EXPUNGE\r\n* 3 FETCH (UID 40)\r\nC000004 OK\r\n")
      .Expect().Send("* 3 EXPUNGE\r\nC000005 OK\r\n");
  server.Start();
  GImapClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  ASSERT_EQ(client.select("INBOX", " UNSEEN"), 0u);
  EXPECT_EQ(client.messageCount(), 2u);
  EXPECT_EQ(client.searchResults(), (std::vector<uint32_t>{2, 4}));
  ASSERT_EQ(client.fetchUids(), 0u);
  EXPECT_EQ(client.messageCount(), 2u);
  EXPECT_EQ(client.uids(), (std::vector<GString>{"20", "40"}));
  EXPECT_EQ(client.numberOfUid("20"), 1);
  EXPECT_EQ(client.numberOfUid("40"), 3);
  ASSERT_EQ(client.noop(), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  EXPECT_EQ(client.uids(), (std::vector<GString>{"20"}));
  EXPECT_EQ(client.numberOfUid("20"), 1);
  EXPECT_EQ(client.numberOfUid("40"), -1);
  client.abort();
  server.Stop();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"C000001 CAPABILITY", "C000002 SELECT INBOX",
                                                       "C000003 SEARCH UNSEEN", "C000004 FETCH 2,4 (UID)",
                                                       "C000005 NOOP"}));
}

// A BYE is a failure in the middle of work, but the expected answer to
// LOGOUT, also when the server closes before its tagged OK.
TEST(GImapClient, LogoutAcceptsAByeAndACloseAfterIt) {
  ScriptedServer server;
  Opened(server).Expect().Send("* BYE see you\r\n").Close();
  server.Start();
  GImapClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  EXPECT_EQ(client.logout(), 0u) << client.errorText().Buffer();
  EXPECT_FALSE(client.isConnected());
  server.Join();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"C000001 CAPABILITY", "C000002 LOGOUT"}));
}

}  // namespace
