// GInternetMessage: the in-memory form of a mail message, news article or RSS
// item. ParseHeader fills it from an RFC 822 header block read line by line
// from a stream; ReadBody and NextPart then walk the MIME parts one after the
// other, decoding each part's body into a caller's stream on demand:
//
//   ParseHeader -> (ReadBody -> NextPart)* until the end flag.
//
// For a multipart message the first ReadBody yields the preamble (part 0).
// Parsing never fails on content: unknown headers stay in the header lines,
// unknown encodings leave the defaults, a missing closing boundary runs to the
// end of the stream. Only a stream error makes these calls return false.
//
// Address and subject headers are kept as GText, in their own charset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringVector.h"
#include "message/Encodings.h"
#include "message/GText.h"
#include "platform/Time.h"

class GStream;

class GInternetMessage {
 public:
  enum ContentClassKind { kClassNone = 0, kClassText = 1, kClassAttachment = 2 };
  enum DispositionKind { kInline = 1, kAttachment = 2 };

  // The mailbox cache's record (its meaning belongs to the cache).
  struct MessageState {
    int32_t mark = 0;
    int32_t read = 0;
    int32_t cacheLevel = 5;
    int32_t onServer = 0;
    GString cacheFile;
    GString label;
  };

  explicit GInternetMessage(uint32_t owner = 0);
  // Copies every field except the address lists, which are rebuilt on demand.
  GInternetMessage(const GInternetMessage& other);
  GInternetMessage& operator=(const GInternetMessage& other);
  virtual ~GInternetMessage();

  // Clears every field to its default and stores owner.
  void Reset(uint32_t owner);

  // Resets, then reads the header block up to its empty line. A first line
  // starting with a blank means there is no header block: the message is one
  // plain-text body starting with that line. A uuencode "begin" line makes
  // the message a uuencoded attachment. endOfStream tells whether the stream
  // ended. False only on a stream error.
  bool ParseHeader(GStream& in, bool& endOfStream);

  // Decodes the selected part's body into out, line by line by
  // TransferEncoding, until the part or the stream ends (end set), or, with a
  // non-zero limit, once at least limit bytes were written. carry keeps the
  // undecoded base64 characters between calls that stop at the limit.
  bool ReadBody(GStream& in, GStream& out, bool& end, int32_t* bytesWritten = nullptr, int32_t limit = 0,
                GString* carry = nullptr);

  // Skips the rest of the selected part and parses the next part's header
  // block. A part without a Content-Type is text/plain (message/rfc822 in a
  // multipart/digest); one without a charset has the message's declared
  // charset, else "us-ascii". What follows an inner closing boundary is that
  // multipart's epilogue, a part of no type. Once the outermost multipart is
  // closed, reads the stream to its end.
  bool NextPart(GStream& in, bool& end);

  // Frees what parsing keeps beside the fields: the header lines (gone for
  // good) and the address lists (made again on demand). An index entry
  // needs neither.
  void ReleaseParsingState() { extras_.reset(); }

  // The header lines of the message (continuation lines joined, encoded
  // words decoded).
  int32_t HeaderCount() const;
  // Text before the first ":", trimmed.
  GString HeaderName(int32_t index) const;
  // Text after the first ":", trimmed, one leading tab dropped.
  GText HeaderValue(int32_t index) const;
  // Every header named name (ignoring case), joined with "\n"; false when
  // there is none.
  bool HeaderValue(const char* name, GText& value) const;

  // Address lists split from to (or newsgroups), cc and the third header
  // (followupTo for news, else bcc); re-split whenever the header changed.
  int32_t ToCount() const;
  const GText& ToItem(int32_t index) const;
  int32_t CcCount() const;
  const GText& CcItem(int32_t index) const;
  int32_t ThirdCount() const;
  const GText& ThirdItem(int32_t index) const;
  // The mailboxes of the From header.
  int32_t FromCount() const;
  const GText& FromItem(int32_t index) const;

  // Splits an address list at the commas that separate its mailboxes: not
  // inside double quotes, comments, angle brackets or an encoded word.
  // Items are trimmed; empty ones are dropped.
  static void SplitAddressList(const char* text, GStringVector& items);

  bool IsPlainText() const;
  bool IsHtml() const;
  // Whether the part is a whole message of its own (message/rfc822, or a
  // part of a multipart/digest without a Content-Type).
  bool IsEnclosedMessage() const { return enclosed_; }

  // The Date header as local time, converted again whenever date changed
  // (or when forced); all zero for a date that cannot be read.
  const platform::SystemTime& DateValue(bool force = false);

  // Removes leading "R:" / "RE:" (any case) again and again; returns how
  // many were removed. The result is trimmed of spaces.
  static int32_t StripReplyPrefix(GString& subject);
  // The address of a mailbox text ("Name <a@b>", "a@b (Name)", "a@b").
  static GString ExtractAddress(const char* mailbox);
  // The display name: a trailing comment's text, else the text before "<",
  // else the address, else the whole text.
  static GString ExtractDisplayName(const char* mailbox);
  // What follows the first "@" of the address, or "".
  static GString DomainOf(const char* mailbox);
  // Whether the first character that is not a space is ">".
  static bool IsQuoteLine(const char* line);
  // The angle-bracket identifiers of a Message-ID or References value, an
  // identifier equal to the one before it skipped.
  static void SplitMessageIds(const char* value, GStringVector& ids);
  // The value parsed as an RFC 822 or dashed date, as local time; all zero
  // when it cannot be read.
  static platform::SystemTime ParseDate(const char* value);

  // Fields. Texts are GText, other values raw header text.
  uint32_t owner = 0;
  int32_t ContentClass = kClassNone;
  int32_t TransferEncoding = kEncoding8bit;
  int32_t Disposition = kInline;
  int32_t lineCount = 0;        // lines taken from the stream by the current read
  int32_t headerLineCount = 0;  // lines of the header block
  int32_t size = 0;             // size on the server, as the agent learnt it
  int32_t byteCount = 0;        // bytes taken from the stream, line ends included
  int32_t number = 0;           // number on the server
  GString uid;                  // unique id on the server
  GText subject, from, to, cc, bcc;
  GString newsgroups, followupTo, replyTo, date, messageId, references;
  bool isMultipart = false;
  bool isAlternative = false;
  GText fileName;
  GString subtype;
  GString provider, sentFolder;
  GString note;  // the caller's own text; never set by parsing
  GText returnReceiptTo, dispositionNotificationTo;
  GString charset{"us-ascii"};
  int32_t priority = 3;
  MessageState state;
  GString boundary;  // of the innermost multipart being read

 private:
  enum class LineKind { Text, PartEnd, StreamEnd };
  // Address headers whose raw text is kept, in the order of the lists.
  enum { kListTo, kListCc, kListThird, kListFrom, kListCount };

  void CopyFrom(const GInternetMessage& other);
  void ResetPartFields();
  bool Selected() const;
  void PushBack(const GStringBuffer& line);
  // The next line from the pushed-back line or the stream (counted). Lines
  // keep their length: a NUL does not end them.
  bool FetchLine(GStream& in, GStringBuffer& line, bool& end);
  // The next body line and whether it ended the part (the walk rules).
  bool NextBodyLine(GStream& in, GStringBuffer& line, LineKind& kind);
  bool IsBoundaryLine(const GStringBuffer& line, bool& closing, int32_t& stackDepth) const;
  void CloseMultipart();
  // Makes the outer boundary at index keep of the stack the current one.
  void ResumeBoundary(int32_t keep);
  // Reads one header block into lines (owned) and interprets it. A part's
  // header (part set) ends early at a boundary line.
  bool ParseHeaderBlock(GStream& in, std::vector<GText>& lines, bool part);
  // raw holds the undecoded text of each line, from rawStarts[i - first] to
  // its NUL.
  void InterpretHeaders(const std::vector<GText>& lines, size_t first, const std::string& raw,
                        const std::vector<size_t>& rawStarts);
  void InterpretContentType(const GText& value);
  void InterpretParameters(const GText& value, const char* parameters, bool contentType);
  void UpdateList(int which) const;
  const GText& ListItem(int which, int32_t index) const;
  bool WriteOut(GStream& out, GStringBuffer& pending);

  // What only parsing and the address lists need: most messages (index
  // entries) never use it, so it is made on first use.
  struct Extras {
    // Address lists and the header text each was split from. Lists and
    // lines belong to one message, used by one thread: no locked containers.
    std::vector<GText> lists[kListCount];
    GText listSources[kListCount];
    // The raw header text of each address header and the value it gave:
    // lists are split from it while the field still holds that value.
    GString rawAddress[kListCount];
    GText rawAddressValue[kListCount];
    GStringVector boundaryStack;
    // Whether each multipart of boundaryStack is a digest.
    std::vector<bool> digestStack;
    std::vector<GText> headerLines;
  };
  Extras& X() const;

  mutable std::unique_ptr<Extras> extras_;

  GStringBuffer pushbackLine_;
  // Charset of a part that names none: the message's declared one.
  GString defaultCharset_{"us-ascii"};
  bool enclosed_ = false;
  bool digest_ = false;         // the innermost multipart is a digest
  bool digestPending_ = false;  // the Content-Type being read is multipart/digest
  bool contentTypeSeen_ = false;
  bool afterClose_ = false;     // the last part ended at a closing boundary
  int32_t partWanted_ = 0;
  int32_t partCurrent_ = 0;
  bool endOfStream_ = false;
  bool pushedBack_ = false;
  bool parsingHeader_ = false;
  bool walkDone_ = false;
  GString dateSource_;
  platform::SystemTime dateValue_;
};
