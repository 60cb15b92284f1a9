// GStream: the byte-stream base. Subclasses supply DoRead/DoWrite for their
// device; the base adds read-ahead (Peek without consuming), CR/LF-tolerant
// line reading, line writing and little-endian serialisation.
//
// All operations return false on a device error; the device tells the detail
// (GSocket's error code, errno for files). Streams are not copyable and are
// used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/GString.h"
#include "platform/Time.h"

class GStringBuffer;

class GStream {
 public:
  // chunkSize: the most bytes one Peek asks the device for (0 means 1024).
  explicit GStream(uint32_t chunkSize = 1024);
  virtual ~GStream();
  GStream(const GStream&) = delete;
  GStream& operator=(const GStream&) = delete;

  // Buffered read: held read-ahead bytes first, else one device read.
  virtual bool Read(void* buffer, uint32_t size, uint32_t& received);
  // One device write; the count is passed through.
  virtual bool Write(const void* buffer, uint32_t size, uint32_t& written);
  // Reads one line ending in CR LF, LF or a lone CR (terminator removed).
  // At the end of the stream endOfStream is set, but a last unterminated line
  // is delivered first with endOfStream false. bytesConsumed counts the
  // terminator too. A CR that is the last byte available leaves a pending CR,
  // so an LF arriving first in the next read is swallowed rather than read as
  // an empty line. The device is read in chunks of at most chunkSize; bytes
  // after the line stay in the read-ahead.
  // On a device error: false, and line holds what was gathered.
  // A line longer than MaxLineLength() fails too: line holds its first
  // MaxLineLength() bytes (consumed; the rest stays unread), LineTooLong()
  // is true and the system error is EMSGSIZE.
  virtual bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed);
  // The same line with every byte kept (a NUL and what follows it) and its
  // length stored. This base form reads through ReadLine, so a stream whose
  // lines are changed on the way stays correct but cuts at a NUL; streams of
  // plain bytes read with ReadLineKeepingBytes instead.
  virtual bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed);
  // Writes the text, then (only if that worked) "\r\n".
  virtual bool WriteLine(const char* text, uint32_t& bytesWritten);

  bool ReadLine(GString& line, bool& endOfStream);
  bool WriteLine(const char* text);

  // Copies up to size held bytes without consuming them; with none held,
  // does one device read of at most min(size, chunkSize) bytes into the
  // read-ahead. received 0 with true means the end of the stream.
  // Virtual so that a forwarding stream can hand these to its target.
  virtual bool Peek(void* buffer, uint32_t size, uint32_t& received);
  // Drops the held bytes and a pending CR (before a reconnect, seek or close).
  virtual void DiscardReadAhead();
  virtual int32_t ReadAheadCount() const;

  // Reads until n bytes arrived (several reads if the device delivers less at
  // a time); false on a device error or when the stream ends first.
  bool ReadExact(void* buffer, uint32_t n);

  // Little-endian serialisation.
  bool WriteInt32(int32_t value);
  bool WriteUInt32(uint32_t value);
  bool WriteByte(uint8_t value);
  bool WriteBool(bool value);
  // A 32-bit byte count, then the bytes without terminator. A text longer
  // than kMaxStringLength is refused (nothing written): it could not be read
  // back.
  bool WriteString(const char* text);
  // Year, month, day, hour, minute, second, milliseconds as 32-bit integers.
  bool WriteDateTime(const platform::SystemTime& time);
  // Raw text without terminator.
  bool WriteText(const char* text);

  bool ReadInt32(int32_t& value);
  bool ReadUInt32(uint32_t& value);
  bool ReadInt16(int16_t& value);
  bool ReadByte(uint8_t& value);
  bool ReadBool(bool& value);
  // Refuses a length above kMaxStringLength or below 0; a short read leaves
  // text empty.
  bool ReadString(GString& text);
  // dayOfWeek is left as it is; a field outside 0..65535 fails the read.
  bool ReadDateTime(platform::SystemTime& time);

  static constexpr int32_t kMaxStringLength = 65535;

  // The longest line ReadLine delivers unless a stream sets another limit.
  static constexpr uint32_t kDefaultMaxLineLength = 8u << 20;
  void SetMaxLineLength(uint32_t length) { maxLineLength_ = length; }
  uint32_t MaxLineLength() const { return maxLineLength_; }
  // Whether the last line read failed for passing MaxLineLength().
  bool LineTooLong() const { return lineTooLong_ != 0; }

  // How the last line read ended.
  enum class LineEnd : uint8_t { kNone, kLf, kCrLf, kCr };
  LineEnd LastLineEnd() const { return lastLineEnd_; }

  // The version text of a typed value file: plain decimal digits (at most
  // nine). False for anything else.
  static bool ParseVersionText(const char* text, int32_t& version);

  // Traffic logging: when set, each line read or written is copied to the log
  // as "SOCKET: [RX]: " / "SOCKET: [TX]: " and the text.
  bool LogTraffic() const { return logTraffic_ != 0; }
  void SetLogTraffic(bool on) { logTraffic_ = on ? 1 : 0; }

  uint32_t ChunkSize() const { return chunkSize_; }

 protected:
  virtual bool DoRead(void* buffer, uint32_t size, uint32_t& received) = 0;
  virtual bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) = 0;

  // ReadLine's reader, keeping every byte of the line.
  bool ReadLineKeepingBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed);
  // ReadLine with a choice of terminators: with loneCrEndsLine false a line
  // ends only at LF (or CR LF, whose CR is dropped) and a lone CR is text.
  bool ReadLineEndingAt(GString& line, bool& endOfStream, uint32_t& bytesConsumed, bool loneCrEndsLine);
  // The same, keeping every byte of the line (a NUL and what follows it).
  bool ReadLineBytesEndingAt(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed, bool loneCrEndsLine);

  // Consumes n held read-ahead bytes (n <= ReadAheadCount()).
  void ConsumeReadAhead(uint32_t n);
  // With nothing held, one device read of up to chunkSize bytes into the
  // read-ahead; with bytes held, nothing. held: the bytes now held (0 at the
  // end of the stream).
  bool FillReadAhead(uint32_t& held);

  uint8_t pendingCR_ = 0;  // the last line ended with a CR that was the last byte held
  uint8_t logTraffic_ = 0;
  uint32_t chunkSize_;
  char* peekBlock_ = nullptr;
  uint32_t peekCapacity_ = 0;
  char* peekStart_ = nullptr;
  int32_t peekCount_ = 0;

 private:
  uint32_t maxLineLength_ = kDefaultMaxLineLength;
  uint8_t lineTooLong_ = 0;
  LineEnd lastLineEnd_ = LineEnd::kNone;

  // One device read of up to limit (at most chunkSize) bytes into an empty
  // read-ahead block.
  bool ReadIntoBlock(uint32_t limit);
  // The line reader: into text (cut at a NUL) or into bytes (whole).
  bool ReadLineInto(GString* text, GStringBuffer* bytes, bool& endOfStream, uint32_t& bytesConsumed,
                    bool loneCrEndsLine);
  // ReadLineInto past its common case (a line inside the held block).
  bool ReadLineGeneral(GString* text, GStringBuffer* bytes, bool& endOfStream, uint32_t& bytesConsumed,
                       bool loneCrEndsLine);
  void LogReceived(const GString* text, const GStringBuffer* bytes);
  void DiscardReadAheadBlock();
  bool WriteAll(const void* buffer, uint32_t size);
};
