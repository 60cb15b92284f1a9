#include "app/JobLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

bool JobLock::Acquire(const char* configFolder) {
  Release();
  // Mode 2 opens or creates the file with exclusive sharing: a second holder
  // anywhere is refused at once.
  return file_.Open(GString(configFolder) + kFileName, 2);
}

bool StartupLock::Acquire(const char* configFolder, uint32_t waitMs) {
  Release();
  const GString path = GString(configFolder) + kFileName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    errno = 0;
    if (file_.Open(path, 2)) return true;
    // Only a holder is worth waiting for; a file that cannot be made is not.
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
