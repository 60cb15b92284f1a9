/*
 * Stores the sink in an atomic pointer, so it may be swapped while other threads log.
 */
#include "foundation/GLogSink.h"

#include <atomic>

namespace {
std::atomic<GLogSinkFunction> currentSink{nullptr};
}

GLogSinkFunction GLogSetSink(GLogSinkFunction sink) { return currentSink.exchange(sink); }

bool GLogEnabled() { return currentSink.load() != nullptr; }

void GLogWrite(const char* text) {
  // Loaded once, so the test and the call use the same sink.
  GLogSinkFunction sink = currentSink.load();
  if (sink != nullptr && text != nullptr) sink(text);
}
