/*
 * Starts programs with posix_spawnp from an argument vector, passing on the environment, and reaps
 * each child on a detached thread. Also reads the executable's path and the working folder into
 * caller buffers.
 */
#include "platform/Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

bool StartProcess(const char* const* argv, uint32_t& error) {
  error = 0;
  if (argv == nullptr || argv[0] == nullptr) {
    error = EINVAL;
    return false;
  }
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) {
    // posix_spawnp returns the error number rather than setting errno.
    error = static_cast<uint32_t>(rc);
    return false;
  }
  // Reap the child in the background so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    // Waits again only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool OpenWithDesktop(const char* path, uint32_t& error) {
  const char* argv[] = {"xdg-open", path, nullptr};
  return StartProcess(argv, error);
}

bool ExecutablePath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  // readlink does not add a terminator, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) {
    buffer[0] = 0;
    return false;
  }
  buffer[n] = 0;
  return true;
}

bool CurrentFolder(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (::getcwd(buffer, size) == nullptr) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

}  // namespace platform
