// The orbel application run in the background as a user would start it, for
// the tests of the running instance: started, waited for until it says it
// runs (its first line on stdout), signalled, and waited for at its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "OrbelRunHelpers.h"

namespace apptest {

class BackgroundOrbel {
 public:
  BackgroundOrbel() = default;
  ~BackgroundOrbel() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  BackgroundOrbel(const BackgroundOrbel&) = delete;
  BackgroundOrbel& operator=(const BackgroundOrbel&) = delete;

  // Starts orbel with args; input is its standard input.
  bool Start(const std::vector<std::string>& args, const std::string& input = "") {
    WriteAll(io_ / "in", input);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> words{OrbelProgram()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string in = io_ / "in", err = io_ / "err";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int inFd = ::open(in.c_str(), O_RDONLY);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (inFd < 0 || errFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(errFd, 2) < 0) {
        ::_exit(126);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return false;
    }
    out_ = out[0];
    return true;
  }

  // Waits (at most a minute) until the program says it runs; false when it
  // ended or went silent instead.
  bool WaitUntilRunning() {
    while (out.find("Orbel is running on") == std::string::npos) {
      if (!ReadSome(60000)) return false;
    }
    return true;
  }

  void Signal(int number) const { ::kill(pid_, number); }

  // Waits (at most a minute) for the end; the exit status, or -1 when it did
  // not exit normally in time.
  int Wait() {
    while (ReadSome(60000)) {
    }
    int status = 0;
    if (open_) {
      // Still running after a minute.
      ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    err = ReadAll(io_ / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t Pid() const { return pid_; }
  std::string out;
  std::string err;

 private:
  // Reads what stdout has; false at its end or after timeoutMs of silence.
  bool ReadSome(int timeoutMs) {
    if (!open_) return false;
    struct pollfd p = {out_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      open_ = false;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    return true;
  }

  TempFolder io_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool open_ = true;
};

}  // namespace apptest
