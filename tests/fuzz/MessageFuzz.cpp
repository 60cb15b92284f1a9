// libFuzzer target: a message parsed, walked part by part and looked at the
// way the program does, from input delivered a few bytes per device read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzStream.h"
#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"

namespace {

class FuzzStream : public DripBytes {
 public:
  FuzzStream(const uint8_t* data, size_t size, size_t drip, bool keepBytes)
      : DripBytes(data, size, drip, static_cast<uint32_t>(drip)), keepBytes_(keepBytes) {}

  // Half the inputs read lines whole (a NUL kept), half through ReadLine.
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override {
    if (keepBytes_) return ReadLineKeepingBytes(line, endOfStream, bytesConsumed);
    return GStream::ReadLineBytes(line, endOfStream, bytesConsumed);
  }

 private:
  bool keepBytes_;
};

// Counts what it is given.
class Sink : public GStream {
 public:
  size_t total = 0;

 protected:
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return true;
  }
  bool DoWrite(const void*, uint32_t size, uint32_t& written) override {
    total += size;
    written = size;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose how the input arrives and how it is read.
  const size_t drip = 1 + data[0] % 64;
  const bool keepBytes = (data[0] & 0x80) != 0;
  const bool shown = (data[1] & 0x80) != 0;
  const int32_t limit = data[1] % 4 == 0 ? 0 : (data[1] & 0x7F) * 3;
  data += 2;
  size -= 2;

  if (shown) {
    // The text a reader is shown, enclosed messages and all.
    FuzzStream in(data, size, drip, keepBytes);
    GInternetMessage message;
    bool end = false;
    if (!message.ParseHeader(in, end)) return 0;
    GText text;
    ReadShownText(message, in, end, text);
    text.TextAsUtf8();
    for (int32_t i = 0; i < message.FromCount(); ++i) ShownMailbox(message.FromItem(i));
    return 0;
  }

  FuzzStream in(data, size, drip, keepBytes);
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(in, end)) return 0;

  // The header as the program looks at it.
  for (int32_t i = 0; i < message.HeaderCount(); ++i) {
    message.HeaderName(i);
    message.HeaderValue(i).TextAsUtf8();
  }
  GText value;
  message.HeaderValue("received", value);
  for (int32_t i = 0; i < message.ToCount(); ++i) {
    GString item = message.ToItem(i).Text();
    GInternetMessage::ExtractAddress(item);
    GInternetMessage::ExtractDisplayName(item);
  }
  message.CcCount();
  message.ThirdCount();
  GInternetMessage::DomainOf(message.from.Text());
  GString subject = message.subject.TextAsSystem();
  GInternetMessage::StripReplyPrefix(subject);
  GText again;
  again.DecodeEncodedWords(message.subject.EncodedHeaderText());
  message.DateValue();
  GStringVector ids;
  GInternetMessage::SplitMessageIds(message.references, ids);
  GInternetMessage copy(message);
  copy.ToCount();

  Sink out;
  GString carry;
  for (int parts = 0; parts < 100000 && !end; ++parts) {
    bool bodyEnd = false;
    // With a limit a part takes several reads; one short of the limit ends it.
    for (int reads = 0; reads < 1000000; ++reads) {
      int32_t written = 0;
      if (!message.ReadBody(in, out, bodyEnd, &written, limit, &carry)) return 0;
      if (bodyEnd || limit == 0 || written < limit) break;
    }
    message.IsPlainText();
    message.IsHtml();
    message.fileName.TextAsUtf8();
    if (bodyEnd) break;
    if (!message.NextPart(in, end)) return 0;
  }
  return 0;
}
