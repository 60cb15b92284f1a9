/*
 * Reads the integration servers' KEY=VALUE settings into a sorted map, which value, port and host
 * then query. The mailbox operations run bash scripts from SCRIPTS_DIR through posix_spawn and
 * wait for them. putMessage first writes the bytes to a temporary file that lasts until the script
 * has finished. ServersTest::SetUp loads the settings again for each test, skips when the variable
 * is unset, and empties the users' mailboxes.
 */
#include "TestServers.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the scripts inherit the test's environment.
extern char** environ;

namespace orbel::test {

namespace {

// A file descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the data reached the file.
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file removed when it goes out of scope.
class TempFile {
public:
    ~TempFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // mkstemp needs a writable NUL-terminated buffer, hence the vector copy of the pattern.
    bool create(std::string_view content, std::string& error)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbel-message-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Fd fd(::mkstemp(name.data()));
        if (fd.get() < 0) {
            error = "cannot create a temporary file: " + std::string(std::strerror(errno));
            return false;
        }
        // path_ is set before any write, so the destructor also removes a file whose write failed.
        path_ = name.data();
        const char* p = content.data();
        size_t left = content.size();
        while (left > 0) {
            ssize_t n = ::write(fd.get(), p, left);
            // A write interrupted by a signal is retried. A zero-byte write counts as a failure so
            // the loop cannot spin forever.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = "cannot write " + path_ + ": " + std::strerror(errno);
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Some write errors are only reported by close, so its result decides success too.
        if (!fd.close()) {
            error = "cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

std::optional<TestServers> TestServers::load(std::string& error)
{
    error.clear();
    const char* path = std::getenv(kEnvironmentVariable);
    // Unset or empty gives nullopt with an empty error, which SetUp takes as a reason to skip.
    if (!path || !*path)
        return std::nullopt;
    return readFile(path, error);
}

std::optional<TestServers> TestServers::readFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + " (are the test servers running?)";
        return std::nullopt;
    }
    TestServers servers;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops the CR of files with CR LF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = path + ":" + std::to_string(number) + ": not KEY=VALUE";
            return std::nullopt;
        }
        // Splits at the first '=', so "A=b=c" gives key A and value "b=c". A later line with the
        // same key replaces the earlier value, and an empty value is allowed.
        servers.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Only bad() counts as a failure; reaching end of file is the normal way out of the loop.
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return servers;
}

std::string TestServers::value(std::string_view key) const
{
    // The map's std::less<> comparator allows lookup with a string_view without building a string.
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

int TestServers::port(std::string_view key) const
{
    std::string text = value(key);
    int port = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, port);
    // The whole text must be a number from 1 to 65535. "80x" stops before the end, and "0" or
    // "70000" are out of range, so all three give 0.
    if (text.empty() || ec != std::errc() || p != end || port <= 0 || port > 65535)
        return 0;
    return port;
}

std::string TestServers::host() const
{
    std::string h = value("HOST");
    return h.empty() ? std::string("localhost") : h;
}

bool TestServers::resetMailbox(std::string& error, std::string_view user) const
{
    std::vector<std::string> args;
    if (!user.empty())
        args.emplace_back(user);
    return runScript("reset-mailbox.sh", args, error);
}

bool TestServers::putMessageFile(const std::string& path, std::string& error, std::string_view user) const
{
    std::vector<std::string> args{path};
    if (!user.empty())
        args.emplace_back(user);
    return runScript("put-message.sh", args, error);
}

bool TestServers::putMessage(std::string_view content, std::string& error, std::string_view user) const
{
    // The temporary file outlives the script because runScript waits for it, and it is removed
    // when putMessage returns.
    TempFile file;
    if (!file.create(content, error))
        return false;
    return putMessageFile(file.path(), error, user);
}

bool TestServers::runScript(const char* script, const std::vector<std::string>& args, std::string& error) const
{
    std::string scripts = value("SCRIPTS_DIR");
    std::string dir = value("SERVERS_DIR");
    if (scripts.empty() || dir.empty()) {
        error = "the servers' settings lack SCRIPTS_DIR or SERVERS_DIR";
        return false;
    }
    std::string path = scripts + "/" + script;

    // The script is run by bash, so its executable bit does not matter.
    std::vector<std::string> argv{"/bin/bash", path, dir};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // Its standard output (the delivered path) would only clutter the test's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the script's error output still reaches the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = std::string("cannot run ") + path + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    // waitpid is retried when interrupted by a signal, so the script's real status is always
    // collected.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waiting for ") + script + ": " + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status))
        error = std::string(script) + " failed with exit status " + std::to_string(WEXITSTATUS(status));
    else
        error = std::string(script) + " ended by a signal";
    return false;
}

void ServersTest::SetUp()
{
    std::string error;
    servers_ = TestServers::load(error);
    if (!servers_) {
        // An empty error means the servers are not configured, so the test is skipped. GTEST_SKIP
        // and FAIL both return from SetUp, so nothing below runs with servers_ empty.
        if (error.empty())
            GTEST_SKIP() << TestServers::kEnvironmentVariable
                         << " is not set: run through CTest, or start tests/servers/start.sh DIR"
                            " and set it to DIR/servers.env";
        FAIL() << error;
    }
    // Every test starts with an empty first mailbox, and the second mailbox is emptied too when
    // USER2 is set.
    ASSERT_TRUE(servers_->resetMailbox(error)) << error;
    if (!servers_->value("USER2").empty()) {
        ASSERT_TRUE(servers_->resetMailbox(error, servers_->value("USER2"))) << error;
    }
}

} // namespace orbel::test
