/*
 * Wraps POSIX file calls in small functions that return a descriptor or a bool and leave the
 * reason in errno. OpenFile turns a mode number into a row of kModes: the open flags, an advisory
 * flock that stands in for a sharing rule, whether to empty the file, and an access-pattern hint.
 * Files and folders created here get owner-only modes. CopyFile is built on ReadFile and
 * WriteFile, and MoveFile falls back to CopyFile when rename cannot cross file systems.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Everything the program creates holds the user's mail or settings: it is
// private from the first system call, whatever the umask allows.
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kNewFolderMode = 0700;

// One row for each open mode; the mode number passed to OpenFile is the row's index.
struct ModeRow {
  int flags;      // access and disposition
  int lock;       // advisory lock taken for the sharing column (0: none)
  bool truncate;  // truncated after the lock is held, never before
  int advice;
};

// The index is the public mode number, so the rows must keep this order. Row 6 takes no lock, so
// it opens even while another process holds LOCK_EX.
constexpr ModeRow kModes[] = {
    {O_RDONLY, LOCK_SH, false, POSIX_FADV_SEQUENTIAL},
    {O_RDWR, LOCK_EX, false, POSIX_FADV_RANDOM},
    {O_RDWR | O_CREAT, LOCK_EX, false, POSIX_FADV_RANDOM},
    {O_WRONLY | O_CREAT, LOCK_EX, true, POSIX_FADV_SEQUENTIAL},
    {O_WRONLY | O_CREAT | O_EXCL, LOCK_EX, false, POSIX_FADV_SEQUENTIAL},
    {O_WRONLY, LOCK_EX, true, POSIX_FADV_SEQUENTIAL},
    {O_RDONLY, 0, false, POSIX_FADV_SEQUENTIAL},
};

}  // namespace

int OpenFile(const char* path, int mode) {
  // Checks the mode against the table's length, so any mode outside 0..6 fails with EINVAL before
  // any system call.
  if (path == nullptr || mode < 0 || mode >= static_cast<int>(sizeof(kModes) / sizeof(kModes[0]))) {
    errno = EINVAL;
    return kInvalidFile;
  }
  const ModeRow& row = kModes[mode];
  // O_CLOEXEC keeps the descriptor out of programs started later; the 0600 mode is used only when
  // O_CREAT makes a new file.
  int fd = ::open(path, row.flags | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  // A directory can be opened read-only, so it is rejected here; if fstat fails, the open goes on.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidFile;
  }
  // LOCK_NB makes a conflicting holder fail at once with EWOULDBLOCK instead of waiting; errno is
  // saved because close may overwrite it.
  if (row.lock != 0 && ::flock(fd, row.lock | LOCK_NB) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return kInvalidFile;
  }
  // The file is emptied only now, not by O_TRUNC at open, so a file locked by another process is
  // not cut before the lock fails.
  if (row.truncate && ::ftruncate(fd, 0) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return kInvalidFile;
  }
  ::posix_fadvise(fd, 0, 0, row.advice);
  return fd;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

bool ReadFile(int fd, void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  ssize_t n;
  // Retries only an interrupted read; a short read is returned as is, and 0 bytes means end of
  // file.
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  received = static_cast<uint32_t>(n);
  return true;
}

bool WriteFile(int fd, const void* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  const char* p = static_cast<const char*>(buffer);
  // A short write is continued, as one WriteFile call writes everything or fails.
  while (written < size) {
    ssize_t n = ::write(fd, p + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<uint32_t>(n);
  }
  return true;
}

bool SeekFile(int fd, int64_t offset, SeekOrigin origin, int64_t& position) {
  // Any value that is neither Begin nor Current maps to SEEK_END.
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) return false;
  position = r;
  return true;
}

bool FileSize(int fd, int64_t& size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  size = st.st_size;
  return true;
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool CreateDirectory(const char* path) {
  if (path == nullptr || *path == 0) {
    errno = EINVAL;
    return false;
  }
  if (::mkdir(path, kNewFolderMode) == 0) return true;
  // An existing path counts only when it is a folder; a file there gives false with errno EEXIST.
  return errno == EEXIST && IsDirectory(path);
}

bool CopyFile(const char* from, const char* to, bool overwrite) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Without overwrite, O_EXCL makes an existing target fail with EEXIST; a new target is 0600
  // whatever the source's mode.
  int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (overwrite ? 0 : O_EXCL), kNewFileMode);
  if (out < 0) {
    int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    uint32_t got = 0, put = 0;
    if (!ReadFile(in, buffer, sizeof buffer, got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer, got, put)) {
      ok = false;
      break;
    }
  }
  // Keeps the error of the failed read or write before the closes can change errno.
  int saved = errno;
  ::close(in);
  // Closing the output can report a write error, so that also fails the copy.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to);
    errno = saved;
  }
  return ok;
}

bool MoveFile(const char* from, const char* to, bool overwrite) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return false;
  }
  // rename would replace the target without asking, so refusal is checked first.
  if (!overwrite && FileExists(to)) {
    errno = EEXIST;
    return false;
  }
  if (::rename(from, to) == 0) return true;
  // EXDEV is rename's error for paths on different file systems; any other error is final.
  if (errno != EXDEV) return false;
  // Across file systems: copy, then remove the source only once the copy is whole.
  if (!CopyFile(from, to, overwrite)) return false;
  // If the source cannot be removed, both files remain and the call returns false.
  return ::unlink(from) == 0;
}

bool ListFolder(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = path != nullptr ? ::opendir(path) : nullptr;
  if (dir == nullptr) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // readdir gives no set order; sorting by byte value makes the list the same on every call.
  std::sort(names.begin(), names.end());
  return true;
}

// Unlike the creation modes, this also changes a file that already exists.
bool MakeOwnerOnly(const char* path) { return path != nullptr && ::chmod(path, 0600) == 0; }

uint32_t LastError() { return static_cast<uint32_t>(errno); }

const char* ErrorText(uint32_t code, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return "";
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(static_cast<int>(code), buffer, size);
  // Copies a static text into the caller's buffer, cut to size - 1 bytes, so the return value is
  // always buffer.
  if (text != buffer) std::snprintf(buffer, size, "%s", text);
  return buffer;
}

}  // namespace platform
