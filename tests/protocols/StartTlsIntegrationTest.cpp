// STARTTLS (IMAP) and STLS (POP3) on Dovecot's plain ports: the upgrade is
// verified like TLS from the first byte, and a failed upgrade never goes on
// in clear.

#include <gtest/gtest.h>

#include <string>

#include "TestServers.h"
#include "net/GSocket.h"
#include "protocols/GImapClient.h"
#include "protocols/GPopClient.h"
#include "tests/protocols/LogCapture.h"

namespace {

using orbel::test::LogCapture;

class StartTlsWithServers : public orbel::test::ServersTest {
 protected:
  // Without the test CA no caFile is set, so the servers' certificates fail verification; the last
  // test relies on that.
  GTlsOptions Options(bool withTestCa) const {
    GTlsOptions options;
    if (withTestCa) options.caFile = servers().value("CA_FILE").c_str();
    return options;
  }
};

// The command tags give the order of the upgrade: C000002 STARTTLS, then "TLS started", then a
// fresh C000003 CAPABILITY over TLS, and only then C000004 LOGIN, so no credential goes out in
// clear.
TEST_F(StartTlsWithServers, ImapUpgradesThePlainPortAndReadsTheCapabilitiesAgain) {
  std::string error;
  ASSERT_TRUE(servers().putMessage("Subject: over STARTTLS\r\n\r\nBody\r\n", error)) << error;
  LogCapture log;
  GImapClient client;
  client.setUp("StartTls", servers().host().c_str(), static_cast<uint32_t>(servers().port("IMAP_PORT")),
               servers().value("USER").c_str(), servers().value("PASSWORD").c_str(), false);
  client.setTlsOptions(Options(true));
  client.setStartTls(true);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  // Dovecot lists STARTTLS only before the upgrade.
  EXPECT_FALSE(client.hasCapability("STARTTLS"));
  ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.select("INBOX"), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  EXPECT_EQ(client.logout(), 0u);
  EXPECT_TRUE(log.Contains("[TX]: C000002 STARTTLS"));
  EXPECT_TRUE(log.Contains("TLS started"));
  EXPECT_TRUE(log.Contains("[TX]: C000003 CAPABILITY"));
  EXPECT_TRUE(log.Contains("[TX]: C000004 LOGIN"));
}

// STLS is POP3's STARTTLS; the credentials must still work once the upgrade is done.
TEST_F(StartTlsWithServers, PopUpgradesThePlainPort) {
  std::string error;
  ASSERT_TRUE(servers().putMessage("Subject: over STLS\r\n\r\nBody\r\n", error)) << error;
  LogCapture log;
  GPopClient client;
  client.setUp("StartTls", servers().host().c_str(), servers().value("USER").c_str(),
               servers().value("PASSWORD").c_str(), static_cast<uint32_t>(servers().port("POP3_PORT")), false);
  client.setTlsOptions(Options(true));
  client.setStartTls(true);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.stat(), 0u);
  EXPECT_EQ(client.messageCount(), 1u);
  EXPECT_EQ(client.quit(), 0u);
  EXPECT_TRUE(log.Contains("[TX]: STLS"));
  EXPECT_TRUE(log.Contains("TLS started"));
}

// Without the test CA the server's certificate cannot be verified: the
// upgrade fails as a certificate failure and the login never goes out.
TEST_F(StartTlsWithServers, UnverifiedCertificateEndsTheConnectionBeforeTheLogin) {
  {
    LogCapture log;
    GImapClient client;
    client.setUp("StartTls", servers().host().c_str(), static_cast<uint32_t>(servers().port("IMAP_PORT")),
                 servers().value("USER").c_str(), servers().value("PASSWORD").c_str(), false);
    client.setTlsOptions(Options(false));
    client.setStartTls(true);
    // Verification fails during connect itself, so connect returns the certificate error and the
    // connection is closed rather than left in clear.
    EXPECT_EQ(client.connect(), GSocket::kErrorCertificate);
    EXPECT_FALSE(client.isConnected());
    // Find returns -1 when the text is absent, so this checks that the error text explains the
    // verification failure.
    EXPECT_NE(client.errorText().Find("could not be verified"), -1) << client.errorText().Buffer();
    // Without a connection, login must fail instead of opening a new clear one.
    EXPECT_NE(client.login(), 0u);
    EXPECT_FALSE(log.Contains("[TX]: C000003 LOGIN"));
    // A second check that matches a LOGIN line by its text and not by its tag.
    EXPECT_FALSE(log.Contains("LOGIN orbel"));
  }
  {
    LogCapture log;
    GPopClient client;
    client.setUp("StartTls", servers().host().c_str(), servers().value("USER").c_str(),
                 servers().value("PASSWORD").c_str(), static_cast<uint32_t>(servers().port("POP3_PORT")), false);
    client.setTlsOptions(Options(false));
    client.setStartTls(true);
    EXPECT_EQ(client.connect(), GSocket::kErrorCertificate);
    EXPECT_FALSE(client.isConnected());
    EXPECT_NE(client.errorText().Find("could not be verified"), -1) << client.errorText().Buffer();
    // USER is the first credential line POP3 sends, so its absence shows that nothing about the
    // account went out.
    EXPECT_FALSE(log.Contains("[TX]: USER"));
  }
}

}  // namespace
