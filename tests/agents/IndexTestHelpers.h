// Helpers of the index and cache tests: a private temporary folder, whole
// files as strings, index entries built in one call, and a stream that hands
// out its bytes a few at a time.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agents/GMailboxIndex.h"
#include "foundation/GStream.h"
#include "message/GInternetMessage.h"
#include "tests/support/TestFiles.h"

namespace indextest {

using orbel::test::Exists;
using orbel::test::ReadAll;
using orbel::test::TempFolder;
using orbel::test::WriteAll;

inline std::unique_ptr<GInternetMessage> Entry(const char* uid, int32_t mark = 0, int32_t read = 0,
                                               int32_t level = 5, int32_t onServer = 1, const char* file = "",
                                               const char* label = "", int32_t size = 0) {
  auto m = std::make_unique<GInternetMessage>();
  m->uid = uid;
  m->state.mark = mark;
  m->state.read = read;
  m->state.cacheLevel = level;
  m->state.onServer = onServer;
  m->state.cacheFile = file;
  m->state.label = label;
  m->size = size;
  return m;
}

// Delivers at most `step` bytes per device read.
class DripStream : public GStream {
 public:
  DripStream(std::string bytes, uint32_t step) : GStream(64), bytes_(std::move(bytes)), step_(step) {}

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    received = static_cast<uint32_t>(std::min<size_t>({size, step_, bytes_.size() - offset_}));
    std::memcpy(buffer, bytes_.data() + offset_, received);
    offset_ += received;
    return true;
  }
  bool DoWrite(const void*, uint32_t, uint32_t& written) override {
    written = 0;
    return false;
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
  uint32_t step_;
};

// Collects what a stream writes.
class SinkStream : public GStream {
 public:
  std::string bytes;

 protected:
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return true;
  }
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override {
    bytes.append(static_cast<const char*>(buffer), size);
    written = size;
    return true;
  }
};

// What WriteTo gives for index (full or compact lines).
inline std::string Written(const GMailboxIndex& index, bool full) {
  SinkStream sink;
  EXPECT_TRUE(index.WriteTo(sink, full));
  return sink.bytes;
}

}  // namespace indextest
