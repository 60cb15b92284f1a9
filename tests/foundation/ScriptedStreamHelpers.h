// A stream device for tests: DoRead hands out the input in pieces of a set
// size (or in pre-set chunks), DoWrite collects what is written, and either
// side can be made to fail.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/GStream.h"

// Inputs for the line reader and the lines each must give (then the end).
struct LineCase {
  std::string input;
  std::vector<std::string> lines;
};

inline std::vector<LineCase> LineCases() {
  return {
      {"x\r\ny\nz\r", {"x", "y", "z"}},
      {"", {}},
      {"last without newline", {"last without newline"}},
      {"\r", {""}},
      {"\n\n", {"", ""}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"one\rtwo\nthree\r\nfour", {"one", "two", "three", "four"}},
      {std::string(10000, 'x') + "\r\nend", {std::string(10000, 'x'), "end"}},
  };
}

// Reads lines to the end. ok is false on a failed read, an end reported with
// text, an end not repeated by the next call, or more than maxLines lines.
struct LinesRead {
  std::vector<std::string> lines;
  uint64_t consumed = 0;
  bool ok = true;
};

inline LinesRead ReadAllLines(GStream& stream, size_t maxLines) {
  LinesRead result;
  GString line;
  bool end = false;
  uint32_t consumed = 0;
  for (size_t i = 0; i <= maxLines; ++i) {
    if (!stream.ReadLine(line, end, consumed)) break;
    result.consumed += consumed;
    if (end) {
      bool again = false;
      result.ok = line.IsEmpty() && stream.ReadLine(line, again, consumed) && again && consumed == 0;
      return result;
    }
    result.lines.emplace_back(line.Buffer());
  }
  result.ok = false;
  return result;
}

class ScriptedStream : public GStream {
 public:
  // pieceSize 0: each DoRead fills as much as it is asked for.
  explicit ScriptedStream(std::string input = "", uint32_t pieceSize = 0, uint32_t chunkSize = 1024)
      : GStream(chunkSize), input_(std::move(input)), pieceSize_(pieceSize) {}

  // Hands out exactly these chunks, one per DoRead (cut to the size asked).
  void SetChunks(std::vector<std::string> chunks) {
    chunks_ = std::move(chunks);
    useChunks_ = true;
  }
  // DoRead fails once the input is used up (instead of reporting the end).
  void FailAtEnd() { failAtEnd_ = true; }
  void FailWrites() { failWrites_ = true; }

  const std::string& Written() const { return written_; }
  int DeviceReads() const { return deviceReads_; }
  uint32_t LargestRequest() const { return largestRequest_; }
  size_t Remaining() const { return input_.size() - offset_; }

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    ++deviceReads_;
    largestRequest_ = std::max(largestRequest_, size);
    received = 0;
    if (useChunks_) {
      if (next_ >= chunks_.size()) return !failAtEnd_;
      std::string& chunk = chunks_[next_];
      received = std::min<uint32_t>(size, static_cast<uint32_t>(chunk.size()));
      std::memcpy(buffer, chunk.data(), received);
      chunk.erase(0, received);
      if (chunk.empty()) ++next_;
      return true;
    }
    size_t left = input_.size() - offset_;
    if (left == 0) return !failAtEnd_;
    size_t n = std::min<size_t>(size, left);
    if (pieceSize_ != 0) n = std::min<size_t>(n, pieceSize_);
    std::memcpy(buffer, input_.data() + offset_, n);
    offset_ += n;
    received = static_cast<uint32_t>(n);
    return true;
  }

  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override {
    written = 0;
    if (failWrites_) return false;
    written_.append(static_cast<const char*>(buffer), size);
    written = size;
    return true;
  }

 private:
  std::string input_;
  size_t offset_ = 0;
  uint32_t pieceSize_;
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  bool useChunks_ = false;
  bool failAtEnd_ = false;
  bool failWrites_ = false;
  std::string written_;
  int deviceReads_ = 0;
  uint32_t largestRequest_ = 0;
};
