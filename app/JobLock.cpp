#include "app/JobLock.h"

bool JobLock::Acquire(const char* configFolder) {
  Release();
  // Mode 2 opens or creates the file with exclusive sharing: a second holder
  // anywhere is refused at once.
  return file_.Open(GString(configFolder) + kFileName, 2);
}
