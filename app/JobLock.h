// JobLock: one-shot jobs on the same configuration folder exclude each other,
// or one job's change to a file could be lost under another's. The lock is an
// exclusive lock on "Orbel.lock" in the folder, held while the object lives
// and released by the system if the process dies. The running application
// holds it for its whole life, so no job runs beside it.
#pragma once

#include <cstdint>

#include "foundation/GFile.h"
#include "foundation/GString.h"

class JobLock {
 public:
  static constexpr const char* kFileName = "Orbel.lock";

  // Takes the lock of configFolder (ending with "/") without waiting; false
  // when another job holds it or the file cannot be made (see LastError).
  bool Acquire(const char* configFolder);
  void Release() { file_.Close(); }
  bool IsHeld() const { return file_.IsOpen(); }

 private:
  GFile file_;
};

// StartupLock: starts of the application on one configuration folder take
// turns, from before the search for a running instance until the new
// instance listens, so two starts never both miss each other.
class StartupLock {
 public:
  static constexpr const char* kFileName = "Orbel.starting";

  // Waits up to waitMs for the lock of configFolder (ending with "/").
  bool Acquire(const char* configFolder, uint32_t waitMs);
  void Release() { file_.Close(); }
  bool IsHeld() const { return file_.IsOpen(); }

 private:
  GFile file_;
};
