// GProxyStream: hands every stream operation to another stream it does not
// own, so that a stream can be given to a component that expects to own (and
// delete) what it is given. Its own read-ahead stays empty: Peek and the
// read-ahead operations go to the target too, and DoRead/DoWrite go through
// the target's Read/Write so that the target's held bytes come first.
// Without a target every operation fails. Lines are logged by the target
// (its own traffic-log switch).
#pragma once

#include <cstdint>

#include "foundation/GStream.h"

class GProxyStream : public GStream {
 public:
  explicit GProxyStream(GStream* target = nullptr) : target_(target) {}

  void SetTarget(GStream* target) { target_ = target; }
  GStream* Target() const { return target_; }

  bool Read(void* buffer, uint32_t size, uint32_t& received) override;
  bool Write(const void* buffer, uint32_t size, uint32_t& written) override;
  using GStream::ReadLine;
  using GStream::WriteLine;
  bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  bool WriteLine(const char* text, uint32_t& bytesWritten) override;
  bool Peek(void* buffer, uint32_t size, uint32_t& received) override;
  void DiscardReadAhead() override;
  int32_t ReadAheadCount() const override;

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  GStream* target_;
};
