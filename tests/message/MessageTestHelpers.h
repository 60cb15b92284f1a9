// Shared by the message tests: an in-memory stream that can deliver its input
// a few bytes per device read, and a walk over every part of a message.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"
#include "message/GInternetMessage.h"
#include "platform/CodePage.h"

namespace msgtest {

// Reads from a string, at most `drip` bytes per device read (0: all at
// once); writes are collected.
class MemoryStream : public GStream {
 public:
  explicit MemoryStream(std::string input = "", size_t drip = 0)
      : GStream(drip == 0 ? 4096 : static_cast<uint32_t>(drip)), input_(std::move(input)), drip_(drip) {}
  std::string written;
  bool failReads = false;
  bool failWrites = false;

  // Lines keep every byte, a NUL too.
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override {
    return ReadLineKeepingBytes(line, endOfStream, bytesConsumed);
  }

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    received = 0;
    if (failReads) return false;
    size_t n = input_.size() - offset_;
    if (n > size) n = size;
    if (drip_ != 0 && n > drip_) n = drip_;
    std::memcpy(buffer, input_.data() + offset_, n);
    offset_ += n;
    received = static_cast<uint32_t>(n);
    return true;
  }
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written_) override {
    written_ = 0;
    if (failWrites) return false;
    written.append(static_cast<const char*>(buffer), size);
    written_ = size;
    return true;
  }

 private:
  std::string input_;
  size_t offset_ = 0;
  size_t drip_;
};

// One part as the walk saw it: its fields after its header, and its body.
struct Part {
  int contentClass = 0;
  int encoding = 0;
  int disposition = 0;
  std::string subtype;
  std::string fileName;  // as UTF-8
  std::string charset;
  bool enclosed = false;  // a message of its own
  std::string body;
};

// ParseHeader, then ReadBody / NextPart until the end. Stops after 10000
// parts so that a fault cannot loop for ever.
inline std::vector<Part> WalkMessage(GInternetMessage& message, const std::string& text, size_t drip = 0) {
  MemoryStream in(text, drip);
  std::vector<Part> parts;
  bool end = false;
  if (!message.ParseHeader(in, end)) return parts;
  while (parts.size() < 10000) {
    Part part;
    part.contentClass = message.ContentClass;
    part.encoding = message.TransferEncoding;
    part.disposition = message.Disposition;
    part.subtype = message.subtype.Buffer();
    part.fileName = message.fileName.TextAsUtf8().Buffer();
    part.charset = message.charset.Buffer();
    part.enclosed = message.IsEnclosedMessage();
    MemoryStream out;
    bool bodyEnd = false;
    if (!message.ReadBody(in, out, bodyEnd)) break;
    part.body = out.written;
    parts.push_back(part);
    if (bodyEnd) break;
    if (!message.NextPart(in, end) || end) break;
  }
  return parts;
}

// Sets the process's ANSI code page for one test and restores the default.
class AnsiCodePageScope {
 public:
  explicit AnsiCodePageScope(uint32_t codePage) { platform::SetAnsiCodePage(codePage); }
  ~AnsiCodePageScope() { platform::SetAnsiCodePage(0); }
};

}  // namespace msgtest
