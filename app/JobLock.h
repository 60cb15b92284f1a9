// JobLock: one-shot jobs on the same configuration folder exclude each other,
// or one job's change to a file could be lost under another's. The lock is an
// exclusive lock on "Orbel.lock" in the folder, held while the object lives
// and released by the system if the process dies.
#pragma once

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
