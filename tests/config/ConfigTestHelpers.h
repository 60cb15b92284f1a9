// Helpers of the configuration tests: fixture bytes, a private temporary
// folder, whole-file reads and writes, and a catcher for message boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/config/ConfigFixtures.h"
#include "platform/MessageBox.h"
#include "tests/support/TestFiles.h"

namespace configtest {

inline std::string FromHex(const char* hex) {
  std::string bytes;
  int high = -1;
  for (const char* p = hex; *p != 0; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else continue;
    if (high < 0) {
      high = d;
    } else {
      bytes += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  return bytes;
}

template <size_t N>
std::string Bytes(const ConfigFixtureRow (&rows)[N]) {
  std::string bytes;
  for (const ConfigFixtureRow& row : rows) bytes += FromHex(row.hex);
  return bytes;
}

// The phase that reads each byte of a fixture.
template <size_t N>
std::vector<int> PhaseOfEachByte(const ConfigFixtureRow (&rows)[N]) {
  std::vector<int> phases;
  for (const ConfigFixtureRow& row : rows) phases.insert(phases.end(), FromHex(row.hex).size(), row.phase);
  return phases;
}

// Little-endian pieces for tests that patch a fixture.
inline std::string Int32(int32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return b;
}
inline std::string Str(const std::string& text) { return Int32(static_cast<int32_t>(text.size())) + text; }

// A private folder whose Path() ends with "/"; a test fails when it cannot
// be made.
class TempFolder : public orbel::test::TempFolder {
 public:
  TempFolder() : orbel::test::TempFolder("orbel-config") { EXPECT_FALSE(path().empty()); }
  const std::string& Path() const { return path(); }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // A new file: rewriting one in place makes the file system flush it first.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  orbel::test::WriteAll(path, bytes);
}

inline std::string ReadFile(const std::string& path) { return orbel::test::ReadAll(path); }

using orbel::test::Exists;

// Catches the message boxes shown while it lives.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher() { previous_ = platform::SetMessageBoxHandler(&Handle); Texts().clear(); }
  ~MessageBoxCatcher() { platform::SetMessageBoxHandler(previous_); }
  MessageBoxCatcher(const MessageBoxCatcher&) = delete;
  MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  std::string Last() const { return Texts().empty() ? std::string() : Texts().back(); }

 private:
  static platform::MessageBoxResult Handle(const char* text, const char*, platform::MessageBoxIcon,
                                           platform::MessageBoxButtons) {
    Texts().push_back(text);
    return platform::MessageBoxResult::Ok;
  }
  platform::MessageBoxHandler previous_;
};

}  // namespace configtest
