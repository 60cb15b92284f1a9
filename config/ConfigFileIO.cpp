/*
 * Reads and writes configuration records, with encrypted string fields, and reads integers and
 * flags from a profile file.
 */
#include "config/ConfigFileIO.h"

#include "platform/Profile.h"

bool ConfigReader::EncStr(GString& text) {
  if (!Str(text)) return false;
  if (!text.IsEmpty()) {
    GString plain = text;
    if (!encryption_.Decrypt(plain).IsError()) {
      text = plain;
    } else if (text.Length() > kMaxPlainLength) {
      text = text.Left(kMaxPlainLength);
    }
  }
  return true;
}

int64_t ConfigReader::Remaining() const {
  // Bytes read ahead into the buffer are not yet consumed, so they are subtracted. A position
  // outside the data counts as nothing left.
  const int64_t position = static_cast<int64_t>(stream_.ReadOffset()) - stream_.ReadAheadCount();
  const int64_t size = bytes_.Length();
  return position >= 0 && position <= size ? size - position : 0;
}

bool ConfigReader::Count(int32_t& count, int64_t minRecordBytes) {
  if (!Int32(count) || count < 0) return false;
  if (minRecordBytes < 1) minRecordBytes = 1;
  // Rejects counts the rest could not hold: with 100 bytes left and 8-byte records, at most 12
  // pass.
  return static_cast<int64_t>(count) <= Remaining() / minRecordBytes;
}

bool ConfigWriter::EncStr(const char* text) {
  for (const char* kept : keptOut_) {
    // Matched by pointer, not content: a kept-out field is written empty.
    if (kept == text) return Str("");
  }
  GString value = text != nullptr ? text : "";
  if (!value.IsEmpty() && encryption_.Encrypt(value).IsError()) return false;
  return Str(value);
}

GString ConfigAppProfile::String(const char* section, const char* key, const char* fallback) const {
  if (path.IsEmpty()) return GString(fallback);
  char buffer[1024];
  platform::GetPrivateProfileString(section, key, fallback, buffer, sizeof buffer, path);
  return GString(buffer);
}

int32_t ConfigAppProfile::Int(const char* section, const char* key, int32_t fallback) const {
  const GString text = String(section, key, GString(fallback));
  const char* p = text.Buffer();
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Saturates, then the cast wraps: "4294967295" and larger give -1. Parsing stops at the first
    // non-digit.
    if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(negative ? -value : value));
}

bool ConfigAppProfile::Bool(const char* section, const char* key, bool fallback) const {
  // Only exactly 1 is true, so "2" reads as false.
  return Int(section, key, fallback ? 1 : 0) == 1;
}
