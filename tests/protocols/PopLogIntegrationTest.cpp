// A POP3 conversation with logging on writes every exchanged line to the log
// file, with the password masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TestServers.h"
#include "foundation/GWinApp.h"
#include "net/GSocket.h"
#include "protocols/GPopClient.h"

namespace {

// Fixture that gives each test its own folder under /tmp for the log file, and afterwards turns
// off the global logging and traffic flags, then removes the file and the folder.
class PopLogFile : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    orbel::test::ServersTest::SetUp();
    char pattern[] = "/tmp/orbel-poplog-XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern in place, so dir_ receives the created folder's path.
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // Both flags are process-wide, so they are reset here; otherwise they would stay on for the
    // tests that run after this one.
    GWinApp::SetLogEnabled(false);
    GSocket::SetDefaultLogTraffic(false);
    std::remove((dir_ + "/orbel.log").c_str());
    rmdir(dir_.c_str());
  }
  std::string ReadLog() const {
    std::ifstream in(dir_ + "/orbel.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(PopLogFile, LogHoldsBothDirectionsAndNeverThePassword) {
  std::string error;
  ASSERT_TRUE(servers().putMessage("Subject: logged\r\n\r\nbody\r\n", error)) << error;
  GWinApp app;
  // ReadLog expects this set-up to write the log to dir_/orbel.log.
  app.Init("Orbel", (dir_ + "/orbel").c_str(), "-log");
  ASSERT_TRUE(GWinApp::IsLogEnabled());
  // Also turns on socket-level traffic logging, which the "SOCKET: [TX]: " check below depends on.
  GSocket::SetDefaultLogTraffic(true);

  const std::string password = servers().value("PASSWORD");
  GPopClient client;
  client.setUp("Logged", servers().host().c_str(), servers().value("USER").c_str(), password.c_str(),
               static_cast<uint32_t>(servers().port("POP3_PORT")), false);
  ASSERT_EQ(client.connect(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.login(), 0u) << client.errorText().Buffer();
  ASSERT_EQ(client.stat(), 0u);
  ASSERT_EQ(client.quit(), 0u);

  std::string log = ReadLog();
  EXPECT_NE(log.find("POP3: "), std::string::npos) << log;
  EXPECT_NE(log.find("[TX]: STAT"), std::string::npos) << log;
  EXPECT_NE(log.find("[RX]: +OK"), std::string::npos) << log;
  EXPECT_NE(log.find("PASS [password]"), std::string::npos) << log;
  EXPECT_NE(log.find("SOCKET: [TX]: "), std::string::npos) << log;
  // The real password must not appear anywhere in the log, not even inside a longer line.
  EXPECT_EQ(log.find(password), std::string::npos) << "the password reached the log";
  // Every line is whole: "date time.mmm - text" and CR LF.
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    // getline drops only the '\n', so a line that ended in CR LF still ends in '\r' here.
    EXPECT_EQ(line.back(), '\r');
    EXPECT_NE(line.find(" - "), std::string::npos) << line;
  }

  // Wrong password: still masked, and the error text does not carry it either.
  GPopClient wrong;
  const std::string badPassword = "wrong-" + password;
  wrong.setUp("Logged", servers().host().c_str(), servers().value("USER").c_str(), badPassword.c_str(),
              static_cast<uint32_t>(servers().port("POP3_PORT")), false);
  ASSERT_EQ(wrong.connect(), 0u);
  // The test expects login to report a refused password as 2 while the connection stays up for
  // quit.
  EXPECT_EQ(wrong.login(), 2u);
  EXPECT_EQ(std::string(wrong.errorText().Buffer()).find(badPassword), std::string::npos);
  wrong.quit();
  // The log is read again because the second session has appended to it.
  EXPECT_EQ(ReadLog().find(badPassword), std::string::npos);
}

}  // namespace
