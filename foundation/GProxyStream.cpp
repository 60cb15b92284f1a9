/*
 * Each call first zeroes its out-parameters, then hands the call to the target only when one is
 * set, so a missing target returns false with zeroed results.
 */
#include "foundation/GProxyStream.h"

bool GProxyStream::Read(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  return target_ != nullptr && target_->Read(buffer, size, received);
}

bool GProxyStream::Write(const void* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  return target_ != nullptr && target_->Write(buffer, size, written);
}

bool GProxyStream::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  // Every output is cleared here, including endOfStream, so a caller testing it after a failure
  // does not see a stale end.
  if (target_ == nullptr) {
    line = "";
    endOfStream = false;
    bytesConsumed = 0;
    return false;
  }
  return target_->ReadLine(line, endOfStream, bytesConsumed);
}

bool GProxyStream::WriteLine(const char* text, uint32_t& bytesWritten) {
  bytesWritten = 0;
  return target_ != nullptr && target_->WriteLine(text, bytesWritten);
}

bool GProxyStream::Peek(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  return target_ != nullptr && target_->Peek(buffer, size, received);
}

void GProxyStream::DiscardReadAhead() {
  if (target_ != nullptr) target_->DiscardReadAhead();
}

int32_t GProxyStream::ReadAheadCount() const { return target_ != nullptr ? target_->ReadAheadCount() : 0; }

// Base-class paths that fill a read-ahead block call DoRead; going through the target's Read
// serves its held bytes before its device.
bool GProxyStream::DoRead(void* buffer, uint32_t size, uint32_t& received) { return Read(buffer, size, received); }

bool GProxyStream::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  return Write(buffer, size, written);
}
