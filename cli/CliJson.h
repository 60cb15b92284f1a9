// A small strict JSON reader for documents the user gives the orbel command
// (RFC 8259: no comments, no trailing commas, no duplicate keys, strings
// of UTF-8 without raw control characters). Nesting and size are bounded, so
// a hostile document costs little and never exhausts the stack.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CliJsonMember;

struct CliJsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  bool integral = false;  // a number without fraction or exponent that fits 64 bits
  int64_t integer = 0;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<CliJsonValue> items;
  // A vector of a type still incomplete here (allowed since C++17); a pair
  // would need CliJsonValue complete.
  std::vector<CliJsonMember> members;  // in document order

  // The member named key, or nullptr.
  const CliJsonValue* Get(const char* key) const;
};

struct CliJsonMember {
  std::string first;  // the key
  CliJsonValue second;
};

constexpr int32_t kCliJsonMaxDepth = 256;
constexpr size_t kCliJsonMaxBytes = 8 * 1024 * 1024;

// Parses text whole; false with error ("line L, column C: ...") otherwise.
bool CliParseJson(const std::string& text, CliJsonValue& value, std::string& error);
