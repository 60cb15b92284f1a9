/*
 * Exercises GSocket and GProxyConfig without external servers. The cases cover system errors
 * mapped to Windows Sockets codes, the ErrorText rules, relay refusal, line reads and writes,
 * refused and aborted connections, TLS failures and SOCKS 5 negotiation. Each network test scripts
 * a ScriptedServer first (what to expect, what to send, when to close), then starts it and drives
 * the socket. It then Joins or Stops the server and compares the bytes the server received.
 */
#include "net/GSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "net/GProxyConfig.h"
#include "platform/Socket.h"
#include "SocksSelected.h"
#include "tests/net/ScriptedServer.h"

namespace {

using orbel::test::ScriptedServer;
using orbel::test::SocksSelected;

// Connect runs only if Create succeeded, and the first nonzero code is returned.
uint32_t ConnectTo(GSocket& socket, uint16_t port, const char* host = "127.0.0.1", bool tls = false) {
  socket.SetPort(port);
  uint32_t code = socket.Create(tls);
  return code != 0 ? code : socket.Connect(host);
}

// Each value becomes one char, so zero bytes stay in the string, where a C string literal would
// end early.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

TEST(SocketErrors, SystemErrorsTranslateToWindowsSocketsCodesWithTexts) {
  struct Row {
    int systemError;
    uint32_t code;
  };
  const Row rows[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {EWOULDBLOCK, 10035}, {EAGAIN, 10035},
                      {ECONNRESET, 10054},   {EPIPE, 10054},     {EINVAL, 10022},      {EHOSTUNREACH, 10065},
                      {EINTR, 10004},        {ENOTCONN, 10057},  {EIO, 10107}};
  // Several system errors share one code, and each resulting code must also have a text.
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    uint32_t code = platform::TranslateSocketError(rows[i].systemError);
    EXPECT_EQ(code, rows[i].code) << "row " << i;
    EXPECT_NE(platform::SocketErrorText(code), nullptr) << "row " << i;
  }
}

TEST(SocketErrors, ErrorTextRules) {
  GSocket socket;
  EXPECT_STREQ(socket.ErrorText(GSocket::kErrorOpenSsl), "Error starting OpenSSL.");
  EXPECT_STREQ(socket.ErrorText(10061), platform::SocketErrorText(10061));
  // A code with no text of its own prints as "Error n. " plus its unsigned value, so 0xFFFFFFFF
  // gives 4294967295, not -1.
  EXPECT_STREQ(socket.ErrorText(12345), "Error n. 12345");
  EXPECT_STREQ(socket.ErrorText(0xFFFFFFFFu), "Error n. 4294967295");
  // With nothing recorded, kErrorFailed prints as its value, 1. In the TLS handshake test below,
  // its text is instead the socket's FailureText.
  EXPECT_STREQ(socket.ErrorText(GSocket::kErrorFailed), "Error n. 1");
  EXPECT_NE(GString(socket.ErrorText(GSocket::kErrorNoRelay)).Find("relay"), -1);
}

TEST(GSocket, RelayIsRefusedWithAClearError) {
  GSocket socket(110);
  socket.SetUseRelay(true);
  // Both Create and Connect refuse the relay, so no connection is ever opened.
  EXPECT_EQ(socket.Create(false), GSocket::kErrorNoRelay);
  EXPECT_EQ(socket.Connect("localhost"), GSocket::kErrorNoRelay);
  EXPECT_FALSE(socket.IsConnected());
}

TEST(GSocket, SendLineIsOneWriteAndTheEndOfStreamIsReported) {
  ScriptedServer server;
  // The second line has no CRLF. At the close ReadLine still returns it with end false, and only
  // the next call reports the end of the stream.
  server.Expect().Send("first\r\nsecond").Close();
  server.Start();
  GSocket socket;
  ASSERT_EQ(ConnectTo(socket, server.Port()), 0u);
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_EQ(socket.SendLine("HELLO there"), 0u);
  GString line;
  bool end = false;
  ASSERT_TRUE(socket.ReadLine(line, end));
  EXPECT_STREQ(line, "first");
  ASSERT_TRUE(socket.ReadLine(line, end));
  EXPECT_STREQ(line, "second");
  EXPECT_FALSE(end);
  ASSERT_TRUE(socket.ReadLine(line, end));
  EXPECT_TRUE(end);
  char byte = 0;
  // Preset to 99 so the check proves that Receive writes 0 at the end of the stream.
  uint32_t received = 99;
  EXPECT_EQ(socket.Receive(&byte, 1, received), 0u);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(socket.Close(), 0u);
  server.Join();
  EXPECT_EQ(server.Received(), "HELLO there\r\n");
}

TEST(GSocket, ClosedPortIsRefused) {
  // A bound socket that does not listen refuses connections, and keeps the
  // port from being taken meanwhile.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address is zeroed, so binding to port 0 lets the system pick a free loopback port.
  // getsockname then reads the chosen port back in network byte order.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  GSocket socket;
  EXPECT_EQ(ConnectTo(socket, ntohs(address.sin_port)), platform::wsa::kConnectionRefused);
  EXPECT_EQ(socket.LastError(), platform::wsa::kConnectionRefused);
  EXPECT_FALSE(socket.IsConnected());
  ::close(holder);
}

TEST(GSocket, IsIdleAndOpenSeesWaitingBytesAndThePeersClose) {
  ScriptedServer server;
  // The server waits for a line, answers with 5 bytes, waits for a second line and closes.
  server.Expect().Send("hello").Expect().Close();
  server.Start();
  GSocket socket;
  ASSERT_EQ(ConnectTo(socket, server.Port()), 0u);
  EXPECT_TRUE(socket.IsIdleAndOpen());
  ASSERT_EQ(socket.SendLine("one"), 0u);
  while (socket.BytesAvailable() < 5) std::this_thread::yield();
  EXPECT_EQ(socket.BytesAvailable(), 5);
  EXPECT_TRUE(socket.IsIdleAndOpen());
  char buffer[5];
  ASSERT_TRUE(socket.ReadExact(buffer, 5));
  ASSERT_EQ(socket.SendLine("two"), 0u);
  server.Join();
  while (socket.IsIdleAndOpen()) std::this_thread::yield();
  EXPECT_EQ(socket.BytesAvailable(), 0);
}

TEST(GSocket, AbortWakesABlockedReadAndLaterCalls) {
  ScriptedServer server;  // accepts and never answers
  server.Start();
  GSocket socket;
  ASSERT_EQ(ConnectTo(socket, server.Port()), 0u);
  EXPECT_EQ(orbel::test::ReceiveAbortedWhileBlocked(socket), platform::wsa::kInterrupted);
  EXPECT_FALSE(socket.IsConnected());
  // Once aborted, later calls fail with kInterrupted too and nothing reaches the server, yet Close
  // still returns 0.
  EXPECT_EQ(socket.SendLine("late"), platform::wsa::kInterrupted);
  EXPECT_EQ(socket.Close(), 0u);
  server.Join();
  EXPECT_EQ(server.Received(), "");
}

TEST(GSocket, AbortBeforeConnectFailsTheConnect) {
  ScriptedServer server;
  server.Start();
  GSocket socket(server.Port());
  ASSERT_EQ(socket.Create(false), 0u);
  // Abort between Create and Connect fails the Connect. A second Create clears that state, and the
  // next Connect succeeds.
  socket.Abort();
  EXPECT_EQ(socket.Connect("127.0.0.1"), platform::wsa::kInterrupted);
  // A new Create starts afresh.
  ASSERT_EQ(socket.Create(false), 0u);
  EXPECT_EQ(socket.Connect("127.0.0.1"), 0u);
  socket.Close();
  server.Stop();
}

TEST(GSocket, TlsHandshakeWithAPlainServerFailsWithItsReason) {
  ScriptedServer server;
  server.Send("+OK not TLS at all\r\n").Close();
  server.Start();
  GSocket socket;
  uint32_t code = ConnectTo(socket, server.Port(), "127.0.0.1", true);
  // A plain greeting in place of a handshake fails with kErrorFailed, and ErrorText for that code
  // then returns the recorded FailureText.
  EXPECT_EQ(code, GSocket::kErrorFailed);
  EXPECT_FALSE(socket.FailureText().IsEmpty());
  EXPECT_STREQ(socket.ErrorText(code), socket.FailureText());
  EXPECT_FALSE(socket.IsConnected());
  socket.Close();
  server.Join();
}

TEST(GSocket, TlsWithAMissingCaFileFailsAtCreate) {
  GSocket socket;
  GTlsOptions options;
  options.caFile = "/nonexistent/orbel-ca.pem";
  socket.SetTlsOptions(options);
  EXPECT_EQ(socket.Create(true), GSocket::kErrorFailed);
  EXPECT_NE(socket.FailureText().Find("/nonexistent/orbel-ca.pem"), -1);
}

// SOCKS 5 against a scripted proxy: the exact bytes, and the refusals.
TEST(GSocketSocks, SendsTheDomainNameAndPortAndLeavesTheServersBytesIntact) {
  // The greeting is 3 bytes: version 5, one method, method 0. The request is 19 bytes: 5 header
  // bytes with address type 3 and length 12, the 12 bytes of pop.mail.xyz, and port 995 as 0x03
  // 0xE3 (3 * 256 + 227). Connect must consume exactly the 10-byte reply for ReadLine to see "+OK
  // ready".
  ScriptedServer proxy;
  // The connect reply and the server's greeting arrive in one write.
  proxy.ExpectBytes(3)
      .Send(Bytes({5, 0}))
      .ExpectBytes(19)
      .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x03, 0xE3}) + "+OK ready\r\n")
      .Close();
  proxy.Start();
  SocksSelected selected(proxy.Port());
  GSocket socket(995);
  ASSERT_EQ(socket.Create(false), 0u);
  ASSERT_EQ(socket.Connect("pop.mail.xyz"), 0u);
  GString line;
  bool end = false;
  ASSERT_TRUE(socket.ReadLine(line, end));
  EXPECT_STREQ(line, "+OK ready");
  socket.Close();
  proxy.Join();
  EXPECT_EQ(proxy.Received(), Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, 12}) + "pop.mail.xyz" + Bytes({0x03, 0xE3}));
}

// With a SOCKS proxy selected, TLS starts inside the tunnel rather than on
// a direct connection of its own.
TEST(GSocketSocks, TlsRunsInsideTheTunnel) {
  ScriptedServer proxy;
  proxy.ExpectBytes(3)
      .Send(Bytes({5, 0}))
      .ExpectBytes(19)
      .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x03, 0xE3}))
      .ExpectBytes(5)  // the start of the TLS client hello
      .Close();
  proxy.Start();
  SocksSelected selected(proxy.Port());
  GSocket socket(995);
  ASSERT_EQ(socket.Create(true), 0u);
  // The proxy reads 5 bytes after the SOCKS exchange and closes, so the handshake fails. Those 5
  // bytes show that the client hello went through the tunnel.
  EXPECT_EQ(socket.Connect("pop.mail.xyz"), GSocket::kErrorFailed);  // no TLS server behind this proxy
  EXPECT_FALSE(socket.IsConnected());
  socket.Close();
  proxy.Stop();  // also when the connection went elsewhere
  const std::string received = proxy.Received();
  const std::string socks = Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, 12}) + "pop.mail.xyz" + Bytes({0x03, 0xE3});
  ASSERT_GE(received.size(), socks.size() + 5);
  EXPECT_EQ(received.substr(0, socks.size()), socks);
  EXPECT_EQ(received[socks.size()], '\x16') << "a TLS handshake record";
}

TEST(GSocketSocks, RefusalsAndShortRepliesFail) {
  struct Row {
    std::string methodReply;
    std::string connectReply;  // empty: the proxy closes instead
  };
  const Row rows[] = {
      {Bytes({0}), ""},                                           // one byte, even 00, is a failure
      {Bytes({5, 0xFF}), ""},                                     // no acceptable method
      {Bytes({5, 0}), Bytes({5})},                                // one byte again
      {Bytes({5, 0}), Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},     // connection refused by the proxy
      {Bytes({5, 0}), ""},                                        // proxy closes
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    ScriptedServer proxy;
    proxy.ExpectBytes(3).Send(rows[i].methodReply);
    // Only a reply whose second byte is 0 leads the client on to its 18-byte request: 5 header
    // bytes, the 11 bytes of example.org and 2 port bytes. The other rows end after the greeting.
    if (rows[i].methodReply.size() > 1 && rows[i].methodReply[1] == 0) {
      proxy.ExpectBytes(18);
      if (!rows[i].connectReply.empty()) proxy.Send(rows[i].connectReply);
      else proxy.Close();
    }
    proxy.Start();
    SocksSelected selected(proxy.Port());
    GSocket socket(110);
    ASSERT_EQ(socket.Create(false), 0u) << "row " << i;
    // Every row, whether a short reply, a refusal or a close, must fail with kErrorFailed and a
    // failure text.
    EXPECT_EQ(socket.Connect("example.org"), GSocket::kErrorFailed) << "row " << i;
    EXPECT_FALSE(socket.FailureText().IsEmpty()) << "row " << i;
    EXPECT_FALSE(socket.IsConnected()) << "row " << i;
    socket.Close();
    proxy.Join();
  }
}

TEST(GProxyConfig, DisplayText) {
  GProxyConfig settings;
  EXPECT_STREQ(settings.DisplayText(), "#1058005#Nessuno");
  auto* item = new GProxyConfigItem;
  item->name = "Office";
  item->host = "proxy.lan";
  item->port = 3128;
  item->user = "ann";
  item->authenticate = 1;
  settings.items.Add(item);
  settings.current = item;
  EXPECT_STREQ(settings.DisplayText(), "#1058005#Nessuno");  // proxies disabled
  settings.enabled = 1;
  struct Row {
    uint32_t kind;
    uint8_t relay;
    const char* expected;
  };
  // The HTTP row shows the user because authenticate is 1, the SOCKS row shows none, the Windows
  // row has no host and port, and relayEnabled adds a suffix.
  const Row rows[] = {
      {GProxyConfigItem::kHttp, 0, "Office, #1058015#HTTP, proxy.lan:3128, ann"},
      {GProxyConfigItem::kSocks, 0, "Office, #1058020#SOCKS, proxy.lan:3128"},
      {GProxyConfigItem::kWindows, 0, "Office, #1058010#Windows, ann"},
      {GProxyConfigItem::kSocks, 1, "Office, #1058020#SOCKS, proxy.lan:3128, Proxy Web"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    item->kind = rows[i].kind;
    settings.relayEnabled = rows[i].relay;
    EXPECT_STREQ(settings.DisplayText(), rows[i].expected) << "row " << i;
  }
  // The loop ended on a SOCKS item with relay on, so UseRelay holds and SocksProxy yields the
  // item's host and port.
  EXPECT_TRUE(settings.UseRelay());
  GString host;
  uint32_t port = 0;
  EXPECT_TRUE(settings.SocksProxy(host, port));
  EXPECT_STREQ(host, "proxy.lan");
  EXPECT_EQ(port, 3128u);
  // The translator sees each localised piece.
  item->kind = GProxyConfigItem::kHttp;
  item->authenticate = 0;
  settings.relayEnabled = 0;
  // The translator drops the tag. For "#1058015#HTTP" the second '#' is at index 8, so Mid(9)
  // gives "HTTP". Setting authenticate to 0 also drops the user.
  auto translate = [](const char* text) -> GString { return GString(text).Mid(GString(text).Find("#", 1) + 1); };
  EXPECT_STREQ(settings.DisplayText(translate), "Office, HTTP, proxy.lan:3128");
}

}  // namespace
