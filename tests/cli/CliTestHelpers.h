// Running the orbel command's jobs in tests: in this process through their
// functions, or as the orbel program (for signals and other user ids).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "tests/support/CliRun.h"

namespace clitest {

struct Outcome {
  int status = -1;  // the exit status; -1 when the process ended otherwise
  int signal = 0;   // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

using orbel::test::Drain;

// Runs a subcommand's function on the configuration folder (ending in "/"),
// with input as its standard input.
inline Outcome Run(const std::string& folder, CliCommandFunction command, std::vector<std::string> args,
                   const std::string& input = "", bool json = false) {
  orbel::test::CliRun run = orbel::test::RunCliCommand(folder, command, args, input, json);
  Outcome outcome;
  outcome.status = run.status;
  outcome.out = std::move(run.out);
  outcome.err = std::move(run.err);
  return outcome;
}

// The orbel program as a child process: standard input from /dev/null,
// standard output and error read by Finish.
class OrbelProcess {
 public:
  OrbelProcess() = default;
  ~OrbelProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Finish();
    }
  }
  OrbelProcess(const OrbelProcess&) = delete;
  OrbelProcess& operator=(const OrbelProcess&) = delete;

  // Starts "orbel --cfg folder args..."; with uid >= 0 the program runs as
  // that user and group instead.
  bool Start(const std::string& folder, const std::vector<std::string>& args, int uid = -1, int gid = -1) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return false;
    }
    std::vector<std::string> words{ORBEL_BINARY, "--cfg", folder};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
                       ::setuid(static_cast<uid_t>(uid)) != 0)) {
        ::_exit(125);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(err[0]);
      return false;
    }
    out_ = out[0];
    err_ = err[0];
    return true;
  }

  pid_t Pid() const { return pid_; }
  void Signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Reads both outputs to their end and waits for the program to end.
  Outcome Finish() {
    Outcome result;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          texts[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs the orbel program to its end.
inline Outcome RunOrbel(const std::string& folder, const std::vector<std::string>& args, int uid = -1,
                        int gid = -1) {
  OrbelProcess process;
  if (!process.Start(folder, args, uid, gid)) return Outcome{};
  return process.Finish();
}

// Hands a folder and everything in it to a user.
inline bool ChownTree(const std::string& path, int uid, int gid) {
  std::error_code error;
  if (::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (::lchown(it->path().c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return false;
  }
  return !error;
}

// The names of the files in folder that end with suffix.
inline std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  return names;
}

}  // namespace clitest
