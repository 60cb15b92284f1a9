// libFuzzer target: what a peer sends the running instance over its socket.
// The bytes are cut into frames by the instance's reader (the first byte
// chooses the chunk size); every payload is also read as a hand-over of
// quoted arguments. Beyond crashes, a run stops when a frame passes its
// bound, when the reader buffers without limit, or when arguments that were
// split do not join back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/SingleInstance.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int64_t MaxPayload(uint8_t type) {
  switch (type) {
    case instance::kArguments:
      return instance::kMaxRequest;
    case instance::kIdentity:
      return 8;
    default:
      return type < 'A' ? -1 : 4096;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t count = size - 1;

  instance::FrameReader reader(MaxPayload);
  for (size_t at = 0; at < count;) {
    const size_t n = count - at < chunk ? count - at : chunk;
    reader.Append(bytes + at, n);
    at += n;
    for (;;) {
      uint8_t type = 0;
      std::string payload;
      const instance::FrameReader::Result r = reader.Next(type, payload);
      if (r != instance::FrameReader::kFrame) break;
      const int64_t max = MaxPayload(type);
      Check(max >= 0 && static_cast<int64_t>(payload.size()) <= max);
      std::vector<std::string> arguments;
      if (instance::SplitQuotedArguments(payload, arguments)) {
        Check(instance::JoinQuotedArguments(arguments) == payload);
      }
    }
    // A frame is never longer than its header and the largest payload.
    Check(reader.Buffered() <= instance::kMaxReport + 64 + chunk);
  }
  // Arguments of any bytes but NUL (a command line cannot hold one) survive
  // the round trip.
  std::vector<std::string> pieces;
  for (size_t at = 0; at < count && pieces.size() < 16; at += chunk) {
    std::string piece(bytes + at, count - at < chunk ? count - at : chunk);
    for (char& c : piece) {
      if (c == 0) c = '0';
    }
    pieces.push_back(piece);
  }
  std::vector<std::string> back;
  Check(instance::SplitQuotedArguments(instance::JoinQuotedArguments(pieces), back));
  Check(back == pieces);
  return 0;
}
