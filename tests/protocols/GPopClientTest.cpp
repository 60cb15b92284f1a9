#include "protocols/GPopClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tests/net/ScriptedServer.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;
using orbel::test::ScriptedServer;

// The bytes in one piece, or a byte at a time.
void SendWholeOrDripped(ScriptedServer& server, bool drip, const std::string& bytes) {
  if (drip) {
    server.Drip(bytes);
  } else {
    server.Send(bytes);
  }
}

constexpr const char* kGreeting = "+OK POP3 ready\r\n";
constexpr const char* kPassword = "s3cret!pw";

void SetUpClient(GPopClient& client, uint16_t port, bool tls = false) {
  client.setUp("Test", "127.0.0.1", "ann", kPassword, port, tls);
}

// The lines of the message being read, until the end of data.
std::vector<std::string> ReadMessage(GPopClient& client) {
  std::vector<std::string> lines;
  GString line;
  bool end = false;
  while (client.ReadLine(line, end) && !end) lines.emplace_back(line.Buffer());
  return lines;
}

TEST(GPopClient, WholeConversation) {
  ScriptedServer server;
  // The listings come out of maildrop order; the table is in it.
  server.Send(kGreeting)
      .Expect().Send("+OK\r\n")
      .Expect().Send("+OK logged in\r\n")
      .Expect().Send("+OK 3 600\r\n")
      .Expect().Send("+OK 3 messages\r\n3 300\r\n1 100\r\n2 200\r\n.\r\n")
      .Expect().Send("+OK\r\n2 bbb\r\n3 ccc\r\n1 aaa\r\n.\r\n")
      .Expect().Send("+OK 200 octets\r\nSubject: x\r\n\r\n..two dots\r\n.one\r\n..\r\nplain\r\n.\r\n")
      .Expect().Send("+OK\r\n")
      .Expect().Send("+OK bye\r\n")
      .Close();
  server.Start();
  LogCapture log;
  GPopClient client;
  SetUpClient(client, server.Port());

  ASSERT_EQ(client.connect(), 0u);
  EXPECT_TRUE(client.isConnected());
  ASSERT_EQ(client.login(), 0u);
  ASSERT_EQ(client.stat(), 0u);
  EXPECT_EQ(client.messageCount(), 3u);
  EXPECT_EQ(client.mailboxSize(), 600u);

  ASSERT_EQ(client.listAll(), 0u);
  ASSERT_EQ(client.uidlAll(), 0u);
  const char* uids[] = {"aaa", "bbb", "ccc"};
  ASSERT_EQ(client.table().Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(client.table()[i].number, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(client.table()[i].size, static_cast<uint32_t>(100 * (i + 1)));
    EXPECT_STREQ(client.table()[i].uid, uids[i]);
  }
  // Answered from the table, without a command.
  uint32_t size = 0;
  ASSERT_EQ(client.size(3, size), 0u);
  EXPECT_EQ(size, 300u);
  GString uid;
  ASSERT_EQ(client.uid(2, uid), 0u);
  EXPECT_STREQ(uid, "bbb");

  ASSERT_EQ(client.retrieve(2), 0u);
  EXPECT_TRUE(client.inDataMode());
  EXPECT_EQ(ReadMessage(client), (std::vector<std::string>{"Subject: x", "", ".two dots", "one", ".", "plain"}));
  EXPECT_FALSE(client.inDataMode());
  // After the end of the message the stream stays at its end.
  GString line = "untouched";
  bool end = false;
  ASSERT_TRUE(client.ReadLine(line, end));
  EXPECT_TRUE(end);
  EXPECT_STREQ(line, "");

  ASSERT_EQ(client.remove(2), 0u);
  ASSERT_EQ(client.quit(), 0u);
  EXPECT_FALSE(client.isConnected());
  server.Join();

  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER ann", std::string("PASS ") + kPassword, "STAT", "LIST",
                                                      "UIDL", "RETR 2", "DELE 2", "QUIT"}));
  std::string prefix = "POP3: Test - ";
  EXPECT_EQ(log.Count(prefix + "Connecting to host... 127.0.0.1:" + std::to_string(server.Port())), 1u);
  EXPECT_EQ(log.Count(prefix + "Connected"), 1u);
  EXPECT_EQ(log.Count(prefix + "[RX]: +OK POP3 ready"), 1u);
  EXPECT_EQ(log.Count(prefix + "[TX]: USER ann"), 1u);
  EXPECT_EQ(log.Count(prefix + "[TX]: PASS [password]"), 1u);
  EXPECT_EQ(log.Count(prefix + "[RX]: . [END OF DATA]"), 3u);
  EXPECT_EQ(log.Count(prefix + "[TX]: QUIT"), 1u);
  EXPECT_FALSE(log.Contains(kPassword));
}

// Data ends only at CR LF "." CR LF. A lone CR is data, so a body holding
// "x" CR "." CR LF goes on, and its next line cannot pass for the reply to
// the next command; after a bare LF a line is text as sent (no end, no dot
// removed). The same when every byte comes in a read of its own.
TEST(GPopClient, RepliesAndDataDrippedAByteAtATimeReadTheSame) {
  for (bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "a byte at a time" : "whole");
    ScriptedServer server;
    auto send = [&](const std::string& bytes) { SendWholeOrDripped(server, drip, bytes); };
    send(kGreeting);
    server.Expect();
    send("+OK 1 9\r\n");
    server.Expect();
    send("+OK\r\nA: b\r\r\n\r\n..x\n.y\n.\r\nx\r.\r\n+OK forged\r\n.\r\n");
    server.Expect();
    send("-ERR no such message\r\n");
    server.Expect();
    send("+OK\r");
    server.Start();
    GPopClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    ASSERT_EQ(client.stat(), 0u);
    EXPECT_EQ(client.messageCount(), 1u);
    ASSERT_EQ(client.retrieve(1), 0u);
    EXPECT_EQ(ReadMessage(client), (std::vector<std::string>{"A: b\r", "", ".x", ".y", ".", "x\r.", "+OK forged"}));
    EXPECT_EQ(client.remove(1), 1u);  // the server's own reply, not the body's
    EXPECT_STREQ(client.lastReply(), "-ERR no such message");
    EXPECT_EQ(client.quit(), 0u);
    server.Join();
  }
}

// Listings no real server sends: each fails the call with 2 and the exact
// text, and leaves no table behind (so nothing is matched against half a
// listing). A listing longer than STAT said is not read on; one that only
// has a bad line is read to its end, so the connection stays usable.
TEST(GPopClient, ListingsThatDisagreeWithStatOrDoNotScanFail) {
  struct Row {
    const char* name;
    std::string stat;
    std::string list;  // empty: no LIST
    std::string uidl;  // empty: no UIDL
    const char* error;
    bool usable;
  };
  const std::string longId(GPopClient::kMaxUidLength + 1, 'u');
  const Row rows[] = {
      {"LIST longer than STAT", "+OK 3 30\r\n", "+OK\r\n1 10\r\n2 10\r\n3 10\r\n4 10\r\n.\r\n", "",
       "Too many messages", false},
      {"LIST shorter than STAT", "+OK 3 30\r\n", "+OK\r\n1 10\r\n3 10\r\n.\r\n", "", "Too few messages", true},
      {"LIST line that does not scan", "+OK 3 30\r\n", "+OK\r\n1 10\r\nbogus\r\n2 10\r\n.\r\n", "",
       "Cannot scan LIST result", true},
      {"LIST naming a message twice", "+OK 2 20\r\n", "+OK\r\n1 10\r\n1 10\r\n.\r\n", "", "Cannot scan LIST result",
       true},
      {"LIST with message 0", "+OK 2 20\r\n", "+OK\r\n0 10\r\n1 10\r\n.\r\n", "", "Cannot scan LIST result", true},
      // The scan of a line ends with it, never in the next line's fields.
      {"LIST line without a size", "+OK 2 20\r\n", "+OK\r\n1\r\n2 10\r\n.\r\n", "", "Cannot scan LIST result",
       true},
      {"LIST line without a size before a bare LF", "+OK 2 20\r\n", "+OK\r\n1 \n2 10\r\n.\r\n", "",
       "Cannot scan LIST result", true},
      {"LIST size past the bound", "+OK 2 20\r\n", "+OK\r\n1 1844674407370955162\r\n2 10\r\n.\r\n", "",
       "Cannot scan LIST result", true},
      {"LIST size of many digits", "+OK 2 20\r\n", "+OK\r\n1 10\r\n2 000000000000000000001000000000000000000000\r\n.\r\n",
       "", "Cannot scan LIST result", true},
      {"LIST number past 2^31 - 1", "+OK 2 20\r\n", "+OK\r\n1 10\r\n2147483648 10\r\n.\r\n", "",
       "Cannot scan LIST result", true},
      {"UIDL line of blanks", "+OK 2 20\r\n", "", "+OK\r\n1 a\r\n2 \t \r\n.\r\n", "Cannot scan UIDL result", true},
      {"UIDL longer than STAT", "+OK 2 20\r\n", "", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n", "Too many messages", false},
      {"UIDL shorter than STAT", "+OK 3 30\r\n", "", "+OK\r\n1 a\r\n2 b\r\n.\r\n", "Too few messages", true},
      {"UIDL of no lines", "+OK 3 30\r\n", "", "+OK\r\n.\r\n", "Too few messages", true},
      {"UIDL line that does not scan", "+OK 3 30\r\n", "", "+OK\r\n1 a\r\nnot-a-number\r\n3 c\r\n.\r\n",
       "Cannot scan UIDL result", true},
      {"UIDL line without an id", "+OK 2 20\r\n", "", "+OK\r\n1 a\r\n2\r\n.\r\n", "Cannot scan UIDL result", true},
      {"UIDL id longer than the bound", "+OK 2 20\r\n", "", "+OK\r\n1 a\r\n2 " + longId + "\r\n.\r\n",
       "Cannot scan UIDL result", true},
      {"UIDL naming other messages than LIST", "+OK 2 20\r\n", "+OK\r\n1 10\r\n2 10\r\n.\r\n",
       "+OK\r\n1 a\r\n3 c\r\n.\r\n", "Cannot scan UIDL result", true},
      {"STAT count past 2^31 - 1", "+OK 2147483648 20\r\n", "", "", "Cannot scan STAT result", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    server.Send(kGreeting).Expect().Send(row.stat);
    if (!row.list.empty()) server.Expect().Send(row.list);
    if (!row.uidl.empty()) server.Expect().Send(row.uidl);
    if (row.usable) server.Expect().Send("+OK\r\n");
    server.Start();
    LogCapture log;
    GPopClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    uint32_t code = client.stat();
    if (code == 0 && !row.list.empty()) code = client.listAll();
    if (code == 0 && !row.uidl.empty()) code = client.uidlAll();
    EXPECT_EQ(code, 2u);
    EXPECT_STREQ(client.errorText(), row.error);
    EXPECT_TRUE(log.Contains(std::string("POP3: Test - ") + row.error));
    EXPECT_FALSE(client.hasTable());
    EXPECT_EQ(client.table().Count(), 0);
    EXPECT_EQ(client.isConnected(), row.usable);
    if (row.usable) {
      EXPECT_EQ(client.noop(), 0u);
      EXPECT_STREQ(client.lastReply(), "+OK");
    }
    client.abort();
    client.quit();
    server.Join();
  }
}

// A listing's lines are taken alike wherever the reads cut them: whole in
// one read, or a byte at a time. Bare LF ends a line; a "." doubled after
// CR LF is undone; a NUL ends what is scanned of a line; an id keeps
// every byte but blanks and NUL.
TEST(GPopClient, ListingsReadTheSameWholeOrDripped) {
  for (bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "a byte at a time" : "whole");
    ScriptedServer server;
    auto send = [&](const std::string& bytes) { SendWholeOrDripped(server, drip, bytes); };
    send(kGreeting);
    server.Expect();
    send("+OK 4 100\r\n");
    server.Expect();
    send("+OK\r\n0000000000000000000001 00000000000000000000010\n2 20\r\n.3 30\r\n4 40" + std::string(1, '\0') + "99\r\n.\r\n");
    server.Expect();
    send("+OK\r\n1 a\x01b\n2 bb\t\r\n3 c" + std::string(1, '\0') + "x\r\n.4 .d.\r\n.\r\n");
    server.Expect();
    send("+OK done\r\n");
    server.Start();
    GPopClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    ASSERT_EQ(client.stat(), 0u);
    ASSERT_EQ(client.listAll(), 0u);
    ASSERT_EQ(client.uidlAll(), 0u);
    ASSERT_EQ(client.table().Count(), 4);
    const char* uids[] = {"a\x01b", "bb", "c", ".d."};
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(client.table()[i].number, static_cast<uint32_t>(i + 1));
      EXPECT_EQ(client.table()[i].size, static_cast<uint32_t>(10 * (i + 1)));
      EXPECT_STREQ(client.table()[i].uid, uids[i]);
      EXPECT_EQ(client.table()[i].uid.Length(), static_cast<int32_t>(std::strlen(uids[i])));
    }
    // The next reply is the command's own, not a listing line.
    EXPECT_EQ(client.noop(), 0u);
    EXPECT_STREQ(client.lastReply(), "+OK done");
    client.abort();
    client.quit();
    server.Join();
  }
}

// Numbers of every length from 1 to 18 digits (with leading zeros, and
// followed by a blank or the line's end) and ids of every length from 1 to
// 40 bytes (control and 8-bit bytes in them, a blank after some) scan to
// the same values wherever they lie in the line.
TEST(GPopClient, NumbersAndIdsOfEveryLengthScan) {
  constexpr int kCount = 40;
  std::string list = "+OK\r\n";
  std::string uidl = "+OK\r\n";
  std::vector<uint32_t> sizes;
  std::vector<std::string> ids;
  for (int i = 1; i <= kCount; ++i) {
    const int width = (i - 1) % 18 + 1;
    std::string number = std::to_string(i);
    if (static_cast<int>(number.size()) < width) number.insert(0, width - number.size(), '0');
    const std::string size(static_cast<size_t>(width), static_cast<char>('0' + i % 10));
    const uint64_t value = std::stoull(size);
    sizes.push_back(value >= GPopClient::kNoSize ? GPopClient::kNoSize - 1 : static_cast<uint32_t>(value));
    list += number + " " + size + (i % 3 == 0 ? "\t\r\n" : "\r\n");
    std::string id;
    for (int k = 0; k < i; ++k) id += "abc\x01\x7F\xC3!~"[(k + i) % 8];
    ids.push_back(id);
    uidl += number + (i % 2 == 0 ? "  " : " ") + id + (i % 3 == 0 ? " \r\n" : "\r\n");
  }
  ScriptedServer server;
  server.Send(kGreeting)
      .Expect().Send("+OK " + std::to_string(kCount) + " 100\r\n")
      .Expect().Send(list + ".\r\n")
      .Expect().Send(uidl + ".\r\n");
  server.Start();
  GPopClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  ASSERT_EQ(client.stat(), 0u);
  ASSERT_EQ(client.listAll(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.uidlAll(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.table().Count(), kCount);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(client.table()[i].number, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(client.table()[i].size, sizes[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(client.table()[i].uid.Buffer()), ids[static_cast<size_t>(i)]);
  }
  client.abort();
  client.quit();
  server.Join();
}

// Ids up to the bound are kept whole, so two long ids that differ only at
// their end stay two messages.
TEST(GPopClient, LongIdsAreKeptWhole) {
  const std::string stem(GPopClient::kMaxUidLength - 1, 'i');
  ScriptedServer server;
  server.Send(kGreeting)
      .Expect().Send("+OK 2 20\r\n")
      .Expect().Send("+OK\r\n1 " + stem + "A\r\n2 " + stem + "B\r\n.\r\n")
      .Expect().Send("+OK 7 " + stem + "C\r\n")
      .Expect().Send("+OK 9 " + stem + "D\r\n");
  server.Start();
  GPopClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  ASSERT_EQ(client.stat(), 0u);
  ASSERT_EQ(client.uidlAll(), 0u);
  ASSERT_EQ(client.table().Count(), 2);
  EXPECT_EQ(std::string(client.table()[0].uid.Buffer()), stem + "A");
  EXPECT_EQ(std::string(client.table()[1].uid.Buffer()), stem + "B");
  GString uid;
  ASSERT_EQ(client.uid(7, uid), 0u);
  EXPECT_EQ(std::string(uid.Buffer()), stem + "C");
  // A reply for another message than the one asked for is not taken.
  uid = "kept";
  EXPECT_EQ(client.uid(8, uid), 2u);
  EXPECT_STREQ(client.errorText(), "Cannot scan UIDL result");
  EXPECT_STREQ(uid, "kept");
  client.abort();
  client.quit();
  server.Join();
}

TEST(GPopClient, RefusedUserAndPassword) {
  struct Row {
    const char* userReply;
    const char* passReply;
    uint32_t expected;
    const char* errorText;
  };
  const Row rows[] = {
      {"-ERR no such user\r\n", nullptr, 1, "Server: -ERR no such user"},
      {"+OK\r\n", "-ERR [AUTH] Authentication failed.\r\n", 2, "Server: -ERR [AUTH] Authentication failed."},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    ScriptedServer server;
    server.Send(kGreeting).Expect().Send(rows[i].userReply);
    if (rows[i].passReply != nullptr) server.Expect().Send(rows[i].passReply);
    server.Expect().Send("+OK bye\r\n");
    server.Start();
    LogCapture log;
    GPopClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u) << "row " << i;
    EXPECT_EQ(client.login(), rows[i].expected) << "row " << i;
    EXPECT_EQ(client.lastError(), 0u) << "row " << i;
    EXPECT_STREQ(client.errorText(), rows[i].errorText) << "row " << i;
    EXPECT_FALSE(log.Contains(kPassword)) << "row " << i;
    EXPECT_EQ(client.quit(), 0u) << "row " << i;
    server.Join();
  }
}

// Replies no real server sends on request. Each row: the server's part after
// the greeting, and the client's call.
struct BadReply {
  const char* name;
  std::function<void(ScriptedServer&)> script;
  std::function<uint32_t(GPopClient&)> call;
  uint32_t expected;
  const char* logged;  // a log line, or null
};

uint32_t StatThen(GPopClient& client, const std::function<uint32_t(GPopClient&)>& next) {
  uint32_t code = client.stat();
  return code != 0 ? 1000 + code : next(client);
}

TEST(GPopClient, MalformedRepliesAndDroppedConnections) {
  const std::string tenMegabytes(10 * 1024 * 1024, '7');
  const std::string threeMegabytes(3 * 1024 * 1024, '3');
  const std::string tooLong =
      "Line too long in the server's reply (over " + std::to_string(GStream::kDefaultMaxLineLength) + " bytes)";
  const BadReply rows[] = {
      {"STAT without numbers", [](ScriptedServer& s) { s.Expect().Send("+OK\r\n"); },
       [](GPopClient& c) { return c.stat(); }, 2, "Cannot scan STAT result"},
      {"STAT with a sign", [](ScriptedServer& s) { s.Expect().Send("+OK -1 5\r\n"); },
       [](GPopClient& c) { return c.stat(); }, 2, "Cannot scan STAT result"},
      {"STAT of 10 MB", [&](ScriptedServer& s) { s.Expect().Send("+OK 1 " + tenMegabytes + "\r\n"); },
       [](GPopClient& c) { return c.stat(); }, 2, tooLong.c_str()},
      {"negative reply of 10 MB", [&](ScriptedServer& s) { s.Expect().Send("-ERR " + tenMegabytes + "\r\n"); },
       [](GPopClient& c) { return c.noop(); }, 2, tooLong.c_str()},
      {"reply without a line end", [&](ScriptedServer& s) { s.Expect().Send("+OK " + tenMegabytes); },
       [](GPopClient& c) { return c.noop(); }, 2, tooLong.c_str()},
      {"LIST n answered for another message", [](ScriptedServer& s) { s.Expect().Send("+OK 3 100\r\n"); },
       [](GPopClient& c) {
         uint32_t size = 0;
         return c.size(2, size);
       },
       2, "Cannot scan LIST result"},
      {"reply cut off mid-line", [](ScriptedServer& s) { s.Expect().Send("+OK 2 3").Close(); },
       [](GPopClient& c) { return c.stat(); }, platform::wsa::kDisconnected, "Error 10101 - "},
      {"close instead of a reply", [](ScriptedServer& s) { s.Expect().Close(); },
       [](GPopClient& c) { return c.noop(); }, platform::wsa::kDisconnected, "Error 10101 - "},
      {"close in the middle of a listing",
       [](ScriptedServer& s) { s.Expect().Send("+OK 2 20\r\n").Expect().Send("+OK\r\n1 10\r\n").Close(); },
       [](GPopClient& c) { return StatThen(c, [](GPopClient& c) { return c.listAll(); }); },
       platform::wsa::kDisconnected, "Error 10101 - "},
      {"close in the middle of a message",
       [&](ScriptedServer& s) { s.Expect().Send("+OK\r\nline\r\n" + threeMegabytes + "\r\n..x").Close(); },
       [&](GPopClient& c) {
         uint32_t code = c.retrieve(1);
         if (code != 0) return 1000 + code;
         GString line;
         bool end = false;
         if (!c.ReadLine(line, end) || end || line != "line") return 2000u;
         if (!c.ReadLine(line, end) || end || line.Length() != static_cast<int32_t>(threeMegabytes.size())) return 3000u;
         if (!c.ReadLine(line, end) || end || line != ".x") return 4000u;  // the cut-off last line is delivered
         return c.ReadLine(line, end) ? 5000u : c.lastError();
       },
       platform::wsa::kDisconnected, "Error 10101 - "},
      {"a message line past the limit",
       [&](ScriptedServer& s) { s.Expect().Send("+OK\r\nline\r\n" + tenMegabytes + "\r\n.\r\n"); },
       [&](GPopClient& c) {
         uint32_t code = c.retrieve(1);
         if (code != 0) return 1000 + code;
         GString line;
         bool end = false;
         if (!c.ReadLine(line, end) || end || line != "line") return 2000u;
         if (c.ReadLine(line, end)) return 3000u;
         // What follows the cut cannot be read as anything: the connection is gone.
         return c.isConnected() || c.inDataMode() ? 4000u : 2u;
       },
       2, tooLong.c_str()},
  };
  for (const BadReply& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    server.Send(kGreeting);
    row.script(server);
    server.Start();
    LogCapture log;
    GPopClient client;
    SetUpClient(client, server.Port());
    ASSERT_EQ(client.connect(), 0u);
    uint32_t code = row.call(client);
    EXPECT_EQ(code, row.expected);
    EXPECT_FALSE(client.errorText().IsEmpty());
    if (row.logged != nullptr) {
      EXPECT_TRUE(log.Contains(row.logged));
    }
    for (const std::string& line : log.Lines()) EXPECT_LE(line.size(), 4096u);
    // Ends the connection whatever state the server's script left it in.
    client.abort();
    client.quit();
    server.Join();
  }
}

TEST(GPopClient, BadGreetingsCloseTheConnection) {
  struct Row {
    std::string greeting;
    bool closeAfter;
    uint32_t expected;
  };
  const Row rows[] = {
      {std::string("\x01\x02\xff garbage\r\n", 13), false, 1},
      {"-ERR go away\r\n", false, 1},
      {"", true, platform::wsa::kDisconnected},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    ScriptedServer server;
    server.Send(rows[i].greeting);
    if (rows[i].closeAfter) server.Close();
    server.Start();
    GPopClient client;
    SetUpClient(client, server.Port());
    EXPECT_EQ(client.connect(), rows[i].expected) << "row " << i;
    EXPECT_FALSE(client.isConnected()) << "row " << i;
    server.Join();  // ends only when the client has closed its side
  }
}

TEST(GPopClient, UidlWithoutListLookupsOutsideTheTableAndAPartlyReadMessage) {
  ScriptedServer server;
  server.Send(kGreeting)
      .Expect().Send("+OK 2 30\r\n")
      .Expect().Send("+OK\r\n1 first\r\n2 second\r\n.\r\n")
      .Expect().Send("+OK 5 fifth\r\n")
      .Expect().Send("+OK\r\nSubject: left unread\r\n\r\nbody\r\n.\r\n")
      .Expect().Send("+OK deleted\r\n")
      .Expect().Send("+OK\r\n");
  server.Start();
  GPopClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  ASSERT_EQ(client.stat(), 0u);
  ASSERT_EQ(client.uidlAll(), 0u);
  ASSERT_EQ(client.table().Count(), 2);
  EXPECT_EQ(client.table()[1].size, GPopClient::kNoSize);
  EXPECT_STREQ(client.table()[1].uid, "second");
  // No size in the table: left untouched, nothing sent.
  uint32_t size = 77;
  EXPECT_EQ(client.size(2, size), 0u);
  EXPECT_EQ(size, 77u);
  // An id the table lacks is asked for.
  GString uid;
  EXPECT_EQ(client.uid(5, uid), 0u);
  EXPECT_STREQ(uid, "fifth");
  // A message read only in part is skipped before the next command.
  ASSERT_EQ(client.retrieve(1), 0u);
  GString line;
  bool end = false;
  ASSERT_TRUE(client.ReadLine(line, end));
  EXPECT_STREQ(line, "Subject: left unread");
  EXPECT_EQ(client.remove(1), 0u);
  EXPECT_STREQ(client.lastReply(), "+OK deleted");
  EXPECT_EQ(client.quit(), 0u);
  server.Join();
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"STAT", "UIDL", "UIDL 5", "RETR 1", "DELE 1", "QUIT"}));
}

TEST(GPopClient, AbortFromAnotherThreadEndsABlockedCommand) {
  ScriptedServer server;
  server.Send(kGreeting).Expect();  // reads NOOP, never answers
  server.Start();
  LogCapture log;
  GPopClient client;
  SetUpClient(client, server.Port());
  ASSERT_EQ(client.connect(), 0u);
  std::atomic<int> workerTid{0};
  uint32_t code = 0;
  std::thread worker([&] {
    workerTid = static_cast<int>(::gettid());
    code = client.noop();
  });
  while (workerTid == 0) std::this_thread::yield();
  orbel::test::WaitUntilBlocked(workerTid);
  client.abort();
  worker.join();
  EXPECT_EQ(code, platform::wsa::kInterrupted);
  EXPECT_FALSE(client.isConnected());
  EXPECT_STREQ(client.errorText(), platform::SocketErrorText(platform::wsa::kInterrupted));
  EXPECT_TRUE(log.Contains("POP3: Test - Error 10004 - "));
  EXPECT_EQ(client.quit(), 0u);
  server.Join();
}

TEST(GPopClient, TlsFailureIsATransportErrorNotARefusal) {
  ScriptedServer server;
  server.Send("+OK plain server\r\n").Close();
  server.Start();
  GPopClient client;
  SetUpClient(client, server.Port(), true);
  uint32_t code = client.connect();
  EXPECT_EQ(code, GSocket::kErrorFailedInClient);
  EXPECT_EQ(client.lastError(), code);
  EXPECT_FALSE(client.errorText().IsEmpty());
  EXPECT_FALSE(client.isConnected());
  server.Join();
}

}  // namespace
