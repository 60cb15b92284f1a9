/*
 * Renders what a reader is shown below a message's header and reads a stored message for the
 * filters. Render walks the parts that follow an already parsed header: it keeps the first
 * plain-text part, and EnclosedBlock parses each enclosed message from its buffered body and calls
 * Render again one level deeper. Everything is appended to merging GText values, so parts in
 * different charsets end in one charset that holds them all. ReadFilterInput instead collects
 * unnamed text parts as UTF-8 up to a byte bound, plus the file names of all parts.
 */
#include "message/MessageText.h"

#include <string>

#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringVector.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"
#include "platform/File.h"

namespace {

const char kUsAscii[] = "us-ascii";

// Messages enclosed in enclosed messages are shown this deep, no deeper.
constexpr int kMaxDepth = 8;

// Body bytes without trailing line ends. A NUL, which the text cannot hold,
// shows as a space.
std::string Trimmed(const char* bytes, int32_t count) {
  // NULs are copied too, so "hi\0\r\n\r\n" becomes "hi ".
  std::string out(bytes, static_cast<size_t>(count));
  for (char& c : out) {
    if (c == 0) c = ' ';
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void AppendAscii(GText& out, const char* text) { out.Append(GText(kUsAscii, text)); }

// Adds a block, one blank line after the one before it.
void AddBlock(GText& out, const GText& block) {
  // The previous block already ends with CRLF, so one more CRLF makes the blank line; nothing goes
  // before the first block.
  if (!out.IsEmpty()) AppendAscii(out, "\r\n");
  out.Append(block);
}

GText ListLine(const char* name, int32_t count, const GText& (GInternetMessage::*item)(int32_t) const,
               const GInternetMessage& message) {
  // Merging lets a mailbox in another charset move the whole line to a charset that holds it, e.g.
  // "From: A <a@x>, b@y\r\n".
  GText line(kUsAscii, name, true);
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) AppendAscii(line, ", ");
    line.Append(ShownMailbox((message.*item)(i)));
  }
  AppendAscii(line, "\r\n");
  return line;
}

bool Render(GInternetMessage& message, GStream& in, bool end, GText& out, int depth);

// The header lines and the text of a message held whole in body.
GText EnclosedBlock(GStringBuffer& body, int depth) {
  GText block(kUsAscii, "", true);
  GStringStream in(&body);
  GInternetMessage inner;
  bool end = false;
  // A header that cannot be parsed gives an empty block.
  if (!inner.ParseHeader(in, end)) return block;
  if (inner.FromCount() > 0) block.Append(ListLine("From: ", inner.FromCount(), &GInternetMessage::FromItem, inner));
  if (!inner.to.IsEmpty() && inner.ToCount() > 0) {
    block.Append(ListLine("To: ", inner.ToCount(), &GInternetMessage::ToItem, inner));
  }
  if (!inner.cc.IsEmpty() && inner.CcCount() > 0) {
    block.Append(ListLine("Cc: ", inner.CcCount(), &GInternetMessage::CcItem, inner));
  }
  if (!inner.date.IsEmpty()) {
    AppendAscii(block, "Date: ");
    AppendAscii(block, inner.date);
    AppendAscii(block, "\r\n");
  }
  if (!inner.subject.IsEmpty()) {
    AppendAscii(block, "Subject: ");
    block.Append(inner.subject);
    AppendAscii(block, "\r\n");
  }
  GText text(kUsAscii, "", true);
  // The inner text is rendered at depth + 1 and is set off by a blank line only when it is not
  // empty.
  Render(inner, in, end, text, depth + 1);
  if (!text.IsEmpty()) {
    AppendAscii(block, "\r\n");
    block.Append(text);
  }
  return block;
}

bool Render(GInternetMessage& message, GStream& in, bool end, GText& out, int depth) {
  // found turns true once any body is read, even one that adds no text; textShown limits the
  // output to the first plain part.
  bool found = false;
  bool textShown = false;
  // The preamble of a multipart is not shown.
  if (message.isMultipart && !end && !message.NextPart(in, end)) return found;
  for (;;) {
    const bool enclosed = message.IsEnclosedMessage();
    // A part that is not multipart and has no subtype also counts as plain.
    const bool plain = !enclosed && (message.IsPlainText() || (!message.isMultipart && message.subtype.IsEmpty()));
    if (enclosed || (plain && !textShown)) {
      GStringBuffer body;
      GStringStream sink(&body);
      bool streamEnd = false;
      if (!message.ReadBody(in, sink, streamEnd)) return found;
      found = true;
      if (enclosed) {
        // Depth starts at 0, so enclosed messages found at depths 0 to 7 are shown; one found at
        // depth 8 is read but adds nothing.
        if (depth < kMaxDepth) AddBlock(out, EnclosedBlock(body, depth));
      } else {
        textShown = true;
        std::string text = Trimmed(body.Buffer(), body.Length());
        if (!text.empty()) {
          // Together with the trimming, this makes every text block end with exactly one CRLF.
          text += "\r\n";
          AddBlock(out, GText(message.charset, text.c_str()));
        }
      }
      if (streamEnd) break;
    }
    if (end || !message.isMultipart) break;
    if (!message.NextPart(in, end) || end) break;
  }
  return found;
}

}  // namespace

bool ReadShownText(GInternetMessage& message, GStream& in, bool endOfStream, GText& text) {
  text.Reset();
  // The merge flag is set after Reset because each part's text must be able to change the charset
  // of the whole.
  text.SetMerge(true);
  return Render(message, in, endOfStream, text, 0);
}

GText ShownMailbox(const GText& item) {
  const char* raw = item.Text().Buffer();
  GString address = GInternetMessage::ExtractAddress(raw);
  GString name = GInternetMessage::ExtractDisplayName(raw);
  if (address.IsEmpty()) return item;
  // The address is shown alone when there is no name or the name just repeats it.
  if (name.IsEmpty() || name == address) return GText(item.Charset(), address);
  // A quoted name is shown without its quotes and escapes.
  const char* n = name.Buffer();
  const int32_t length = name.Length();
  std::string shown;
  if (length >= 2 && n[0] == '"' && n[length - 1] == '"') {
    for (int32_t i = 1; i < length - 1; ++i) {
      // A backslash right before the closing quote has no character to escape and is kept, so "x\"
      // shows as x\.
      if (n[i] == '\\' && i + 1 < length - 1) ++i;
      shown.push_back(n[i]);
    }
  } else {
    shown.assign(n, static_cast<size_t>(length));
  }
  shown += " <";
  shown += address.Buffer();
  shown += ">";
  return GText(item.Charset(), shown.c_str());
}

namespace {

// Keeps at most maxBytes of UTF-8 text, never cutting a character in two;
// true when something was cut.
bool CutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return false;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return true;
}

}  // namespace

bool ReadFilterInput(const char* path, GInternetMessage& message, GString& body, GStringVector& names,
                     int32_t maxBytes, GString& error) {
  body = "";
  names.RemoveAll();
  error = "";
  GFile file;
  if (path == nullptr || !file.Open(path, 0)) {
    error = GError::FromSystem(platform::LastError()).Text();
    return false;
  }
  const int64_t fileSize = file.Size();
  bool end = false;
  if (!message.ParseHeader(file, end)) {
    error = GString("the message file cannot be read: ") + GError::FromSystem(platform::LastError()).Text();
    return false;
  }
  // Sizes above INT32_MAX are stored as INT32_MAX.
  message.size = fileSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(fileSize);
  const size_t limit = maxBytes > 0 ? static_cast<size_t>(maxBytes) : 0;
  std::string text;
  // When maxBytes is 0 or negative, the limit is 0 and full starts true, so no text is read; names
  // are still collected.
  bool full = limit == 0;  // the bound is reached: later text parts are skipped
  auto failed = [&error] {
    error = GString("the message file cannot be read: ") + GError::FromSystem(platform::LastError()).Text();
    return false;
  };
  // The preamble of a multipart is no text of the message.
  if (message.isMultipart && !end && !message.NextPart(file, end)) return failed();
  for (;;) {
    const bool named = !message.fileName.IsEmpty();
    // Every named part is listed, text parts included, and its body is never added to the text.
    if (named) names.Add(message.fileName.TextAsUtf8());
    const bool isText = !message.IsEnclosedMessage() && (message.IsPlainText() || message.IsHtml() ||
                                                         (!message.isMultipart && message.subtype.IsEmpty()));
    if (isText && !named && !full) {
      GStringBuffer bytes;
      GStringStream sink(&bytes);
      bool streamEnd = false;
      // Here full is false, so text.size() < limit and room is at least 1.
      const int32_t room = static_cast<int32_t>(limit - text.size());
      if (!message.ReadBody(file, sink, streamEnd, nullptr, room)) return failed();
      const std::string part = Trimmed(bytes.Buffer(), bytes.Length());
      if (!part.empty()) {
        // Parts are joined by a bare LF, unlike the CRLF blocks of Render.
        if (!text.empty()) text += "\n";
        text += GText(message.charset, part.c_str()).TextAsUtf8().Buffer();
      }
      // The text is full when a cut happened or it reached the limit exactly.
      full = CutUtf8(text, limit) || text.size() >= limit;
      if (streamEnd) break;
    }
    if (end || !message.isMultipart) break;
    // A failed NextPart is an error here, whereas Render just stops.
    if (!message.NextPart(file, end)) return failed();
    if (end) break;
  }
  body = text.c_str();
  return true;
}
