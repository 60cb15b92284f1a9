#include "foundation/GReplacingFile.h"

#include "platform/File.h"

GReplacingFile::GReplacingFile(const char* path) : path_(path), temp_(GString(path) + ".tmp") {}

GReplacingFile::~GReplacingFile() {
  if (open_) {
    file_.Close();
    GFile::Delete(temp_);
  }
}

bool GReplacingFile::Begin() {
  // A rename would replace even a write-protected file: ask first.
  if (GFile::Exists(path_)) {
    GFile probe;
    if (!probe.Open(path_, 1)) return Failed();
  }
  GFile::Delete(temp_);
  // A new file, so it is the owner's only from the start.
  if (!file_.Open(temp_, 4)) return Failed();
  open_ = true;
  return true;
}

bool GReplacingFile::Commit() {
  file_.Close();
  if (!platform::MoveFile(temp_, path_, true)) return Failed();
  open_ = false;
  return true;
}

bool GReplacingFile::Failed() {
  error_ = platform::LastError();
  return false;
}
