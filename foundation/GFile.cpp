/*
 * Wraps a platform file descriptor as a GStream and adds static path helpers. Reads go through
 * GStream's read-ahead, so the device position runs ahead of the logical one. Tell subtracts the
 * bytes held. Seek and DoWrite put the device back at the logical position and drop the
 * read-ahead, and Close drops it so that no bytes of a closed file reach the next one. ReadLine
 * and ReadLineBytes settle a trailing CR at once. The path helpers split at the last "/" and at
 * the last "." after it.
 */
#include "foundation/GFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/GStringBuffer.h"
#include "platform/MessageBox.h"

namespace {

// Modes 0 and 6 are the read-only ones, where Seek refuses a target past the end.
bool IsReadOnlyMode(int mode) { return mode == 0 || mode == 6; }

// Position of the last c in text, or -1.
int32_t LastIndexOf(const char* text, char c) {
  const char* hit = std::strrchr(text, c);
  return hit != nullptr ? static_cast<int32_t>(hit - text) : -1;
}

// Where the extension starts, or -1.
int32_t ExtensionStart(const char* path) {
  int32_t dot = LastIndexOf(path, '.');
  // A dot in a folder name does not count: for "dir.v2/file" the dot is at 3 and the last slash at
  // 6, so the result is -1; with no dot both are -1 and the result is also -1.
  return dot > LastIndexOf(path, '/') ? dot : -1;
}

}  // namespace

GFile::GFile() : GStream(kChunkSize) {}

GFile::~GFile() { Close(); }

bool GFile::Open(const char* path, int mode) {
  Close();
  fd_ = platform::OpenFile(path, mode);
  // On failure fd_ stays invalid and mode_ stays -1, as Close left them.
  if (fd_ == platform::kInvalidFile) return false;
  mode_ = mode;
  return true;
}

void GFile::Close() {
  if (fd_ != platform::kInvalidFile) platform::CloseFile(fd_);
  fd_ = platform::kInvalidFile;
  mode_ = -1;
  DiscardReadAhead();
}

bool GFile::DoRead(void* buffer, uint32_t size, uint32_t& received) {
  return platform::ReadFile(fd_, buffer, size, received);
}

bool GFile::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  // After a Peek or ReadLine the device stands past the logical position;
  // the write belongs at the logical one.
  if (ReadAheadCount() > 0) {
    int64_t position = Tell();
    // Seek both moves the device to the logical position and discards the read-ahead, so the bytes
    // held are not skipped.
    if (position >= 0) Seek(position);
  }
  if (platform::WriteFile(fd_, buffer, size, written)) return true;
  uint32_t error = platform::LastError();
  char text[64];
  std::snprintf(text, sizeof text, "GFile::DoWrite - Error n. %u", static_cast<unsigned>(error));
  platform::ShowMessageBox(text, "Zez", platform::MessageBoxIcon::Error);
  return false;
}

int64_t GFile::Tell() const {
  int64_t position = 0;
  if (!platform::SeekFile(fd_, 0, platform::SeekOrigin::Current, position)) return -1;
  // Example: the device stands at 65536 after one chunk and 65500 bytes are still held, so the
  // logical position is 36.
  return position - ReadAheadCount();
}

bool GFile::Seek(int64_t offset, platform::SeekOrigin origin) {
  int64_t base = 0;
  if (origin == platform::SeekOrigin::Current) {
    // The base is taken before DiscardReadAhead below, since Tell depends on the bytes held.
    base = Tell();
  } else if (origin == platform::SeekOrigin::End) {
    base = Size();
  }
  if (base < 0) return false;
  // Guards the addition below, so that base plus a positive offset cannot pass INT64_MAX.
  if ((offset > 0 && base > INT64_MAX - offset)) {
    errno = EOVERFLOW;
    return false;
  }
  int64_t target = base + offset;
  if (target < 0) {
    errno = EINVAL;
    return false;
  }
  if (IsReadOnlyMode(mode_)) {
    int64_t size = Size();
    if (size < 0) return false;
    if (target > size) {
      errno = EINVAL;
      return false;
    }
  }
  DiscardReadAhead();
  int64_t position = 0;
  return platform::SeekFile(fd_, target, platform::SeekOrigin::Begin, position);
}

int64_t GFile::Size() const {
  int64_t size = 0;
  if (fd_ == platform::kInvalidFile || !platform::FileSize(fd_, size)) return -1;
  return size;
}

bool GFile::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  bool ok = GStream::ReadLine(line, endOfStream, bytesConsumed);
  if (ok && !endOfStream && pendingCR_ != 0) SettlePendingCR(bytesConsumed);
  return ok;
}

bool GFile::ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  bool ok = ReadLineKeepingBytes(line, endOfStream, bytesConsumed);
  if (ok && !endOfStream && pendingCR_ != 0) SettlePendingCR(bytesConsumed);
  return ok;
}

void GFile::SettlePendingCR(uint32_t& bytesConsumed) {
  if (pendingCR_ == 0) return;
  // Settle the CR now rather than on the next call, so Tell() is exact.
  // The byte that follows stays in the read-ahead unless it is the LF; a
  // failed read leaves the CR pending for the next call.
  uint32_t held = 0;
  if (FillReadAhead(held)) {
    pendingCR_ = 0;
    if (held > 0 && *peekStart_ == '\n') {
      ConsumeReadAhead(1);
      // The LF belongs to the line just read, so it counts in that line's consumed bytes.
      ++bytesConsumed;
    }
  }
}

// ---- paths ----------------------------------------------------------------

GString GFile::FileName(const char* path) {
  if (path == nullptr) return GString();
  // With no "/", LastIndexOf gives -1, so the whole path is returned.
  return GString(path + LastIndexOf(path, '/') + 1);
}

GString GFile::Extension(const char* path) {
  if (path == nullptr) return GString();
  int32_t start = ExtensionStart(path);
  return start >= 0 ? GString(path + start) : GString();
}

GString GFile::PathWithoutExtension(const char* path) {
  if (path == nullptr) return GString();
  int32_t start = ExtensionStart(path);
  return start >= 0 ? GString(path, start) : GString(path);
}

GString GFile::SanitizeFileName(const char* name) {
  GStringBuffer result;
  for (const char* p = name != nullptr ? name : ""; *p != 0; ++p) {
    // The loop stops before the terminator, which strchr would otherwise find in its set; "a:b"
    // becomes "a b".
    result.Append(std::strchr("\\/:*?\"<>|", *p) != nullptr ? ' ' : *p);
  }
  return result.Release();
}

bool GFile::IsValidFileName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  // Legal on Windows, but here they name the folder itself or its parent.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // Any replaced character makes the two texts differ: "a/b" sanitizes to "a b" and fails.
  return SanitizeFileName(name) == name;
}

GString GFile::UniqueFileName(const char* path) {
  if (path == nullptr) return GString();
  if (!platform::FileExists(path)) return GString(path);
  GString base = PathWithoutExtension(path);
  GString extension = Extension(path);
  for (int32_t n = 2; n < INT32_MAX; ++n) {
    // For an existing "dir/a.txt" the candidates are "dir/a (2).txt", "dir/a (3).txt" and so on.
    GString candidate = base + " (" + GString(n) + ")" + extension;
    if (!platform::FileExists(candidate)) return candidate;
  }
  return GString();
}

bool GFile::MoveFile(const char* from, const char* to, bool overwrite) {
  return platform::MoveFile(from, to, overwrite);
}

bool GFile::CreateDirectory(const char* path) { return platform::CreateDirectory(path); }

bool GFile::Exists(const char* path) { return platform::FileExists(path); }

bool GFile::Delete(const char* path) { return platform::DeleteFile(path); }
