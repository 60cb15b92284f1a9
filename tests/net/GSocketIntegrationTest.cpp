/*
 * Runs GSocket against the test servers that the ServersTest fixture provides. The cases cover a
 * host that cannot resolve, TLS checked against the configured test CA, and certificates refused
 * until acceptUnverified is set. They also cover Abort and the read time-out on an open TLS
 * connection, and a plain connection made through a SOCKS proxy. Every connecting test goes
 * through ConnectAndGreet: set the port, Create, Connect, then read one line as the greeting.
 */
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <string>

#include "SocksSelected.h"
#include "TestServers.h"
#include "net/GProxyConfig.h"
#include "net/GSocket.h"
#include "platform/Socket.h"
#include "tests/net/ScriptedServer.h"

namespace {

class SocketWithServers : public orbel::test::ServersTest {
 protected:
  // Connects to host:port, TLS when asked, and reads the server's greeting.
  uint32_t ConnectAndGreet(GSocket& socket, int port, bool tls, GString& greeting) {
    // The port is set before Create, and Connect runs only when Create returned 0, so the caller
    // sees the first nonzero code.
    socket.SetPort(static_cast<uint32_t>(port));
    uint32_t code = socket.Create(tls);
    if (code == 0) code = socket.Connect(servers().host().c_str());
    if (code != 0) return code;
    bool end = false;
    // A read that fails, or that meets the end of the stream before a line, counts as a failure.
    // When the socket recorded no error, 99999 is returned so the result is still nonzero.
    if (!socket.ReadLine(greeting, end) || end) return socket.LastError() != 0 ? socket.LastError() : 99999;
    return 0;
  }

  GTlsOptions TrustTestCa() const {
    GTlsOptions options;
    options.caFile = servers().value("CA_FILE").c_str();
    return options;
  }
};

TEST_F(SocketWithServers, UnresolvableHostGives10022) {
  GSocket socket(110);
  ASSERT_EQ(socket.Create(false), 0u);
  // Names under the .invalid domain never resolve. Connect reports this as kInvalidArgument, whose
  // text is the platform's text for 10022, and a TLS socket fails the same way.
  EXPECT_EQ(socket.Connect("no-such-host.invalid"), platform::wsa::kInvalidArgument);
  EXPECT_STREQ(socket.ErrorText(socket.LastError()), platform::SocketErrorText(10022));
  GSocket tls(995);
  ASSERT_EQ(tls.Create(true), 0u);
  EXPECT_EQ(tls.Connect("no-such-host.invalid"), platform::wsa::kInvalidArgument);
}

TEST_F(SocketWithServers, TlsIsVerifiedAgainstTheConfiguredCa) {
  GSocket socket;
  socket.SetTlsOptions(TrustTestCa());
  GString greeting;
  ASSERT_EQ(ConnectAndGreet(socket, servers().port("POP3S_PORT"), true, greeting), 0u) << socket.FailureText().Buffer();
  EXPECT_TRUE(greeting.StartsWith("+OK"));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.IsIdleAndOpen());
  EXPECT_EQ(socket.Close(), 0u);
}

TEST_F(SocketWithServers, UntrustedCertificatesAreRefusedUnlessAcceptedExplicitly) {
  struct Row {
    const char* name;
    const char* portKey;
    bool useTestCa;
    int reason;
  };
  // The first row gives no CA file, so only the system store is consulted, and the test CA is not
  // in it. The second row loads the test CA, but the untrusted port presents a self-signed
  // certificate.
  const Row rows[] = {
      {"the test CA is not in the system store", "POP3S_PORT", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"a self-signed server certificate", "POP3S_UNTRUSTED_PORT", true, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GTlsOptions options;
    if (row.useTestCa) options = TrustTestCa();
    GSocket refused;
    refused.SetTlsOptions(options);
    GString greeting;
    uint32_t code = ConnectAndGreet(refused, servers().port(row.portKey), true, greeting);
    EXPECT_EQ(code, GSocket::kErrorCertificate);
    GString text = refused.ErrorText(code);
    // The socket's error text must carry OpenSSL's own reason string for the failed check.
    EXPECT_NE(text.Find(X509_verify_cert_error_string(row.reason)), -1) << text.Buffer();
    EXPECT_FALSE(refused.IsConnected());
    refused.Close();

    // The same options with acceptUnverified set, on a fresh socket, must connect and greet, so
    // the refusal above came from verification alone.
    options.acceptUnverified = true;
    GSocket accepted;
    accepted.SetTlsOptions(options);
    ASSERT_EQ(ConnectAndGreet(accepted, servers().port(row.portKey), true, greeting), 0u);
    EXPECT_TRUE(greeting.StartsWith("+OK"));
  }
}

TEST_F(SocketWithServers, AbortEndsABlockedTlsRead) {
  GSocket socket;
  socket.SetTlsOptions(TrustTestCa());
  GString greeting;
  ASSERT_EQ(ConnectAndGreet(socket, servers().port("POP3S_PORT"), true, greeting), 0u);
  // The server now waits for a command, so the read blocks.
  EXPECT_EQ(orbel::test::ReceiveAbortedWhileBlocked(socket), platform::wsa::kInterrupted);
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_EQ(socket.Close(), 0u);
}

// After the handshake and the greeting the server waits for a command: a
// read then ends with the time-out instead of waiting with the server.
TEST_F(SocketWithServers, ATlsReadTimesOutWhenTheServerIsSilent) {
  GSocket socket;
  GTlsOptions options = TrustTestCa();
  options.readTimeoutSeconds = 1;
  socket.SetTlsOptions(options);
  GString greeting;
  ASSERT_EQ(ConnectAndGreet(socket, servers().port("POP3S_PORT"), true, greeting), 0u);
  char buffer[64];
  uint32_t received = 0;
  // Under the one-second limit, Receive returns kTimedOut and leaves received at 0.
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer, received), platform::wsa::kTimedOut);
  EXPECT_EQ(received, 0u);
  EXPECT_STREQ(socket.ErrorText(socket.LastError()), "The connection timed out.");
  EXPECT_EQ(socket.Close(), 0u);
}

TEST_F(SocketWithServers, Socks5ThroughMicrosocks) {
  uint32_t code = 0;
  GSocket socket;
  GString greeting;
  {
    // SocksSelected routes connections through the proxy only while it lives, so its scope holds
    // just the connect and the greeting. The code is kept and checked after the selection is
    // undone.
    orbel::test::SocksSelected selected(servers().port("SOCKS_PORT"));
    code = ConnectAndGreet(socket, servers().port("POP3_PORT"), false, greeting);
  }
  ASSERT_EQ(code, 0u) << socket.ErrorText(code).Buffer();
  EXPECT_TRUE(greeting.StartsWith("+OK"));
}

}  // namespace
