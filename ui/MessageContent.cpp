/*
 * Reads a stored message file into a MessageContent for display: cleaned header fields, the first
 * plain and HTML bodies, attachments with their type and size, and enclosed messages as nested
 * contents. After ParseHeader, Walk visits each part once and reads bodies through CappedSink, so
 * memory stays bounded while full sizes are still counted. Each attachment records a partPath of
 * part indexes, and SaveMessagePart reopens the file and lets ExtractPart follow that path with
 * the same numbering to stream one body into a QSaveFile. Limits on depth, part count, header
 * lines and bytes come from MessageContent constants and set its cut flags.
 */
#include "ui/MessageContent.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QSaveFile>
#include <string>

#include "foundation/GFile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"
#include "ui/SafeFileName.h"

namespace {

QString FromText(const GText& text) { return QString::fromUtf8(text.TextAsUtf8().Buffer()); }

// Keeps at most cap bytes of what is written and counts all of it.
class CappedSink : public GStream {
 public:
  CappedSink(QByteArray* keep, qint64 cap) : keep_(keep), cap_(cap) {}
  qint64 Total() const { return total_; }
  // True only when more than cap bytes arrived: with a cap of 10, exactly 10 bytes is not a cut,
  // but 11 is.
  bool Cut() const { return total_ > cap_; }

 protected:
  // The sinks only take writes, so a read reports nothing and fails.
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return false;
  }
  // The whole size is always reported as written so ReadBody keeps going past the cap. With cap
  // 100, 90 bytes kept and 30 more written, 10 are appended and total_ grows by 30. A null keep
  // only counts.
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override {
    written = size;
    if (keep_ != nullptr && keep_->size() < cap_) {
      const qint64 room = cap_ - keep_->size();
      keep_->append(static_cast<const char*>(buffer), static_cast<qsizetype>(std::min<qint64>(room, size)));
    }
    total_ += size;
    return true;
  }

 private:
  QByteArray* keep_;
  qint64 cap_;
  qint64 total_ = 0;
};

// Writes to a device (the file being saved).
class DeviceSink : public GStream {
 public:
  explicit DeviceSink(QIODevice& device) : device_(device) {}

 protected:
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return false;
  }
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override {
    const qint64 n = device_.write(static_cast<const char*>(buffer), size);
    written = n > 0 ? static_cast<uint32_t>(n) : 0;
    // A short write fails the stream, which makes ExtractPart and the save fail.
    return n == static_cast<qint64>(size);
  }

 private:
  QIODevice& device_;
};

// The MIME type shown for a part: the parser keeps the subtype only, so the
// major type is the one the type database knows for that subtype, preferring
// the one the file name suggests.
QString PartType(const GInternetMessage& part, const QString& name) {
  const QString subtype = QString::fromUtf8(part.subtype.Buffer()).trimmed().toLower();
  // An enclosed message is named message/rfc822 whatever its subtype or file name.
  if (part.IsEnclosedMessage()) return QStringLiteral("message/rfc822");
  if (part.ContentClass == GInternetMessage::kClassText) {
    return QStringLiteral("text/") + (subtype.isEmpty() ? QStringLiteral("plain") : subtype);
  }
  QMimeDatabase db;
  const QMimeType byName = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // With no subtype, only the file name can give a type; if it gives nothing, octet-stream is
  // used.
  if (subtype.isEmpty()) return byName.isDefault() ? QStringLiteral("application/octet-stream") : byName.name();
  if (!byName.isDefault() && byName.name().section(QLatin1Char('/'), 1) == subtype) return byName.name();
  // The first major type in this order whose name the database knows wins; if none does,
  // application/ is assumed.
  for (const char* major : {"application", "image", "audio", "video", "text", "font", "model"}) {
    const QString candidate = QLatin1String(major) + QLatin1Char('/') + subtype;
    if (db.mimeTypeForName(candidate).isValid()) return candidate;
  }
  return QStringLiteral("application/") + subtype;
}

bool IsImageType(const QString& type) { return type.startsWith(QLatin1String("image/")); }

QString JoinedList(int32_t count, const GText& (GInternetMessage::*item)(int32_t) const,
                   const GInternetMessage& message, const GText& whole) {
  // With no parsed items, the raw header text is shown instead. Otherwise at most kMaxHeaderLines
  // items are joined with ", " and cleaned as a whole.
  if (count == 0) return ShownHeaderText(FromText(whole));
  QStringList items;
  for (int32_t i = 0; i < count && i < MessageContent::kMaxHeaderLines; ++i) {
    items << FromText(ShownMailbox((message.*item)(i)));
  }
  return ShownHeaderText(items.join(QStringLiteral(", ")));
}

QString ShownDate(GInternetMessage& message) {
  const platform::SystemTime& t = message.DateValue();
  // A year of 0 from DateValue is taken as an unparsed date, so the raw header is shown.
  if (t.year == 0) return ShownHeaderText(QString::fromUtf8(message.date.Buffer()));
  const QDateTime when(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
  // Fields that build no valid QDateTime, such as month 13, also fall back to the raw header.
  if (!when.isValid()) return ShownHeaderText(QString::fromUtf8(message.date.Buffer()));
  return QLocale().toString(when, QStringLiteral("ddd d MMM yyyy, HH:mm"));
}

void ReadHeader(GInternetMessage& message, MessageContent& content) {
  content.from = JoinedList(message.FromCount(), &GInternetMessage::FromItem, message, message.from);
  // With no To header, the Newsgroups text is shown in its place.
  content.to = message.to.IsEmpty() ? ShownHeaderText(QString::fromUtf8(message.newsgroups.Buffer()))
                                    : JoinedList(message.ToCount(), &GInternetMessage::ToItem, message, message.to);
  content.cc = message.cc.IsEmpty() ? QString()
                                    : JoinedList(message.CcCount(), &GInternetMessage::CcItem, message, message.cc);
  content.subject = ShownHeaderText(FromText(message.subject));
  content.date = ShownDate(message);
  const int32_t count = message.HeaderCount();
  for (int32_t i = 0; i < count; ++i) {
    // Header lines past kMaxHeaderLines are dropped and headerCut is set.
    if (i >= MessageContent::kMaxHeaderLines) {
      content.headerCut = true;
      break;
    }
    content.headerLines.append({ShownHeaderText(QString::fromUtf8(message.HeaderName(i).Buffer())),
                                ShownHeaderText(FromText(message.HeaderValue(i)))});
  }
}

// ReadEnclosed and Walk call each other, one level deeper each time.
bool Walk(GInternetMessage& message, GStream& in, bool end, MessageContent& content, int depth,
          const std::vector<int>& prefix);

// One message held whole in body, read as an enclosed message.
void ReadEnclosed(QByteArray& body, MessageContent& content, int depth, const std::vector<int>& path) {
  GStringBuffer buffer;
  buffer.Append(body.constData(), static_cast<int32_t>(body.size()));
  // The QByteArray is cleared once copied, so only one copy of the body is held during the nested
  // walk.
  body.clear();
  GStringStream in(&buffer);
  GInternetMessage inner;
  bool end = false;
  // An enclosed message whose header cannot be parsed leaves inner empty, and it is still added to
  // the enclosed list.
  if (!inner.ParseHeader(in, end)) return;
  ReadHeader(inner, content);
  Walk(inner, in, end, content, depth, path);
}

// The rest of the walk after ParseHeader: every part visited once.
bool Walk(GInternetMessage& message, GStream& in, bool end, MessageContent& content, int depth,
          const std::vector<int>& prefix) {
  // Part index 0 is a single-part body. Multipart parts count from 1 after the preamble, as in
  // ExtractPart, so a partPath from here finds the same part there.
  int index = 0;
  // The preamble of a multipart is not shown.
  if (message.isMultipart && !end) {
    if (!message.NextPart(in, end)) return false;
    index = 1;
  }
  for (;;) {
    if (index >= MessageContent::kMaxParts) {
      content.partsCut = true;
      break;
    }
    std::vector<int> path = prefix;
    path.push_back(index);
    const bool enclosed = message.IsEnclosedMessage();
    // A nested multipart header with no content class of its own: its parts follow on the same
    // stream.
    const bool container = message.ContentClass == GInternetMessage::kClassNone && !message.boundary.IsEmpty() &&
                           message.isMultipart && !message.IsPlainText();
    // Plain means declared plain text, or a single part with no subtype that is not an attachment.
    const bool plain =
        !enclosed && (message.IsPlainText() || (!message.isMultipart && message.subtype.IsEmpty() &&
                                                message.ContentClass != GInternetMessage::kClassAttachment));
    const bool html = !enclosed && !plain && message.IsHtml();
    bool streamEnd = false;
    if (container) {
      // A nested multipart's own preamble: nothing to show.
    } else if (enclosed && depth + 1 < MessageContent::kMaxDepth) {
      QByteArray body;
      CappedSink sink(&body, MessageContent::kMaxEnclosedBytes);
      if (!message.ReadBody(in, sink, streamEnd)) return false;
      if (sink.Cut()) content.partsCut = true;
      MessageContent inner;
      ReadEnclosed(body, inner, depth + 1, path);
      // Attachments of the enclosed message carry full paths from the top, so they are moved into
      // this list. Clearing inner's list stops them from being held twice.
      for (MessageAttachment& a : inner.attachments) content.attachments.push_back(a);
      inner.attachments.clear();
      if (inner.partsCut || inner.bodyCut) content.partsCut = true;
      content.enclosed.push_back(std::move(inner));
    } else if ((plain && (!content.hasPlain || message.Disposition == GInternetMessage::kInline)) ||
               (html && !content.hasHtml)) {
      QByteArray body;
      CappedSink sink(&body, MessageContent::kMaxBodyBytes);
      if (!message.ReadBody(in, sink, streamEnd)) return false;
      if (sink.Cut()) content.bodyCut = true;
      // Text in the part's charset; a NUL cannot be held and shows as a space.
      body.replace('\0', ' ');
      const QString text = FromText(GText(message.charset.Buffer(), body.constData()));
      if (html) {
        content.hasHtml = true;
        content.html = text;
      } else if (!content.hasPlain) {
        content.hasPlain = true;
        content.plainText = text;
      } else if (content.plainText.size() < MessageContent::kMaxBodyBytes) {
        // Further inline text parts (a list footer) follow the first.
        content.plainText += QStringLiteral("\n\n") + text;
      }
    } else if (message.ContentClass != GInternetMessage::kClassNone || enclosed) {
      MessageAttachment a;
      const QString given = FromText(message.fileName);
      a.type = PartType(message, given);
      a.inlineImage = IsImageType(a.type) && message.Disposition == GInternetMessage::kInline;
      QByteArray bytes;
      // Only inline images keep their bytes. Other attachments are read through only to count
      // their size.
      CappedSink sink(a.inlineImage ? &bytes : nullptr, MessageContent::kMaxInlineImageBytes);
      if (!message.ReadBody(in, sink, streamEnd)) return false;
      a.size = sink.Total();
      // For example, part 3 typed image/png becomes part-3 plus the database's preferred suffix,
      // and an enclosed part 3 becomes part-3.eml, when the given name yields no usable file name.
      QString fallback = QStringLiteral("part-%1").arg(index);
      const QMimeType known = QMimeDatabase().mimeTypeForName(a.type);
      if (enclosed) {
        fallback += QStringLiteral(".eml");
      } else if (known.isValid() && !known.preferredSuffix().isEmpty()) {
        fallback += QLatin1Char('.') + known.preferredSuffix();
      }
      a.name = SanitizedFileName(given, fallback);
      a.partPath = path;
      // Inline images are keyed by the given file name and kept only when complete.
      if (a.inlineImage && !sink.Cut() && !given.isEmpty()) content.inlineImages.insert(given, bytes);
      content.attachments.push_back(std::move(a));
    }
    // The walk stops at the end of the stream or the message, or after a single-part body.
    if (streamEnd || end || !message.isMultipart) break;
    if (!message.NextPart(in, end) || end) break;
    ++index;
  }
  return true;
}

// Finds the part at path[at] of the message in `in` and writes its body to
// out; an enclosed message on the way is read whole and searched in turn.
bool ExtractPart(GStream& in, const std::vector<int>& path, size_t at, GStream& out, int depth) {
  // The same depth limit as Walk, so any path Walk records stays reachable.
  if (at >= path.size() || depth >= MessageContent::kMaxDepth) return false;
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(in, end)) return false;
  int index = 0;
  if (message.isMultipart && !end) {
    if (!message.NextPart(in, end)) return false;
    index = 1;
  }
  for (;;) {
    if (index == path[at]) {
      bool streamEnd = false;
      // At the last index, the body goes straight to out. Before that, the part must be an
      // enclosed message; it is read whole into memory and searched from its own header.
      if (at + 1 == path.size()) return message.ReadBody(in, out, streamEnd);
      GStringBuffer body;
      GStringStream sink(&body);
      if (!message.IsEnclosedMessage() || !message.ReadBody(in, sink, streamEnd)) return false;
      GStringStream inner(&body);
      return ExtractPart(inner, path, at + 1, out, depth + 1);
    }
    // Once the wanted index is passed or the part limit is reached, the part does not exist.
    if (index > path[at] || index >= MessageContent::kMaxParts) return false;
    // Read through, not skipped: a uuencoded file in a plain body turns the
    // message into a multipart only as its text is read.
    bool streamEnd = false;
    CappedSink discard(nullptr, 0);
    // Reaching the end of the stream before the wanted part means the path does not match this
    // file.
    if (!message.ReadBody(in, discard, streamEnd) || streamEnd) return false;
    if (end || !message.isMultipart) return false;
    if (!message.NextPart(in, end) || end) return false;
    ++index;
  }
}

}  // namespace

// Control, format, line and paragraph separator characters become spaces, so a tab in "a\tb" gives
// "a b". The output stops at kMaxHeaderValue characters and ends with an ellipsis.
QString ShownHeaderText(const QString& text) {
  QString out;
  out.reserve(std::min<qsizetype>(text.size(), MessageContent::kMaxHeaderValue));
  for (QChar c : text) {
    if (out.size() >= MessageContent::kMaxHeaderValue) {
      out += QChar(0x2026);
      break;
    }
    const QChar::Category category = c.category();
    const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                        category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    out += hidden ? QChar(QLatin1Char(' ')) : c;
  }
  return out;
}

bool LoadMessageContent(const QString& path, MessageContent& content, QString& error) {
  // Reset first, so nothing from an earlier load survives a failure.
  content = MessageContent();
  GFile file;
  if (!file.Open(QFile::encodeName(path).constData(), 0)) {
    error = QStringLiteral("The message file cannot be opened: %1").arg(path);
    return false;
  }
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(file, end)) {
    error = QStringLiteral("The message file cannot be read: %1").arg(path);
    return false;
  }
  ReadHeader(message, content);
  // A failed walk still returns true, because the header and any parts read so far are worth
  // showing.
  if (!Walk(message, file, end, content, 0, {})) {
    // What was read before the failure is still shown.
    content.partsCut = true;
  }
  return true;
}

bool SaveMessagePart(const QString& messagePath, const std::vector<int>& partPath, const QString& target,
                     QString& error) {
  GFile file;
  if (!file.Open(QFile::encodeName(messagePath).constData(), 0)) {
    error = QStringLiteral("The message file cannot be opened: %1").arg(messagePath);
    return false;
  }
  // QSaveFile replaces the target only on commit, so a cancelled or failed save leaves an existing
  // file untouched.
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) {
    error = out.errorString();
    return false;
  }
  DeviceSink sink(out);
  if (!ExtractPart(file, partPath, 0, sink, 0)) {
    out.cancelWriting();
    error = QStringLiteral("The attachment cannot be read from the message.");
    return false;
  }
  if (!out.commit()) {
    error = out.errorString();
    return false;
  }
  return true;
}
