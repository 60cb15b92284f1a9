/*
 * Reads one value from an .ini file, scanning the file line by line on every call with nothing
 * cached. FindValue tracks whether the current section matches and stops at the first matching
 * key. GetPrivateProfileString uses the given default when nothing is found, and CopyOut cuts and
 * terminates the result.
 */
#include "platform/Profile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Drops spaces and tabs at the front, and also carriage returns and newlines at the end, so CRLF
// lines compare like LF lines.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

uint32_t CopyOut(const std::string& value, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  uint32_t n = static_cast<uint32_t>(value.size());
  // size - 1 cannot wrap here, because size is nonzero.
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return n;
}

bool FindValue(const char* section, const char* key, const char* path, std::string& value) {
  if (section == nullptr || key == nullptr || path == nullptr) return false;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  // Lines before the first header belong to no section and never match.
  bool inSection = false;
  bool found = false;
  std::string line;
  int c;
  for (bool more = true; more && !found;) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // Ends the scan after the last line, which may have no newline.
    more = c != EOF;
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // A header without ']' takes the rest of the line as its name; "[ Mail ]" gives "Mail".
      std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = ::strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (::strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0) continue;
    value = Trim(t.substr(eq + 1));
    // Quotes are removed only when both ends hold the same quote: "abc" in double quotes gives
    // abc, but a value opened with ' and closed with " stays as it is.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    found = true;
  }
  std::fclose(f);
  return found;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                                 uint32_t size, const char* path) {
  std::string value;
  if (!FindValue(section, key, path, value)) value = fallback ? fallback : "";
  return CopyOut(value, buffer, size);
}

}  // namespace platform
