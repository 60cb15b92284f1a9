// Files: POSIX descriptors opened by the program's open-mode table, with
// sharing emulated by advisory locks so that two Orbel processes keep the
// meaning of "no sharing" between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Files and folders the program creates are its owner's only (0600 and
// 0700), from the call that creates them; an existing file keeps its mode.
//
// Open modes:
//   0 read, shared for reading, existing file, sequential
//   1 read/write, exclusive, existing file, random access
//   2 read/write, exclusive, open or create, random access
//   3 write, exclusive, create or truncate, sequential
//   4 write, exclusive, create new only, sequential
//   5 write, exclusive, truncate existing, sequential
//   6 read, shared with everyone, existing file, sequential
constexpr int kInvalidFile = -1;

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// Returns a descriptor or kInvalidFile (errno tells why; EINVAL for a bad mode,
// EWOULDBLOCK when another holder's sharing forbids the open).
int OpenFile(const char* path, int mode);
void CloseFile(int fd);

// One read/write call; false on error. A read of 0 bytes is the end of the file.
bool ReadFile(int fd, void* buffer, uint32_t size, uint32_t& received);
bool WriteFile(int fd, const void* buffer, uint32_t size, uint32_t& written);

// Moves the position; false on error. The new position goes to `position`.
bool SeekFile(int fd, int64_t offset, SeekOrigin origin, int64_t& position);
bool FileSize(int fd, int64_t& size);

bool FileExists(const char* path);       // a file or folder is there
bool IsDirectory(const char* path);
bool DeleteFile(const char* path);
bool CreateDirectory(const char* path);  // one level; true if it now exists as a folder
// Moves, copying across file systems; replaces an existing target only when asked.
// A copy is a new file of the owner's, whatever the source's mode.
bool MoveFile(const char* from, const char* to, bool overwrite);
bool CopyFile(const char* from, const char* to, bool overwrite);

// The names in a folder (without "." and ".."), sorted.
bool ListFolder(const char* path, std::vector<std::string>& names);

// Restricts a file to its owner (for files that hold secrets).
bool MakeOwnerOnly(const char* path);

// The last system error number of the calling thread.
uint32_t LastError();
// The system's text for an error number.
const char* ErrorText(uint32_t code, char* buffer, size_t size);

}  // namespace platform
