// MessageContent: what the reading window shows of a stored message, read
// in one bounded walk of its MIME parts: the main header lines, every header
// line, the first plain-text and HTML bodies, the attachments (name, type,
// decoded size and where the part lies) and the messages enclosed in it.
//
// Every amount is capped: a message with a huge header, thousands of parts
// or a deep nesting is read in bounded time and memory; what is left out is
// flagged so that the window can say so.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <vector>

struct MessageAttachment {
  QString name;  // sanitised for a file name, as it would be saved
  QString type;  // "type/subtype"
  qint64 size = 0;
  bool inlineImage = false;
  // The part's number in its message's walk (0 the body or preamble), then
  // within each enclosed message on the way to it.
  std::vector<int> partPath;
};

struct MessageContent {
  // Limits of one reading.
  static constexpr int kMaxHeaderLines = 400;
  static constexpr int kMaxHeaderValue = 4000;  // characters of one shown header value
  static constexpr int kMaxParts = 500;
  static constexpr int kMaxDepth = 8;            // messages enclosed in enclosed messages
  static constexpr int kMaxBodyBytes = 4 << 20;  // of each shown text or HTML body
  static constexpr int kMaxEnclosedBytes = 32 << 20;
  static constexpr int kMaxInlineImageBytes = 8 << 20;

  QString from, to, cc, subject, date;
  QList<QPair<QString, QString>> headerLines;
  bool headerCut = false;

  bool hasPlain = false;
  QString plainText;
  bool hasHtml = false;
  QString html;
  bool bodyCut = false;   // a body was longer than the cap
  bool partsCut = false;  // more parts or deeper nesting than shown

  std::vector<MessageContent> enclosed;
  // This message's attachments and those of its enclosed messages.
  std::vector<MessageAttachment> attachments;
  // Inline image parts by their file name, for "cid:" references.
  QHash<QString, QByteArray> inlineImages;
};

// Reads the message file at path. False with error set when it cannot be
// read at all; a damaged message still gives what could be read.
bool LoadMessageContent(const QString& path, MessageContent& content, QString& error);

// Writes the decoded body of the part at partPath of the message file to
// target (replaced only when every byte was written).
bool SaveMessagePart(const QString& messagePath, const std::vector<int>& partPath, const QString& target,
                     QString& error);

// The shown form of a header value: control characters (and the invisible
// direction overrides that can disguise text) become spaces, and the text is
// cut at kMaxHeaderValue characters.
QString ShownHeaderText(const QString& text);
