// GReplacingFile: writes a file through "<path>.tmp", created owner-only and
// renamed over path by Commit. Until then the previous file stays as it was;
// a failure, or destruction before Commit, removes the temporary file.
#pragma once

#include <cstdint>

#include "foundation/GFile.h"
#include "foundation/GString.h"

class GReplacingFile {
 public:
  explicit GReplacingFile(const char* path);
  ~GReplacingFile();
  GReplacingFile(const GReplacingFile&) = delete;
  GReplacingFile& operator=(const GReplacingFile&) = delete;

  // Refuses a path whose present file cannot be opened for writing, so a
  // write-protected or locked file is left alone.
  bool Begin();
  GFile& File() { return file_; }
  bool Commit();
  // Records the last system error as the failure; returns false.
  bool Failed();
  // The system error number of the failure.
  uint32_t Error() const { return error_; }

 private:
  GString path_;
  GString temp_;
  GFile file_;
  bool open_ = false;
  uint32_t error_ = 0;
};
