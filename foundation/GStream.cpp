#include "foundation/GStream.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "foundation/GLogSink.h"
#include "foundation/GStringBuffer.h"

namespace {

constexpr uint32_t kDefaultChunkSize = 1024;

// The first CR or LF in [p, p + n), or null: two library memchr passes (the
// LF first, so that the CR search stops at it).
char* FindLineEndTwoPasses(char* p, size_t n) {
  char* lf = static_cast<char*>(std::memchr(p, '\n', n));
  size_t limit = lf != nullptr ? static_cast<size_t>(lf - p) : n;
  char* cr = static_cast<char*>(std::memchr(p, '\r', limit));
  return cr != nullptr ? cr : lf;
}

#if defined(__x86_64__) && defined(__GNUC__)
// One pass that looks for both bytes 32 at a time: a line is read once, not
// twice. The last bytes of the range are taken by a load that ends at its end.
__attribute__((target("avx2"))) inline uint32_t LineEndMask(const char* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')))));
}

__attribute__((target("avx2"))) char* FindLineEndAvx2(char* p, size_t n) {
  if (n < 32) return FindLineEndTwoPasses(p, n);
  uint32_t mask = LineEndMask(p);
  if (mask != 0) return p + __builtin_ctz(mask);
  char* const end = p + n;
  // On from the next 32-byte boundary, so that no load straddles two cache
  // lines; the bytes before it were just looked at.
  char* q = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 32) & ~static_cast<uintptr_t>(31));
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  for (; end - q >= 64; q += 64) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(q + 32));
    const __m256i ha = _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf));
    const __m256i hb = _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, lf));
    const __m256i any = _mm256_or_si256(ha, hb);
    if (_mm256_testz_si256(any, any)) continue;
    const uint32_t maskA = static_cast<uint32_t>(_mm256_movemask_epi8(ha));
    if (maskA != 0) return q + __builtin_ctz(maskA);
    return q + 32 + __builtin_ctz(static_cast<uint32_t>(_mm256_movemask_epi8(hb)));
  }
  if (end - q >= 32) {
    mask = LineEndMask(q);
    if (mask != 0) return q + __builtin_ctz(mask);
    q += 32;
  }
  const size_t rest = static_cast<size_t>(end - q);
  if (rest == 0) return nullptr;
  // The last window ends at the end of the range; the bytes it shares with
  // what was already seen are shifted out.
  mask = LineEndMask(end - 32) >> (32 - rest);
  return mask != 0 ? q + __builtin_ctz(mask) : nullptr;
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

const bool kHasAvx2 = CpuHasAvx2();

inline char* FindLineEnd(char* p, size_t n) { return kHasAvx2 ? FindLineEndAvx2(p, n) : FindLineEndTwoPasses(p, n); }
#else
inline char* FindLineEnd(char* p, size_t n) { return FindLineEndTwoPasses(p, n); }
#endif

void LogLine(const char* prefix, const char* text) {
  GLogWrite(GString(prefix) + text);
}

}  // namespace

GStream::GStream(uint32_t chunkSize) : chunkSize_(chunkSize == 0 ? kDefaultChunkSize : chunkSize) {}

GStream::~GStream() { delete[] peekBlock_; }

bool GStream::Read(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  if (peekCount_ > 0) {
    uint32_t n = size < static_cast<uint32_t>(peekCount_) ? size : static_cast<uint32_t>(peekCount_);
    if (n > 0) std::memcpy(buffer, peekStart_, n);
    ConsumeReadAhead(n);
    received = n;
    return true;
  }
  if (!DoRead(buffer, size, received)) return false;
  if (received > size) received = size;
  return true;
}

bool GStream::Write(const void* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  return DoWrite(buffer, size, written);
}

bool GStream::ReadIntoBlock(uint32_t limit) {
  if (peekBlock_ == nullptr || peekCapacity_ < chunkSize_) {
    delete[] peekBlock_;
    peekCapacity_ = 0;
    peekBlock_ = new (std::nothrow) char[chunkSize_];
    if (peekBlock_ == nullptr) return false;
    peekCapacity_ = chunkSize_;
  }
  if (limit > chunkSize_) limit = chunkSize_;
  uint32_t got = 0;
  bool ok = DoRead(peekBlock_, limit, got);
  if (!ok || got == 0) {
    DiscardReadAheadBlock();
    return ok;
  }
  if (got > limit) got = limit;
  peekStart_ = peekBlock_;
  peekCount_ = static_cast<int32_t>(got);
  return true;
}

bool GStream::FillReadAhead(uint32_t& held) {
  if (peekCount_ <= 0 && !ReadIntoBlock(chunkSize_)) {
    held = 0;
    return false;
  }
  held = peekCount_ > 0 ? static_cast<uint32_t>(peekCount_) : 0;
  return true;
}

bool GStream::Peek(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  if (size == 0) return true;
  if (peekCount_ <= 0 && !ReadIntoBlock(size)) return false;
  if (peekCount_ <= 0) return true;
  uint32_t n = size < static_cast<uint32_t>(peekCount_) ? size : static_cast<uint32_t>(peekCount_);
  std::memcpy(buffer, peekStart_, n);
  received = n;
  return true;
}

void GStream::ConsumeReadAhead(uint32_t n) {
  if (peekCount_ <= 0) return;
  if (n >= static_cast<uint32_t>(peekCount_)) {
    DiscardReadAheadBlock();
    return;
  }
  peekStart_ += n;
  peekCount_ -= static_cast<int32_t>(n);
}

void GStream::DiscardReadAheadBlock() {
  delete[] peekBlock_;
  peekBlock_ = nullptr;
  peekCapacity_ = 0;
  peekStart_ = nullptr;
  peekCount_ = 0;
}

void GStream::DiscardReadAhead() {
  DiscardReadAheadBlock();
  // A CR seen before a seek or reconnect says nothing about the next byte.
  pendingCR_ = 0;
}

int32_t GStream::ReadAheadCount() const { return peekBlock_ != nullptr ? peekCount_ : 0; }

inline bool GStream::ReadLineInto(GString* text, GStringBuffer* bytes, bool& endOfStream, uint32_t& bytesConsumed,
                                  bool loneCrEndsLine) {
  // One of text and bytes is given; bytes keeps a NUL and what follows it.
  endOfStream = false;
  bytesConsumed = 0;
  lineTooLong_ = 0;
  lastLineEnd_ = LineEnd::kNone;
  // The common case, with nothing else to set up: no CR pending and the
  // whole line inside the held block. Anything else (a line too long, one
  // that goes on past the block) takes the general path, which then starts
  // from the same state.
  if (pendingCR_ == 0 && peekCount_ > 0) {
    char* start = peekStart_;
    const uint32_t held = static_cast<uint32_t>(peekCount_);
    char* end = loneCrEndsLine ? FindLineEnd(start, held) : static_cast<char*>(std::memchr(start, '\n', held));
    if (end != nullptr) {
      uint32_t textLength = static_cast<uint32_t>(end - start);
      uint32_t take = textLength + 1;
      LineEnd lineEnd = LineEnd::kLf;
      bool crLast = false;
      if (*end == '\r') {
        if (take < held) {
          if (end[1] == '\n') ++take;
        } else {
          crLast = true;  // its LF may be the next byte to arrive
        }
        lineEnd = take > textLength + 1 ? LineEnd::kCrLf : LineEnd::kCr;
      } else if (!loneCrEndsLine && textLength > 0 && end[-1] == '\r') {
        --textLength;
        lineEnd = LineEnd::kCrLf;
      }
      if (textLength <= maxLineLength_) {
        if (bytes != nullptr) {
          bytes->Clear().Append(start, static_cast<int32_t>(textLength));
        } else {
          text->Assign(start, static_cast<int32_t>(textLength));
        }
        lastLineEnd_ = lineEnd;
        if (crLast) pendingCR_ = 1;
        bytesConsumed = take;
        // Consumed inside the block: the block goes only when it is used up.
        if (take < held) {
          peekStart_ += take;
          peekCount_ -= static_cast<int32_t>(take);
        } else {
          ConsumeReadAhead(take);
        }
        if (logTraffic_ != 0) LogReceived(text, bytes);
        return true;
      }
    }
  }
  return ReadLineGeneral(text, bytes, endOfStream, bytesConsumed, loneCrEndsLine);
}

void GStream::LogReceived(const GString* text, const GStringBuffer* bytes) {
  if (GLogEnabled()) LogLine("SOCKET: [RX]: ", text != nullptr ? text->Buffer() : bytes->Buffer());
}

bool GStream::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  return ReadLineInto(&line, nullptr, endOfStream, bytesConsumed, true);
}

bool GStream::ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  // Through ReadLine, so that a stream that changes its lines keeps doing so.
  GString text;
  bool ok = ReadLine(text, endOfStream, bytesConsumed);
  line.Set(text);
  return ok;
}

bool GStream::ReadLineKeepingBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  return ReadLineInto(nullptr, &line, endOfStream, bytesConsumed, true);
}

bool GStream::ReadLineEndingAt(GString& line, bool& endOfStream, uint32_t& bytesConsumed, bool loneCrEndsLine) {
  return ReadLineInto(&line, nullptr, endOfStream, bytesConsumed, loneCrEndsLine);
}

bool GStream::ReadLineBytesEndingAt(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed,
                                    bool loneCrEndsLine) {
  return ReadLineInto(nullptr, &line, endOfStream, bytesConsumed, loneCrEndsLine);
}

bool GStream::ReadLineGeneral(GString* text, GStringBuffer* bytes, bool& endOfStream, uint32_t& bytesConsumed,
                              bool loneCrEndsLine) {
  uint32_t consumed = 0;
  bool success = true;
  bool finished = false;

  if (pendingCR_ != 0) {
    uint32_t held = 0;
    if (!FillReadAhead(held)) {
      // pendingCR stays set: the LF may still come on the next call.
      if (text != nullptr) *text = "";
      if (bytes != nullptr) bytes->Clear();
      return false;
    }
    pendingCR_ = 0;
    if (held == 0) {
      endOfStream = true;
      finished = true;
    } else if (*peekStart_ == '\n') {
      ConsumeReadAhead(1);
      consumed = 1;
    }
  }

  // Lines that span read-ahead blocks are gathered here; a line found inside
  // one block is assigned straight from it.
  std::optional<GStringBuffer> gathered;
  bool assigned = false;
  // Taken in full: how much may be gathered before the line is known too
  // long. Without lone CR ends a CR may still turn out to be the terminator.
  const uint64_t gatherLimit = static_cast<uint64_t>(maxLineLength_) + (loneCrEndsLine ? 0 : 1);
  auto tooLong = [&](char* start, uint64_t have) {
    const uint32_t room = have < maxLineLength_ ? static_cast<uint32_t>(maxLineLength_ - have) : 0;
    if (!gathered) gathered.emplace();
    // A CR kept back for the terminator goes over the limit; the line is cut.
    if (gathered->Length() > static_cast<int32_t>(maxLineLength_)) gathered->Truncate(1);
    gathered->Append(start, static_cast<int32_t>(room));
    consumed += room;
    ConsumeReadAhead(room);
    lineTooLong_ = 1;
    errno = EMSGSIZE;
    success = false;
  };
  while (!finished) {
    uint32_t held = 0;
    if (!FillReadAhead(held)) {
      success = false;
      break;
    }
    if (held == 0) {
      endOfStream = true;
      break;
    }
    char* start = peekStart_;
    const uint64_t have = gathered ? static_cast<uint64_t>(gathered->Length()) : 0;
    char* end = loneCrEndsLine ? FindLineEnd(start, held) : static_cast<char*>(std::memchr(start, '\n', held));
    if (end == nullptr) {
      if (have + held > gatherLimit) {
        tooLong(start, have);
        break;
      }
      if (!gathered) gathered.emplace();
      int32_t before = gathered->Length();
      gathered->Append(start, static_cast<int32_t>(held));
      if (gathered->Length() != before + static_cast<int32_t>(held)) {
        success = false;  // out of memory
        break;
      }
      consumed += held;
      ConsumeReadAhead(held);
      continue;
    }
    uint32_t textLength = static_cast<uint32_t>(end - start);
    uint32_t take = textLength + 1;
    // A CR of the terminator gathered at the end of the previous block.
    bool dropGatheredCr = false;
    if (*end == '\r') {
      if (take < held) {
        if (end[1] == '\n') ++take;
      } else {
        // The CR is the last byte held: its LF may be the next byte to arrive.
        pendingCR_ = 1;
      }
      lastLineEnd_ = take > textLength + 1 ? LineEnd::kCrLf : LineEnd::kCr;
    } else {
      lastLineEnd_ = LineEnd::kLf;
      if (!loneCrEndsLine) {
        if (textLength > 0 && end[-1] == '\r') {
          --textLength;
          lastLineEnd_ = LineEnd::kCrLf;
        } else if (textLength == 0 && have > 0 && gathered->Buffer()[have - 1] == '\r') {
          dropGatheredCr = true;
          lastLineEnd_ = LineEnd::kCrLf;
        }
      }
    }
    if (have - (dropGatheredCr ? 1 : 0) + textLength > maxLineLength_) {
      lastLineEnd_ = LineEnd::kNone;
      pendingCR_ = 0;
      tooLong(start, have);
      break;
    }
    if (gathered) {
      if (dropGatheredCr) gathered->Truncate(1);
      gathered->Append(start, static_cast<int32_t>(textLength));
    } else {
      if (bytes != nullptr) {
        bytes->Clear().Append(start, static_cast<int32_t>(textLength));
      } else {
        text->Assign(start, static_cast<int32_t>(textLength));
      }
      assigned = true;
    }
    consumed += take;
    ConsumeReadAhead(take);
    break;
  }

  // Without lone CR ends one byte more may be gathered, for a CR that may
  // turn out to be the terminator; an unterminated last line must still keep
  // to the limit.
  if (success && gathered && gathered->Length() > static_cast<int32_t>(maxLineLength_)) {
    gathered->Truncate(gathered->Length() - static_cast<int32_t>(maxLineLength_));
    lineTooLong_ = 1;
    errno = EMSGSIZE;
    success = false;
  }
  if (!assigned && bytes != nullptr) {
    bytes->Clear();
    if (gathered) bytes->Append(gathered->Buffer(), gathered->Length());
  } else if (!assigned) {
    if (gathered) {
      text->Assign(gathered->Buffer(), gathered->Length());
    } else {
      *text = "";
    }
  }
  // The last unterminated line comes first; the next call reports the end.
  if (endOfStream && gathered && gathered->Length() > 0) endOfStream = false;
  bytesConsumed = consumed;
  if (success && !endOfStream && logTraffic_ != 0 && GLogEnabled())
    LogLine("SOCKET: [RX]: ", text != nullptr ? text->Buffer() : bytes->Buffer());
  return success;
}

bool GStream::WriteLine(const char* text, uint32_t& bytesWritten) {
  bytesWritten = 0;
  if (text == nullptr) text = "";
  if (logTraffic_ != 0 && GLogEnabled()) LogLine("SOCKET: [TX]: ", text);
  uint32_t written = 0;
  bool ok = Write(text, static_cast<uint32_t>(std::strlen(text)), written);
  bytesWritten = written;
  if (!ok) return false;
  ok = Write("\r\n", 2, written);
  bytesWritten += written;
  return ok;
}

bool GStream::ReadLine(GString& line, bool& endOfStream) {
  uint32_t consumed = 0;
  return ReadLine(line, endOfStream, consumed);
}

bool GStream::WriteLine(const char* text) {
  uint32_t written = 0;
  return WriteLine(text, written);
}

bool GStream::ReadExact(void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    uint32_t received = 0;
    if (!Read(p + got, n - got, received) || received == 0) return false;
    got += received;
  }
  return true;
}

// ---- serialisation -------------------------------------------------------

namespace {

void PutLE32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

bool GStream::WriteAll(const void* buffer, uint32_t size) {
  uint32_t written = 0;
  return Write(buffer, size, written) && written == size;
}

bool GStream::WriteUInt32(uint32_t value) {
  unsigned char bytes[4];
  PutLE32(bytes, value);
  return WriteAll(bytes, 4);
}

bool GStream::WriteInt32(int32_t value) { return WriteUInt32(static_cast<uint32_t>(value)); }

bool GStream::WriteByte(uint8_t value) { return WriteAll(&value, 1); }

bool GStream::WriteBool(bool value) { return WriteByte(value ? 1 : 0); }

bool GStream::WriteText(const char* text) {
  if (text == nullptr) return true;
  return WriteAll(text, static_cast<uint32_t>(std::strlen(text)));
}

bool GStream::WriteString(const char* text) {
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > static_cast<size_t>(kMaxStringLength)) return false;
  return WriteInt32(static_cast<int32_t>(length)) && (length == 0 || WriteAll(text, static_cast<uint32_t>(length)));
}

bool GStream::WriteDateTime(const platform::SystemTime& time) {
  return WriteInt32(time.year) && WriteInt32(time.month) && WriteInt32(time.day) && WriteInt32(time.hour) &&
         WriteInt32(time.minute) && WriteInt32(time.second) && WriteInt32(time.milliseconds);
}

bool GStream::ReadUInt32(uint32_t& value) {
  unsigned char bytes[4];
  if (!ReadExact(bytes, 4)) return false;
  value = GetLE32(bytes);
  return true;
}

bool GStream::ReadInt32(int32_t& value) {
  uint32_t v = 0;
  if (!ReadUInt32(v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool GStream::ReadInt16(int16_t& value) {
  unsigned char bytes[2];
  if (!ReadExact(bytes, 2)) return false;
  value = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
  return true;
}

bool GStream::ReadByte(uint8_t& value) { return ReadExact(&value, 1); }

bool GStream::ReadBool(bool& value) {
  uint8_t b = 0;
  if (!ReadByte(b)) return false;
  value = b != 0;
  return true;
}

bool GStream::ReadString(GString& text) {
  text = "";
  int32_t length = 0;
  if (!ReadInt32(length)) return false;
  if (length < 0 || length > kMaxStringLength) return false;
  if (length == 0) return true;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!bytes || !ReadExact(bytes.get(), static_cast<uint32_t>(length))) return false;
  bytes[static_cast<size_t>(length)] = 0;
  text = bytes.get();
  return true;
}

bool GStream::ReadDateTime(platform::SystemTime& time) {
  int32_t fields[7];
  for (int32_t& field : fields) {
    if (!ReadInt32(field) || field < 0 || field > 0xFFFF) return false;
  }
  time.year = static_cast<uint16_t>(fields[0]);
  time.month = static_cast<uint16_t>(fields[1]);
  time.day = static_cast<uint16_t>(fields[2]);
  time.hour = static_cast<uint16_t>(fields[3]);
  time.minute = static_cast<uint16_t>(fields[4]);
  time.second = static_cast<uint16_t>(fields[5]);
  time.milliseconds = static_cast<uint16_t>(fields[6]);
  return true;
}

bool GStream::ParseVersionText(const char* text, int32_t& version) {
  if (text == nullptr || *text == 0) return false;
  int32_t value = 0;
  int digits = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 9) return false;
    value = value * 10 + (*p - '0');
  }
  version = value;
  return true;
}
