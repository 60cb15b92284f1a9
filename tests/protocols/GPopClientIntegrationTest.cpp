/*
 * Runs GPopClient against the live test servers of the ServersTest fixture: each test stores
 * messages through servers(), sets the client up from the servers' host, ports and values, and
 * drives whole POP3 sessions on the plain port, over TLS and through SOCKS5. ReadData drains each
 * multi-line answer up to its end marker, so every following command starts in step. A deletion is
 * checked by opening a second connection after QUIT and counting what is left. Other tests cover
 * commands sent ahead under PIPELINING, a wrong password kept out of the log, certificate refusal
 * and socket errors.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SocksSelected.h"
#include "TestServers.h"
#include "net/GProxyConfig.h"
#include "platform/Socket.h"
#include "protocols/GPopClient.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;
using orbel::test::SocksSelected;

// Its byte count, CRLFs included, is what the tests expect back from STAT and LIST, so the server
// must store it unchanged.
const char* const kPlainMessage =
    "From: sender@example.org\r\n"
    "To: orbel@localhost\r\n"
    "Subject: First\r\n"
    "\r\n"
    "Nothing special here.\r\n";

// Body lines that POP3 must stuff and the client must unstuff.
const std::vector<std::string> kDottedBody = {".starts with a dot", "..two dots", ".", "last line"};

// Three header fields and the blank line give four lines ahead of kDottedBody; the tests skip
// exactly those four with message.begin() + 4.
std::string DottedMessage() {
  std::string text = "From: sender@example.org\r\nTo: orbel@localhost\r\nSubject: Dots\r\n\r\n";
  for (const std::string& line : kDottedBody) text += line + "\r\n";
  return text;
}

class PopWithServers : public orbel::test::ServersTest {
 protected:
  // A null password takes the configured one; CA_FILE lets the TLS ports be verified against the
  // test CA instead of refused.
  void SetUpClient(GPopClient& client, const char* portKey, bool tls, const char* password = nullptr) {
    client.setUp("Integration", servers().host().c_str(), servers().value("USER").c_str(),
                 password != nullptr ? password : servers().value("PASSWORD").c_str(),
                 static_cast<uint32_t>(servers().port(portKey)), tls);
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    client.setTlsOptions(options);
  }

  // Connected on the plain port, logged in, STAT read.
  void OpenPlain(GPopClient& client) {
    SetUpClient(client, "POP3_PORT", false);
    ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
    ASSERT_EQ(client.login(), 0u);
    ASSERT_EQ(client.stat(), 0u);
  }

  void PutMessages() {
    std::string error;
    ASSERT_TRUE(servers().putMessage(kPlainMessage, error)) << error;
    ASSERT_TRUE(servers().putMessage(DottedMessage(), error)) << error;
  }

  // Lines until the end of data.
  static std::vector<std::string> ReadData(GPopClient& client, bool& failed) {
    std::vector<std::string> lines;
    GString line;
    bool end = false;
    failed = false;
    while (!end) {
      if (!client.ReadLine(line, end)) {
        failed = true;
        break;
      }
      if (!end) lines.emplace_back(line.Buffer());
    }
    return lines;
  }

  // Login, STAT, LIST, UIDL, TOP 1 0, RETR 2 and DELE 2, QUIT; then a second
  // connection sees only the first message.
  void WholeConversation(const char* portKey, bool tls) {
    PutMessages();
    GPopClient client;
    SetUpClient(client, portKey, tls);
    ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
    ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
    ASSERT_EQ(client.stat(), 0u);
    ASSERT_EQ(client.messageCount(), 2u);
    // Both messages together: the sum of the two strings' sizes.
    EXPECT_EQ(client.mailboxSize(), std::string(kPlainMessage).size() + DottedMessage().size());
    ASSERT_EQ(client.listAll(), 0u);
    ASSERT_EQ(client.table().Count(), 2);
    EXPECT_EQ(client.table()[0].size, std::string(kPlainMessage).size());
    EXPECT_EQ(client.table()[1].size, DottedMessage().size());
    ASSERT_EQ(client.uidlAll(), 0u);
    // Copied so the second session can check that the surviving message keeps its UID once message
    // 2 is gone.
    GString firstUid(client.table()[0].uid.Buffer());
    EXPECT_FALSE(firstUid.IsEmpty());
    EXPECT_FALSE(client.table()[1].uid.IsEmpty());

    bool failed = false;
    ASSERT_EQ(client.top(1, 0), 0u);
    std::vector<std::string> header = ReadData(client, failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(header, (std::vector<std::string>{"From: sender@example.org", "To: orbel@localhost", "Subject: First", ""}));

    ASSERT_EQ(client.retrieve(2), 0u);
    std::vector<std::string> message = ReadData(client, failed);
    ASSERT_FALSE(failed);
    // Four header lines plus the four body lines, which must come back unstuffed, including the
    // lone "." line.
    ASSERT_EQ(message.size(), 4 + kDottedBody.size());
    EXPECT_EQ(std::vector<std::string>(message.begin() + 4, message.end()), kDottedBody);

    // DELE only marks the message; POP3 removes it when QUIT succeeds, which the second connection
    // below confirms with a count of 1.
    ASSERT_EQ(client.remove(2), 0u);
    EXPECT_EQ(client.noop(), 0u);
    ASSERT_EQ(client.quit(), 0u);
    EXPECT_FALSE(client.isConnected());

    GPopClient again;
    SetUpClient(again, portKey, tls);
    ASSERT_EQ(again.connect(), 0u);
    ASSERT_EQ(again.login(), 0u);
    ASSERT_EQ(again.stat(), 0u);
    EXPECT_EQ(again.messageCount(), 1u);
    GString uid;
    ASSERT_EQ(again.uid(1, uid), 0u);
    EXPECT_STREQ(uid, firstUid);
    EXPECT_EQ(again.quit(), 0u);
  }
};

TEST_F(PopWithServers, WholeConversationPlain) { WholeConversation("POP3_PORT", false); }

TEST_F(PopWithServers, WholeConversationTlsVerifiedAgainstTheTestCa) { WholeConversation("POP3S_PORT", true); }

TEST_F(PopWithServers, WholeConversationThroughSocks5) {
  // Held until the end of the test so both sessions of the conversation run with the SOCKS port it
  // was given.
  SocksSelected selected(servers().port("SOCKS_PORT"));
  WholeConversation("POP3_PORT", false);
}

TEST_F(PopWithServers, WholeConversationTlsThroughSocks5) {
  SocksSelected selected(servers().port("SOCKS_PORT"));
  WholeConversation("POP3S_PORT", true);
}

// TOPs sent ahead (only once CAPA listed PIPELINING) are answered by the
// next top() calls with the same arguments, in order; any other command,
// QUIT included, first drops their replies and data.
TEST_F(PopWithServers, TopSentAheadIsAnsweredOnceAndDroppedByOtherCommands) {
  PutMessages();
  GPopClient client;
  ASSERT_NO_FATAL_FAILURE(OpenPlain(client));
  ASSERT_EQ(client.uidlAll(), 0u);
  // After UIDL the table holds two entries, so it answers for message 2 but not 3.
  EXPECT_TRUE(client.tableAnswers(2));
  EXPECT_FALSE(client.tableAnswers(3));

  bool failed = false;
  // pipelining() is still unknown before CAPA, so sending ahead is refused with 1.
  EXPECT_EQ(client.sendTopAhead(1, 0), 1u) << "nothing ahead before CAPA listed PIPELINING";
  ASSERT_EQ(client.capabilities(), 0u);
  ASSERT_TRUE(client.pipelining());
  ASSERT_EQ(client.sendTopAhead(1, 0), 0u);
  ASSERT_EQ(client.sendTopAhead(2, 0), 0u);
  // Each later top() with the same arguments consumes the matching reply, oldest first, leaving
  // none ahead.
  EXPECT_EQ(client.commandsAhead(), 2u);
  ASSERT_EQ(client.top(1, 0), 0u);
  EXPECT_EQ(ReadData(client, failed).size(), 4u);
  ASSERT_FALSE(failed);
  ASSERT_EQ(client.top(2, 0), 0u);
  EXPECT_EQ(ReadData(client, failed).size(), 4u);
  ASSERT_FALSE(failed);
  EXPECT_EQ(client.commandsAhead(), 0u);

  // The pending TOP 1 reply and its data are discarded inside retrieve(), so the lines read below
  // are RETR's.
  ASSERT_EQ(client.sendTopAhead(1, 0), 0u);
  ASSERT_EQ(client.retrieve(2), 0u);
  std::vector<std::string> message = ReadData(client, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::vector<std::string>(message.begin() + 4, message.end()), kDottedBody);

  ASSERT_EQ(client.remove(1), 0u);
  // quit() drops this TOP's answer first; the +OK checked next is therefore QUIT's own.
  ASSERT_EQ(client.sendTopAhead(2, 0), 0u);
  EXPECT_EQ(client.quit(), 0u);
  EXPECT_STREQ(client.lastReply().Left(3), "+OK");

  // QUIT was understood: the deletion took effect.
  GPopClient again;
  ASSERT_NO_FATAL_FAILURE(OpenPlain(again));
  EXPECT_EQ(again.messageCount(), 1u);
  EXPECT_EQ(again.quit(), 0u);
}

// CAPA sent right after the log-in is answered by the next capabilities();
// QUIT sent ahead ends the session for every other command, and the next
// quit() reads its answer (the deletion then took effect).
TEST_F(PopWithServers, CapaAndQuitSentAheadAreAnsweredLater) {
  PutMessages();
  GPopClient client;
  SetUpClient(client, "POP3_PORT", false);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.login(), 0u);
  ASSERT_EQ(client.sendCapabilitiesAhead(), 0u);
  EXPECT_EQ(client.commandsAhead(), 1u);
  // A second command ahead is refused with 1 while the first is unanswered.
  EXPECT_EQ(client.sendCapabilitiesAhead(), 1u) << "only one command ahead";
  // PIPELINING is only known once capabilities() reads the CAPA answer sent ahead.
  EXPECT_FALSE(client.pipelining());
  ASSERT_EQ(client.capabilities(), 0u);
  EXPECT_TRUE(client.pipelining());
  EXPECT_EQ(client.commandsAhead(), 0u);
  ASSERT_EQ(client.stat(), 0u);
  EXPECT_EQ(client.messageCount(), 2u);

  // Another command first reads the CAPA's answer and what follows it.
  ASSERT_EQ(client.sendCapabilitiesAhead(), 0u);
  ASSERT_EQ(client.remove(1), 0u);
  EXPECT_STREQ(client.lastReply().Left(3), "+OK");

  ASSERT_EQ(client.sendQuit(), 0u);
  // After QUIT went out, other commands fail with 2 and send nothing, yet the connection stays
  // open until quit() reads the answer.
  EXPECT_EQ(client.noop(), 2u) << "nothing is sent after QUIT";
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.quit(), 0u);
  EXPECT_STREQ(client.lastReply().Left(3), "+OK");
  EXPECT_FALSE(client.isConnected());
  // With the connection closed there is nothing to send QUIT on, so 1.
  EXPECT_EQ(client.sendQuit(), 1u);

  GPopClient again;
  ASSERT_NO_FATAL_FAILURE(OpenPlain(again));
  EXPECT_EQ(again.messageCount(), 1u);
  EXPECT_EQ(again.quit(), 0u);
}

// A rejected PASS gives 2; the error text carries the server's -ERR line and the log masks the
// password as [password].
TEST_F(PopWithServers, WrongPasswordGives2AndNeverShowsThePassword) {
  const char* wrong = "not-the-password-42";
  LogCapture log;
  GPopClient client;
  SetUpClient(client, "POP3_PORT", false, wrong);
  ASSERT_EQ(client.connect(), 0u);
  EXPECT_EQ(client.login(), 2u);
  EXPECT_TRUE(client.errorText().StartsWith("Server: -ERR")) << client.errorText().Buffer();
  EXPECT_EQ(client.errorText().Find(wrong), -1);
  EXPECT_TRUE(log.Contains("POP3: Integration - [TX]: PASS [password]"));
  EXPECT_FALSE(log.Contains(wrong));
  // Its result is ignored; it only ends the session whatever state login left.
  client.quit();
}

TEST_F(PopWithServers, UntrustedServerIsRefusedUnlessAcceptedExplicitly) {
  GPopClient client;
  SetUpClient(client, "POP3S_UNTRUSTED_PORT", true);
  // The same client reconnects below once acceptUnverified is set, so the refusal comes only from
  // verification.
  EXPECT_EQ(client.connect(), GSocket::kErrorCertificate);
  EXPECT_NE(client.errorText().Find("could not be verified"), -1) << client.errorText().Buffer();
  EXPECT_FALSE(client.isConnected());

  GTlsOptions options;
  options.acceptUnverified = true;
  client.setTlsOptions(options);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  EXPECT_EQ(client.login(), 0u);
  EXPECT_EQ(client.quit(), 0u);
}

TEST_F(PopWithServers, UnresolvableHostAndClosedPort) {
  GPopClient client;
  // The .invalid top-level domain is reserved and never resolves; the client reports that as
  // kInvalidArgument with the matching text.
  client.setUp("Integration", "no-such-host.invalid", "u", "p", 110, false);
  EXPECT_EQ(client.connect(), platform::wsa::kInvalidArgument);
  EXPECT_STREQ(client.errorText(), platform::SocketErrorText(platform::wsa::kInvalidArgument));

  // Bound but not listening: refused, and the port stays ours meanwhile.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  client.setUp("Integration", "127.0.0.1", "u", "p", ntohs(address.sin_port), false);
  EXPECT_EQ(client.connect(), platform::wsa::kConnectionRefused);
  EXPECT_STREQ(client.errorText(), platform::SocketErrorText(platform::wsa::kConnectionRefused));
  EXPECT_FALSE(client.isConnected());
  ::close(holder);
}

}  // namespace
