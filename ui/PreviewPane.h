// PreviewPane: the message under the list: its header lines (subject, from,
// to, cc, newsgroups, date) and its shown text as plain text, with the
// notices of a preview that holds only part of the message.
//
// The stored file is parsed on a worker thread of the pane and handed back
// by a queued call, so a message with a huge header, a deep MIME tree or
// broken content never holds up the window; the work is bounded too (bytes
// read, characters shown), and a newer request cancels an older one.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class PreviewLoader;
struct PreviewContent;
struct MessageRow;

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);
  ~PreviewPane() override;

  // While the message is being fetched: the list's summary of it.
  void ShowPending(const MessageRow& row);
  // Parses the stored message at path and shows it. lineLimit: the lines
  // the preview was limited to (-1: none); complete: the file holds the
  // whole message.
  void ShowMessage(const QString& path, int lineLimit, bool complete);
  // A message that could not be had: the reason in place of its text.
  void ShowError(const QString& text);
  void Clear();

  // What the pane shows: one "Name: value" line per header line shown, and
  // the text (notices included).
  QString HeaderText() const;
  QString BodyText() const;

 signals:
  // The content asked for by ShowMessage is on screen.
  void messageShown();

 private:
  enum HeaderLine { kSubject, kFrom, kTo, kCc, kNewsgroups, kDate, kHeaderCount };

  void SetHeader(HeaderLine line, const QString& value);
  void Present(uint64_t serial, const std::shared_ptr<PreviewContent>& content);

  QWidget* header_ = nullptr;
  QLabel* names_[kHeaderCount] = {};
  QLineEdit* values_[kHeaderCount] = {};
  QPlainTextEdit* text_ = nullptr;
  std::unique_ptr<PreviewLoader> loader_;
  uint64_t serial_ = 0;
  int lineLimit_ = -1;
  bool complete_ = true;
};
