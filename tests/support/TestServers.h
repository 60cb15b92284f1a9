#pragma once

// The real servers of the integration tests (tests/servers/start.sh): their
// settings, and the mailbox each test starts from.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::test {

// The settings that start.sh wrote to DIR/servers.env, one KEY=VALUE a line:
// HOST, POP3_PORT, POP3S_PORT, POP3S_UNTRUSTED_PORT, IMAP_PORT, IMAPS_PORT,
// SOCKS_PORT, USER, PASSWORD, MAILDIR, USER2, PASSWORD2, MAILDIR2, USER3,
// PASSWORD3 (spaces, quotes and a backslash), MAILDIR3, CA_FILE,
// SERVERS_DIR, SCRIPTS_DIR and the servers' pids.
class TestServers {
public:
    // The environment variable that names the settings file.
    static constexpr const char* kEnvironmentVariable = "ORBEL_TEST_SERVERS";

    // Reads the file named by ORBEL_TEST_SERVERS. Without a value: nullopt and
    // an empty error (the servers are not configured, tests skip). A file that
    // cannot be read or parsed: nullopt and the reason in error.
    static std::optional<TestServers> load(std::string& error);

    // Reads a settings file. Blank lines and lines starting with '#' are
    // skipped; any other line without '=' or with an empty key is an error.
    static std::optional<TestServers> readFile(const std::string& path, std::string& error);

    // The value of KEY; empty when absent.
    std::string value(std::string_view key) const;

    // The port under KEY; 0 when absent or not a port number.
    int port(std::string_view key) const;

    // The host name the certificates were made for ("localhost").
    std::string host() const;

    // Empties the mailbox of USER (empty: the first user), indexes included,
    // so the next login sees no message. Not while a session of that user is
    // open. False with the reason in error on failure.
    bool resetMailbox(std::string& error, std::string_view user = {}) const;

    // Delivers the file at PATH (or the bytes of CONTENT, taken as they are,
    // line ends included) as a new message of USER (empty: the first user).
    // Messages delivered in a row are listed by POP3 in that order.
    bool putMessageFile(const std::string& path, std::string& error, std::string_view user = {}) const;
    bool putMessage(std::string_view content, std::string& error, std::string_view user = {}) const;

private:
    // Runs SCRIPTS_DIR/SCRIPT with SERVERS_DIR and ARGS as its arguments
    // (an argument vector, no shell command line), and waits for it.
    bool runScript(const char* script, const std::vector<std::string>& args, std::string& error) const;

    std::map<std::string, std::string, std::less<>> values_;
};

// Base fixture of the integration tests: skips when ORBEL_TEST_SERVERS is not
// set, fails when it names a bad file, and empties both users' mailboxes
// before each test.
class ServersTest : public ::testing::Test {
protected:
    void SetUp() override;

    const TestServers& servers() const { return *servers_; }

private:
    std::optional<TestServers> servers_;
};

} // namespace orbel::test
