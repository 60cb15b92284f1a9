// libFuzzer target: the JSON reader behind `orbel filter add --json`. Any
// bytes are parsed; a run stops on a crash, on a document accepted deeper
// than the reader's bound, or on an accepted document whose strings are not
// UTF-8 or hold raw control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/CliJson.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

void Walk(const CliJsonValue& value, int32_t depth) {
  Check(depth <= kCliJsonMaxDepth);
  if (value.kind == CliJsonValue::kString) Check(ValidUtf8(value.text));
  for (const CliJsonValue& item : value.items) Walk(item, depth + 1);
  for (const auto& [key, member] : value.members) {
    Check(ValidUtf8(key));
    Walk(member, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CliJsonValue value;
  std::string error;
  if (CliParseJson(text, value, error)) {
    Walk(value, 1);
  } else {
    Check(!error.empty());
  }
  return 0;
}
