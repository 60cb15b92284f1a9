// Typed values of the configuration file: Int32 (little-endian), Bool8 (0 or
// 1 written, any non-zero read as true), Str (Int32 byte count, then the
// bytes; 65536 or more refused), Time (seven Int32), EncStr (a Str holding the
// encrypted form of a value) and NameRef (a Str naming another record).
//
// ConfigReader reads the file's bytes from memory and knows how many are
// left, so a damaged count fails before anything is allocated for it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "config/IGEncryption.h"
#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "platform/Time.h"

// Counts kept in the files (messages, index entries, matches, connections)
// and message numbers: a value outside its range is damage, never a value to
// compute with. The usual ceiling leaves room for the one-by-one increments
// the program makes; -1 marks "unknown" where a field allows it.
constexpr int32_t kMaxStoredCount = 0x7FFFFFFE;
inline bool IsStoredCount(int32_t value, int32_t low = 0, int32_t high = kMaxStoredCount) {
  return value >= low && value <= high;
}

class ConfigReader {
 public:
  // bytes must outlive the reader.
  ConfigReader(GStringBuffer& bytes, IGEncryption& encryption)
      : bytes_(bytes), stream_(&bytes), encryption_(encryption) {}

  bool Int32(int32_t& value) { return stream_.ReadInt32(value); }
  bool Bool8(bool& value) { return stream_.ReadBool(value); }
  bool Byte(uint8_t& value) { return stream_.ReadByte(value); }
  bool Str(GString& text) { return stream_.ReadString(text); }
  bool Time(platform::SystemTime& time) { return stream_.ReadDateTime(time); }
  // Back to the first byte.
  void Rewind() { stream_.Attach(&bytes_); }
  // Decrypts what was read; a text that does not decrypt is kept as read,
  // cut to kMaxPlainLength so that its encrypted form can be written again.
  bool EncStr(GString& text);

  // The longest value whose encrypted form (four digits a byte, in words of
  // four bytes) still fits in a Str.
  static constexpr int32_t kMaxPlainLength = 16380;
  // A record count: false when negative or when count records of at least
  // minRecordBytes each cannot fit in the rest of the file.
  bool Count(int32_t& count, int64_t minRecordBytes);
  // An Int32 that is a count: false when it is outside [low, high].
  bool StoredCount(int32_t& value, int32_t low = 0, int32_t high = kMaxStoredCount) {
    return Int32(value) && IsStoredCount(value, low, high);
  }

  // Bytes between the read position and the end of the file.
  int64_t Remaining() const;
  int64_t Size() const { return bytes_.Length(); }
  const char* Data() const { return bytes_.Buffer(); }

  // Format version and build of the file being read.
  int32_t version = 0;
  int32_t build = 0;

 private:
  GStringBuffer& bytes_;
  GStringStream stream_;
  IGEncryption& encryption_;
};

// The application profile, read for the values older files kept there. An
// empty path gives every default.
class ConfigAppProfile {
 public:
  explicit ConfigAppProfile(const char* profilePath = "") : path(profilePath) {}

  GString String(const char* section, const char* key, const char* fallback) const;
  // The leading decimal number of the value (a "-" sign allowed); the
  // fallback when the key is missing, 0 when the value holds no number.
  int32_t Int(const char* section, const char* key, int32_t fallback) const;
  // Int(...) == 1.
  bool Bool(const char* section, const char* key, bool fallback) const;

  GString path;
};

class ConfigWriter {
 public:
  ConfigWriter(GStream& out, IGEncryption& encryption) : out_(out), encryption_(encryption) {}

  bool Int32(int32_t value) { return out_.WriteInt32(value); }
  bool Bool8(bool value) { return out_.WriteBool(value); }
  bool Str(const char* text) { return out_.WriteString(text); }
  bool Time(const platform::SystemTime& time) { return out_.WriteDateTime(time); }
  // Encrypts a copy of the value; an empty value is written as an empty Str.
  // A value whose text is one of the kept-out buffers (passwords held in the
  // desktop keyring) is written as an empty Str.
  bool EncStr(const char* text);
  void KeepOut(std::vector<const char*> buffers) { keptOut_ = std::move(buffers); }

 private:
  GStream& out_;
  IGEncryption& encryption_;
  std::vector<const char*> keptOut_;
};
