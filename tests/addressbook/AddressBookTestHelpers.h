// Shared by the address-book tests: fixtures as hex rows, files as bytes, a
// temporary folder, and the message boxes shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

inline std::string FromHex(const char* hex) {
  std::string bytes;
  // Reads two hex digits per byte, so "0aff" gives the bytes 0x0A and 0xFF; a trailing odd digit
  // is dropped, and a non-hex pair makes std::stoi throw.
  for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
    bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  }
  return bytes;
}

template <size_t N>
std::string Join(const char* const (&rows)[N]) {
  std::string bytes;
  for (const char* row : rows) bytes += FromHex(row);
  return bytes;
}

// Little-endian: Le32(27) gives the bytes 1B 00 00 00. Negative values keep their two's-complement
// bits through the uint32_t cast.
inline std::string Le32(int32_t v) {
  std::string b(4, '\0');
  for (size_t i = 0; i < 4; ++i) b[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return b;
}

// A missing file reads as an empty string.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A function-local static, so captured texts outlive a single test; SetUp clears them.
inline std::vector<std::string>& ShownBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

// A temporary folder with Orbel.dir as path_, and message boxes captured.
class AddressBookFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates the folder; folder_ ends with "/" so that
    // file names can be appended directly.
    std::string pattern = testing::TempDir() + "book.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    path_ = folder_ + "Orbel.dir";
    ShownBoxes().clear();
    // The handler records each box's text and answers Ok, so no box waits for a user.
    previous_ = platform::SetMessageBoxHandler(
        [](const char* text, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
          ShownBoxes().emplace_back(text);
          return platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous_);
    // The single quotes keep spaces in the temporary path from splitting the shell command.
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string folder_, path_;
  platform::MessageBoxHandler previous_ = nullptr;
};
