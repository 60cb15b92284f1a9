/*
 * Runs GImapClient against real IMAP servers provided by ServersTest, whose host, ports, users,
 * passwords and CA file are read by key. Each test stores its messages straight into the mailbox
 * with putMessage, logs in on the plain or TLS port and checks return codes: 0 on success, and 1
 * or 2 in the failure cases each test sets up. LogCapture records what the client logs, so tests
 * can check command tags and that no password is written. Some tests open a second session to
 * observe server state apart from the client under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "TestServers.h"
#include "platform/Socket.h"
#include "protocols/GImapClient.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;

// Header lines end in CR LF and a blank line precedes the body, so a fetched header reads From,
// To, Subject and an empty line.
std::string Message(const std::string& subject, const std::string& body) {
  return "From: sender@example.org\r\nTo: orbel@localhost\r\nSubject: " + subject + "\r\n\r\n" + body;
}

class ImapWithServers : public orbel::test::ServersTest {
 protected:
  // The CA file is always set, so the TLS port can verify the server against the test CA; the key
  // arguments select which port and credentials are used.
  void SetUpClient(GImapClient& client, const char* portKey = "IMAP_PORT", bool tls = false,
                   const char* userKey = "USER", const char* passwordKey = "PASSWORD") {
    client.setUp("Integration", servers().host().c_str(), static_cast<uint32_t>(servers().port(portKey)),
                 servers().value(userKey).c_str(), servers().value(passwordKey).c_str(), tls);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    client.setTlsOptions(options);
  }

  // Connected and logged in on the plain port.
  void Open(GImapClient& client) {
    SetUpClient(client);
    ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
    ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  }

  // Stores the message in the mailbox directly, without an IMAP session.
  void Put(const std::string& content) {
    std::string error;
    ASSERT_TRUE(servers().putMessage(content, error)) << error;
  }

  // The lines of the message fetchBody made ready, until the end of data.
  static std::vector<std::string> ReadBody(GImapClient& client, bool& failed) {
    std::vector<std::string> lines;
    GStringBuffer line;
    bool end = false;
    uint32_t consumed = 0;
    failed = false;
    for (;;) {
      // A false return ends reading as a failure; end marks the end of the data, and that call's
      // line is not kept.
      if (!client.ReadLineBytes(line, end, consumed)) {
        failed = true;
        break;
      }
      if (end) break;
      // Lines are stored without line ends; the tests add two bytes per line to recover the
      // message size.
      lines.emplace_back(line.Buffer(), static_cast<size_t>(line.Length()));
    }
    return lines;
  }

  // The number of unseen messages in INBOX, seen from a second session.
  uint32_t UnseenCount() {
    // An independent login, so the count comes from the server alone and not from the state of the
    // client being tested.
    GImapClient other;
    Open(other);
    // Criteria narrow messageCount to the matching messages, as the SUBJECT case below shows.
    EXPECT_EQ(other.select("INBOX", "UNSEEN"), 0u) << other.errorText().Buffer();
    const uint32_t count = other.messageCount();
    other.logout();
    return count;
  }
};

TEST_F(ImapWithServers, LoginTagsCommandsAndNeverLogsThePassword) {
  LogCapture log;
  GImapClient client;
  Open(client);
  EXPECT_TRUE(client.isLoggedIn());
  EXPECT_TRUE(client.hasCapability("idle"));
  ASSERT_EQ(client.select("INBOX"), 0u);
  // Tags count up from C000001 per command in the session, and LOGIN shows [password] in place of
  // the secret.
  EXPECT_TRUE(log.Contains("IMAP: Integration - [TX]: C000001 CAPABILITY"));
  EXPECT_TRUE(log.Contains("IMAP: Integration - [TX]: C000002 LOGIN orbel [password]"));
  EXPECT_TRUE(log.Contains("IMAP: Integration - [TX]: C000003 SELECT INBOX"));
  EXPECT_FALSE(log.Contains(servers().value("PASSWORD")));
  EXPECT_EQ(client.logout(), 0u);
  EXPECT_FALSE(client.isConnected());
}

TEST_F(ImapWithServers, WrongPasswordIsRefusedWithoutShowingIt) {
  const char* wrong = "not-the-password-42";
  LogCapture log;
  GImapClient client;
  client.setUp("Integration", servers().host().c_str(), static_cast<uint32_t>(servers().port("IMAP_PORT")),
               servers().value("USER").c_str(), wrong, false);
  ASSERT_EQ(client.connect(), 0u);
  // A refused login returns 1, and errorText holds the server's tagged NO reply without the
  // password.
  EXPECT_EQ(client.login(), 1u);
  EXPECT_FALSE(client.isLoggedIn());
  EXPECT_TRUE(client.errorText().StartsWith("Server: C000002 NO")) << client.errorText().Buffer();
  EXPECT_EQ(client.errorText().Find(wrong), -1);
  EXPECT_FALSE(log.Contains(wrong));
  client.logout();
}

// The password holds spaces, quotes and a backslash: it must travel quoted
// with escapes, and arrive as it is.
TEST_F(ImapWithServers, PasswordWithSpacesQuotesAndBackslashLogsIn) {
  const std::string password = servers().value("PASSWORD3");
  ASSERT_NE(password.find_first_of(" \"\\"), std::string::npos) << "the servers need USER3/PASSWORD3";
  LogCapture log;
  GImapClient client;
  SetUpClient(client, "IMAP_PORT", false, "USER3", "PASSWORD3");
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.select("INBOX"), 0u);
  EXPECT_FALSE(log.Contains(password));
  EXPECT_EQ(client.logout(), 0u);
}

// With tls true on the IMAPS port, TLS begins at connect and the certificate is checked against
// CA_FILE.
TEST_F(ImapWithServers, TlsFromTheFirstByteVerifiedAgainstTheTestCa) {
  Put(Message("Over TLS", "Body\r\n"));
  GImapClient client;
  SetUpClient(client, "IMAPS_PORT", true);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.login(), 0u);
  ASSERT_EQ(client.select("INBOX"), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  EXPECT_EQ(client.logout(), 0u);
}

// A folder with a non-ASCII name travels in modified UTF-7 and is listed
// in UTF-8; it can be selected, filled by COPY and deleted.
TEST_F(ImapWithServers, NonAsciiFolderIsCreatedListedFilledAndDeleted) {
  const char* name = "Ricevuta & Spedita \xC3\xA8 \xE2\x82\xAC";  // "è €"
  Put(Message("One", "First body\r\n"));
  LogCapture log;
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.createFolder(name), 0u) << client.errorText().Buffer();
  // In modified UTF-7 a literal & is written &- and each run of non-ASCII characters becomes
  // base64 between & and -; the name is quoted because it contains spaces.
  EXPECT_TRUE(log.Contains("CREATE \"Ricevuta &- Spedita &AOg- &IKw-\""));

  std::vector<GImapClient::Folder> folders;
  ASSERT_EQ(client.listFolders(folders), 0u);
  auto named = [&](const char* wanted) {
    return std::find_if(folders.begin(), folders.end(), [&](const GImapClient::Folder& f) { return f.name == wanted; });
  };
  ASSERT_NE(named(name), folders.end());
  ASSERT_NE(named("INBOX"), folders.end());
  // A nonzero delimiter means the LIST reply supplied the hierarchy separator.
  EXPECT_NE(named(name)->delimiter, 0);
  EXPECT_FALSE(named(name)->noSelect);

  ASSERT_EQ(client.select("INBOX"), 0u);
  ASSERT_EQ(client.copy(1, name), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.select(name), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  EXPECT_NE(client.uidValidity(), 0u);

  // INBOX is selected again so the folder being deleted is not the selected one.
  ASSERT_EQ(client.select("INBOX"), 0u);
  ASSERT_EQ(client.deleteFolder(name), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.listFolders(folders), 0u);
  EXPECT_EQ(named(name), folders.end());
  EXPECT_EQ(client.select(name), 1u) << "a folder that is gone cannot be selected";
  EXPECT_EQ(client.logout(), 0u);
}

TEST_F(ImapWithServers, SelectReadsCountUidValidityAndUidsOfTheFolder) {
  for (int i = 1; i <= 3; ++i) Put(Message("Message " + std::to_string(i), "Body\r\n"));
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.select("INBOX"), 0u);
  EXPECT_EQ(client.messageCount(), 3u);
  EXPECT_NE(client.uidValidity(), 0u);
  // uids() follows message-number order, so uids()[n-1] maps back to number n, and an unknown UID
  // gives -1.
  ASSERT_EQ(client.fetchUids(), 0u);
  ASSERT_EQ(client.uids().size(), 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_FALSE(client.uids()[n - 1].IsEmpty());
    EXPECT_EQ(client.numberOfUid(client.uids()[n - 1]), static_cast<int32_t>(n));
  }
  EXPECT_EQ(client.numberOfUid("999999"), -1);

  // Headers of a range: numbers, sizes, UIDs and the header bytes.
  ASSERT_EQ(client.fetchHeaders(2, 3), 0u);
  std::vector<GImapClient::HeaderItem> items;
  for (;;) {
    GImapClient::HeaderItem item;
    bool done = false;
    // done turns true after the last message of the range, so the range 2 to 3 yields exactly two
    // items.
    ASSERT_EQ(client.readNextHeader(item, done), 0u) << client.errorText().Buffer();
    if (done) break;
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].number, 2u);
  EXPECT_EQ(items[1].number, 3u);
  EXPECT_STREQ(items[0].uid, client.uids()[1]);
  // size is the whole message, not only its header.
  EXPECT_EQ(items[0].size, Message("Message 2", "Body\r\n").size());
  EXPECT_NE(std::string(items[1].header.Buffer()).find("Subject: Message 3\r\n"), std::string::npos);
  EXPECT_EQ(std::string(items[1].header.Buffer()).find("Body"), std::string::npos);

  // With criteria, the folder narrows to the results and the UIDs are theirs.
  ASSERT_EQ(client.select("INBOX", "SUBJECT \"Message 2\""), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  ASSERT_EQ(client.fetchUids(), 0u);
  ASSERT_EQ(client.uids().size(), 1u);
  // The single match keeps its real message number, 2, in INBOX.
  EXPECT_EQ(client.numberOfUid(client.uids()[0]), 2);

  // In two halves: the same folder state once the answer is read; another
  // command in between takes the answer, and the folder is not selected.
  ASSERT_EQ(client.sendSelect("INBOX", "SUBJECT \"Message 3\""), 0u);
  ASSERT_EQ(client.finishSelect(), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  ASSERT_EQ(client.sendSelect("INBOX"), 0u);
  // noop reads the pending SELECT answer itself, so finishSelect then returns 2 and no folder is
  // selected.
  EXPECT_EQ(client.noop(), 0u);
  EXPECT_EQ(client.finishSelect(), 2u);
  EXPECT_EQ(client.sendSelect("No such folder"), 0u);
  // A missing folder returns 1, and the connection stays open.
  EXPECT_EQ(client.finishSelect(), 1u);
  EXPECT_TRUE(client.isConnected());
  ASSERT_EQ(client.sendSelect("INBOX"), 0u);
  ASSERT_EQ(client.finishSelect(), 0u);
  // A complete select afterwards brings back the unfiltered count of three.
  EXPECT_EQ(client.messageCount(), 3u);
  EXPECT_EQ(client.logout(), 0u);
}

// Whole message, header only and a partial body, all with body.peek: the
// server's \Seen flag stays unset.
TEST_F(ImapWithServers, BodiesAreFetchedWithoutSettingSeen) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "Line " + std::to_string(i) + " of the body\r\n";
  Put(Message("Long", body));
  Put(Message("Short", "Only line\r\n"));
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.select("INBOX"), 0u);

  bool failed = false;
  ASSERT_EQ(client.fetchBody(1, -1), 0u) << client.errorText().Buffer();
  std::vector<std::string> whole = ReadBody(client, failed);
  ASSERT_FALSE(failed) << client.errorText().Buffer();
  // Four header lines (From, To, Subject and the blank line) plus the 200 body lines.
  ASSERT_EQ(whole.size(), 4u + 200u);
  EXPECT_EQ(whole[2], "Subject: Long");
  EXPECT_EQ(whole.back(), "Line 199 of the body");

  ASSERT_EQ(client.fetchBody(1, 0), 0u);
  std::vector<std::string> header = ReadBody(client, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(header, (std::vector<std::string>{"From: sender@example.org", "To: orbel@localhost", "Subject: Long", ""}));

  ASSERT_EQ(client.fetchBody(1, 300), 0u);
  std::vector<std::string> part = ReadBody(client, failed);
  ASSERT_FALSE(failed);
  size_t bytes = 0;
  for (const std::string& line : part) bytes += line.size() + 2;
  // A limit of 300 bytes plus the two that the loop adds for the last line's end.
  EXPECT_LE(bytes, 302u);
  EXPECT_GT(part.size(), 4u);
  EXPECT_LT(part.size(), whole.size());

  // A message left unread is skipped by the next command.
  ASSERT_EQ(client.fetchBody(1, -1), 0u);
  GString first;
  bool end = false;
  // Only the first line of message 1 is read; the rest is left for the next command to skip.
  ASSERT_TRUE(client.ReadLine(first, end));
  ASSERT_EQ(client.fetchBody(2, -1), 0u);
  std::vector<std::string> second = ReadBody(client, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(second.back(), "Only line");
  EXPECT_EQ(client.noop(), 0u);
  EXPECT_EQ(client.logout(), 0u);

  // Counted after logout from a second session, so nothing held in this client affects it.
  EXPECT_EQ(UnseenCount(), 2u);
}

TEST_F(ImapWithServers, DeletedMessagesGoAtCloseAndMoveCopiesFirst) {
  for (int i = 1; i <= 3; ++i) Put(Message("Message " + std::to_string(i), "Body\r\n"));
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.createFolder("Archive"), 0u);
  ASSERT_EQ(client.select("INBOX"), 0u);
  // Only flags message 1; it disappears when the folder is closed at logout.
  ASSERT_EQ(client.markDeleted(1), 0u);
  ASSERT_EQ(client.move(3, "Archive"), 0u);
  // Moving to a folder that does not exist returns 1.
  EXPECT_EQ(client.move(2, "No such folder"), 1u);
  EXPECT_EQ(client.logout(), 0u);

  GImapClient again;
  Open(again);
  ASSERT_EQ(again.select("INBOX"), 0u);
  // Message 1 was deleted and message 3 moved, so only message 2 remains.
  EXPECT_EQ(again.messageCount(), 1u);
  ASSERT_EQ(again.fetchBody(1, 0), 0u);
  bool failed = false;
  // Index 2 is the Subject line of the fetched header.
  EXPECT_EQ(ReadBody(again, failed)[2], "Subject: Message 2");
  ASSERT_EQ(again.select("Archive"), 0u);
  EXPECT_EQ(again.messageCount(), 1u);
  ASSERT_EQ(again.markAllDeleted(), 0u);
  // CLOSE and LOGOUT sent ahead: nothing else goes, and their answers are
  // read by logout (the deletion took effect).
  ASSERT_EQ(again.sendLogout(), 0u);
  // Once CLOSE and LOGOUT have been sent, any further command is refused with 2.
  EXPECT_EQ(again.noop(), 2u);
  EXPECT_EQ(again.logout(), 0u);
  EXPECT_FALSE(again.isConnected());
  // With the connection closed, sending LOGOUT again returns 1.
  EXPECT_EQ(again.sendLogout(), 1u);

  GImapClient third;
  Open(third);
  ASSERT_EQ(third.select("Archive"), 0u);
  // Archive is empty because the CLOSE sent ahead expunged the message marked deleted.
  EXPECT_EQ(third.messageCount(), 0u);
  EXPECT_EQ(third.logout(), 0u);
}

TEST_F(ImapWithServers, AppendOfAFiveMegabyteMessage) {
  std::string message = "From: sender@example.org\r\nSubject: Big\r\n\r\n";
  const std::string line(76, 'x');
  while (message.size() < 5u * 1024 * 1024) message += line + "\r\n";
  GImapClient client;
  Open(client);
  // append announces the exact byte count, then Write sends the content in pieces and appendEnd
  // completes the command.
  ASSERT_EQ(client.append("INBOX", static_cast<uint32_t>(message.size())), 0u) << client.errorText().Buffer();
  for (size_t at = 0; at < message.size();) {
    // Chunks of 65536 bytes; the last one is shorter because the message ends a little past a
    // whole number of chunks.
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(65536, message.size() - at));
    uint32_t written = 0;
    ASSERT_TRUE(client.Write(message.data() + at, chunk, written));
    ASSERT_EQ(written, chunk);
    at += chunk;
  }
  ASSERT_EQ(client.appendEnd(false), 0u) << client.errorText().Buffer();

  ASSERT_EQ(client.select("INBOX"), 0u);
  ASSERT_EQ(client.messageCount(), 1u);
  ASSERT_EQ(client.fetchHeaders(1, 1), 0u);
  GImapClient::HeaderItem item;
  bool done = false;
  ASSERT_EQ(client.readNextHeader(item, done), 0u);
  ASSERT_FALSE(done);
  EXPECT_EQ(item.size, message.size());
  ASSERT_EQ(client.readNextHeader(item, done), 0u);
  EXPECT_TRUE(done);

  ASSERT_EQ(client.fetchBody(1, -1), 0u);
  bool failed = false;
  std::vector<std::string> lines = ReadBody(client, failed);
  ASSERT_FALSE(failed);
  size_t bytes = 0;
  for (const std::string& each : lines) bytes += each.size() + 2;
  // Every line ends in CR LF, so the line lengths plus two each add up to the full message size.
  EXPECT_EQ(bytes, message.size());

  // Appending to a folder that does not exist is refused, and the
  // connection goes on.
  EXPECT_EQ(client.append("No such folder", 10), 1u);
  EXPECT_EQ(client.noop(), 0u);
  EXPECT_EQ(client.logout(), 0u);
}

// A message delivered while the client idles is reported; a wait with no
// news times out and leaves the connection idle and usable.
TEST_F(ImapWithServers, IdleReportsADeliveryAndTimesOutQuietly) {
  Put(Message("Before", "Body\r\n"));
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.select("INBOX"), 0u);
  ASSERT_EQ(client.messageCount(), 1u);
  ASSERT_TRUE(client.hasCapability("IDLE"));
  ASSERT_EQ(client.idleStart(), 0u) << client.errorText().Buffer();
  bool news = true;
  // A 50 ms wait with nothing new returns 0 with news false, and the connection stays in IDLE.
  ASSERT_EQ(client.idleWait(50, news), 0u);
  EXPECT_FALSE(news);
  EXPECT_TRUE(client.isConnected());

  Put(Message("While idle", "Body\r\n"));
  // Dovecot notices a maildir change within a second or two; the wait ends
  // as soon as it reports it.
  news = false;
  // Up to thirty one-second waits; the loop stops at the first one that reports news.
  for (int i = 0; i < 30 && !news; ++i) ASSERT_EQ(client.idleWait(1000, news), 0u) << client.errorText().Buffer();
  EXPECT_TRUE(news);
  // The count comes from what the server reported during IDLE, without a new select.
  EXPECT_EQ(client.messageCount(), 2u);
  ASSERT_EQ(client.idleDone(), 0u);

  // Any command ends an IDLE still running first.
  ASSERT_EQ(client.idleStart(), 0u);
  // fetchUids ends the running IDLE before it sends its own command.
  ASSERT_EQ(client.fetchUids(), 0u);
  EXPECT_EQ(client.uids().size(), 2u);
  EXPECT_EQ(client.logout(), 0u);
}

TEST_F(ImapWithServers, AbortEndsAnIdleWaitAtOnce) {
  GImapClient client;
  Open(client);
  ASSERT_EQ(client.select("INBOX"), 0u);
  ASSERT_EQ(client.idleStart(), 0u);
  // Whether the abort comes before or during the wait, the wait ends with
  // it instead of running its ten minutes.
  std::thread aborter([&] { client.abort(); });
  bool news = true;
  // The abort makes the wait return kInterrupted and leaves the client disconnected.
  EXPECT_EQ(client.idleWait(600000, news), platform::wsa::kInterrupted);
  aborter.join();
  EXPECT_FALSE(news);
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
