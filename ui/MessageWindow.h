// MessageWindow: one message read in its own window, from its stored file.
//
// The main header lines (all of them on request), the body (HTML in a view
// that loads nothing remote until the user allows it for this message; plain
// text with its links made clickable), the messages enclosed in it shown
// inline, and its attachments, which are saved under a sanitised name or
// opened from a private temporary folder. Links and attachments are handed
// to the desktop's opener (xdg-open) with an argument vector, after the link's
// real address was shown and confirmed.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/MessageContent.h"

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;
class QTreeWidget;
class QUrl;
class SafeTextBrowser;

class MessageWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Starts a program (argv[0] searched on PATH) without waiting; false with
  // the reason in error.
  using Launcher = std::function<bool(const std::vector<std::string>& argv, QString& error)>;

  explicit MessageWindow(const QString& messageFile, QWidget* parent = nullptr);
  ~MessageWindow() override;

  // Replaces the way programs are started (tests watch what would run).
  void SetLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

  const MessageContent& Content() const { return content_; }
  SafeTextBrowser* Body() const { return body_; }
  QTreeWidget* AttachmentList() const { return attachments_; }
  QWidget* RemoteContentBar() const;
  QAction* AllHeadersAction() const { return allHeadersAction_; }
  QPlainTextEdit* AllHeadersView() const { return allHeaders_; }
  // The box that asks before a link is opened (null when none is showing).
  QMessageBox* LinkConfirmation() const { return linkBox_; }

  // The name offered when the attachment at index is saved.
  QString SuggestedName(int index) const;
  // Writes the attachment at index to path.
  bool SaveAttachmentTo(int index, const QString& path, QString& error);
  // Asks for a file name (a dialog starting at the suggested name) and saves.
  void SaveAttachment(int index);
  // Saves the attachment in the window's private temporary folder and hands
  // it to the desktop's opener.
  bool OpenAttachment(int index, QString& error);

  // What a click on a link does: shows its real address and asks before
  // handing it to the browser.
  void LinkActivated(const QUrl& url);

 private:
  void BuildHeaderPane(QWidget* parent, class QVBoxLayout* layout);
  void BuildAttachmentList();
  void ShowBody();
  void ShowAllHeaders(bool on);
  void Launch(const std::vector<std::string>& argv);
  int SelectedAttachment() const;

  QString messageFile_;
  MessageContent content_;
  QString loadError_;
  Launcher launcher_;
  SafeTextBrowser* body_ = nullptr;
  QTreeWidget* attachments_ = nullptr;
  QFrame* remoteBar_ = nullptr;
  QFrame* headerPane_ = nullptr;
  QPlainTextEdit* allHeaders_ = nullptr;
  QAction* allHeadersAction_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  // Null again once the box is gone (closed, or deleted with the window).
  QPointer<QMessageBox> linkBox_;
  std::unique_ptr<QTemporaryDir> openFolder_;
};
