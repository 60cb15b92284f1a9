// Helpers of the index and cache tests: a private temporary folder, whole
// files as strings, index entries built in one call, and a stream that hands
// out its bytes a few at a time.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/GStream.h"
#include "message/GInternetMessage.h"

namespace indextest {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbel-index.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending in "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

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

}  // namespace indextest
