// The private-profile (".ini") reader: "[section]" headers and "key=value"
// lines. Sections and keys ignore case, blanks around keys and values are
// dropped, one pair of matching quotes around a value is removed, and the
// value is cut to fit the caller's buffer.
#pragma once

#include <cstdint>

namespace platform {

// Copies the value (or `fallback` when the file, the section or the key is
// missing) into buffer, cut to size - 1 bytes and terminated. Returns the
// number of bytes copied. The first matching section and key win.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                                 uint32_t size, const char* path);

}  // namespace platform
