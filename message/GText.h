// GText: text paired with the name of its charset. The bytes are in that
// charset; conversions go through the charset table's code pages (a name not
// in the table converts with the platform's ANSI code page).
//
// With the merge flag set, Append moves both texts to a charset that holds
// them (the other's, the system's, or "utf-8") instead of forcing the other
// text into this one's charset.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/GString.h"

class GText {
 public:
  GText();
  GText(const char* charset, const char* text, bool merge = false);

  // An empty charset name is stored as "us-ascii".
  void Set(const char* charset, const char* text);
  // The same with a counted run of bytes (stopping early at a NUL).
  void Set(const char* charset, const char* bytes, int32_t count);
  // The same with bytes the caller owns (see GString::Borrow): text[length]
  // and, unless charset is null, charset[charsetLength] are NULs.
  void Borrow(char* charset, int32_t charsetLength, char* text, int32_t length);
  const GString& Charset() const;
  // Whether the charset is "us-ascii" as set by default (a name given in
  // other letters may still mean it).
  bool HasDefaultCharset() const { return charset_.IsEmpty(); }
  const GString& Text() const { return text_; }
  bool IsEmpty() const { return text_.IsEmpty(); }
  // Empty text in "us-ascii" (the merge flag is kept).
  void Reset();
  bool Merge() const { return merge_; }
  void SetMerge(bool merge) { merge_ = merge; }

  // The text converted to the charset target; unchanged when target is this
  // charset and the text fits it.
  GString TextIn(const char* target) const;
  GString TextAsUtf8() const { return TextIn("utf-8"); }
  // Appends TextIn(target) to out (up to its first NUL, as TextIn keeps),
  // without the copies of a GString.
  void AppendTextIn(const char* target, std::string& out) const;
  GString TextAsAscii() const { return TextIn("us-ascii"); }
  GString TextAsSystem() const;

  // Whether the text survives conversion to target: for "us-ascii" every byte
  // lies in 32..126; otherwise the target must be in the table, the text must
  // stand for no character in U+0080..U+00A0, and it must read back the same
  // through the target's code page (text in another charset: every character
  // must exist in the target). Unlabelled "us-ascii" bytes are checked as
  // they are, as if written in the target.
  bool FitsIn(const char* target) const;

  // Adds other's text after this one (before it with prepend), converted to
  // this value's charset. With merging: an empty "us-ascii" value takes the
  // other's charset; unlabelled 8-bit bytes are taken as the system charset
  // when they fit it; and when the other does not fit this charset, both
  // move to the other's charset if this text fits it, else to the system
  // charset if both fit it, else to "utf-8".
  void Append(const GText& other, bool prepend = false);

  // Replaces the value by the decoding of a raw header line with RFC 2047
  // encoded words. Whitespace between two adjacent encoded words is dropped.
  // A malformed or unterminated encoded word is kept as it stands.
  void DecodeEncodedWords(const char* raw);
  // The same over count bytes of raw (stopping early at a NUL).
  void DecodeEncodedWords(const char* raw, size_t count);

  // The RFC 2047 form: the text itself when it fits "us-ascii", otherwise one
  // Q encoded word in this charset, however long.
  GString EncodedHeaderText() const;

  // Same charset (ignoring case) and the same bytes.
  bool operator==(const GText& other) const;
  bool operator!=(const GText& other) const { return !(*this == other); }

 private:
  // Stores the charset name; "us-ascii", by far the most common, is kept as
  // no name at all so that it costs no block.
  void StoreCharset(const char* charset);

  GString charset_;  // empty for "us-ascii"
  GString text_;
  bool merge_ = false;
};
