/*
 * Collects every log line written while an instance lives: the constructor empties the shared
 * store and installs the static Sink with GLogSetSink, and the destructor puts back whatever sink
 * was there before. The store and its mutex are function-local statics, so all instances share one
 * list. Sink appends under the lock. Lines returns a copy taken under that lock, and Count and
 * Contains search only that copy.
 */
#pragma once

// Collects the log lines written through GLogWrite while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/GLogSink.h"

namespace orbel::test {

class LogCapture {
 public:
  LogCapture() {
    Clear();
    previous_ = GLogSetSink(&LogCapture::Sink);
  }
  ~LogCapture() { GLogSetSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(Lock());
    return Store();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(Lock());
    Store().clear();
  }
  size_t Count(const std::string& line) const {
    size_t n = 0;
    // Counts whole-line matches only; Contains below matches any substring.
    for (const std::string& each : Lines()) n += each == line ? 1 : 0;
    return n;
  }
  bool Contains(const std::string& part) const {
    for (const std::string& each : Lines()) {
      if (each.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> hold(Lock());
    Store().push_back(text);
  }

  GLogSinkFunction previous_ = nullptr;
};

}  // namespace orbel::test
