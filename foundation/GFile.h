// GFile: a file as a GStream, opened by the program's open-mode table
// (platform/File.h), plus the path helpers the program uses. The path
// separator is "/".
#pragma once

#include <cstdint>

#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "platform/File.h"

class GFile : public GStream {
 public:
  // Large reads: a line costs a scan, not a system call.
  static constexpr uint32_t kChunkSize = 64 * 1024;

  GFile();
  ~GFile() override;

  // Opens path in mode 0..6 (platform::OpenFile); an open file is closed
  // first. Any other mode fails. Returns whether the file is now open.
  bool Open(const char* path, int mode);
  // Creates or truncates for writing (mode 3).
  bool Create(const char* path) { return Open(path, 3); }
  void Close();
  bool IsOpen() const { return fd_ != platform::kInvalidFile; }

  // The logical position: the next byte Read or ReadLine will deliver (the
  // device position less the bytes held in the read-ahead). -1 on error.
  int64_t Tell() const;
  // Moves the logical position (Current counts from Tell()) and discards
  // the read-ahead. Fails, changing nothing, when the target lies before the
  // start, or beyond the end of a file opened for reading only (modes 0 and
  // 6): a damaged offset is then reported instead of reading nothing. A file
  // opened for writing may be positioned past its end; a read there gives
  // 0 bytes (end of file) and a write fills the gap with zero bytes.
  bool Seek(int64_t offset, platform::SeekOrigin origin = platform::SeekOrigin::Begin);
  // The file's size in bytes; -1 when closed or on error.
  int64_t Size() const;

  // As GStream::ReadLine, but a CR ending the line is followed up at once:
  // an LF after it is consumed too, so that after each line Tell() is the
  // start of the next one.
  using GStream::ReadLine;
  bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  // The same, keeping every byte of the line.
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override;

  // Path helpers. FileName: the text after the last "/". Extension: from the
  // last "." when it lies after the last "/" (dot included), else "".
  // PathWithoutExtension: the path less its Extension.
  static GString FileName(const char* path);
  static GString Extension(const char* path);
  static GString PathWithoutExtension(const char* path);
  // Replaces each of \ / : * ? " < > | with a space.
  static GString SanitizeFileName(const char* name);
  // Non-empty, unchanged by SanitizeFileName, and not "." or "..".
  static bool IsValidFileName(const char* name);
  // path if nothing exists there, else the first free "base (n)ext", n = 2, 3 ...
  // ("" if none is free).
  static GString UniqueFileName(const char* path);
  // Moves (copying across file systems); replaces an existing target only
  // when overwrite is set.
  static bool MoveFile(const char* from, const char* to, bool overwrite);
  // One folder level; true when the folder exists afterwards.
  static bool CreateDirectory(const char* path);
  static bool Exists(const char* path);
  static bool Delete(const char* path);

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  // Writes at the logical position (bytes held in the read-ahead are given
  // back first). A failing write shows "GFile::DoWrite - Error n. " and the
  // error number.
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  // After a line that ended with a CR: an LF that follows is consumed now.
  void SettlePendingCR(uint32_t& bytesConsumed);
  int fd_ = platform::kInvalidFile;
  int mode_ = -1;
};
