// MessageListPane: the message list of one open mailbox (model/view, sortable
// columns, keyboard navigation, mark/label/delete) above its preview pane.
//
// The list shows the source's latest snapshot; each new snapshot replaces the
// model's rows, and the selection, the current message and the scroll
// position are carried over by message id. Selecting one message asks the
// source for its preview; Enter or a double click asks again and opens the
// cached file when the answer comes.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "foundation/GString.h"

class MailboxSource;
class MessageListModel;
class MessageListView;
class PreviewPane;
class QAbstractItemView;
class QMenu;
class QSplitter;
class QTimer;

class MessageListPane : public QWidget {
  Q_OBJECT

 public:
  // source outlives the pane.
  explicit MessageListPane(MailboxSource& source, QWidget* parent = nullptr);
  ~MessageListPane() override;

  QAbstractItemView* ListView() const;
  MessageListModel* Model() const { return model_; }
  PreviewPane* Preview() const { return preview_; }

  // The ids of the selected messages, in list order.
  std::vector<GString> SelectedIds() const;
  // Selects the messages with these ids (others are ignored) and makes
  // current the one with id current.
  void SelectIds(const std::vector<GString>& ids, const GString& current);

  // The question asked before deleting; true goes ahead. A message box by
  // default.
  void SetConfirmation(std::function<bool(const QString& question)> confirm) { confirm_ = std::move(confirm); }
  // How long the current message must stay current before its preview is
  // asked for (so that holding an arrow key does not fetch every message);
  // 0 asks at once.
  void SetPreviewDelay(int milliseconds);

  // The actions of the menu and the keys, on the selection.
  void OpenCurrent();
  void MarkSelected(bool read);
  void LabelSelected(const GString& label);
  // Deleting at the server, or more than one message, asks first naming the
  // count; false when nothing was deleted.
  bool DeleteSelected(bool atServer);

  // The mailboxes the selection can be copied or moved to, and the
  // question which one (a MailboxPicker by default; "" cancels).
  void SetTransferTargets(std::function<QStringList()> targets) { targets_ = std::move(targets); }
  void SetTargetPicker(std::function<QString(const QStringList& names, bool move)> pick) { pick_ = std::move(pick); }
  // "Copy to..." / "Move to...": asks for the mailbox, then hands the
  // selection to the source; false when nothing was handed.
  bool TransferSelected(bool move);
  bool TransferSelectedTo(const QString& target, bool move);
  // The entries of the context menu, on the selection.
  void FillContextMenu(QMenu& menu);

 signals:
  // The user asked to read a message in its own window (cached file path).
  void openMessage(const QString& path);

 private:
  void OnRowsChanged();
  void OnCurrentChanged();
  void RequestCurrentPreview();
  void OnPreviewReady(const GString& id, const QString& path, int lineLimit, bool complete, const QString& error);
  void ShowContextMenu(const QPoint& position);
  GString CurrentId() const;

  MailboxSource& source_;
  MessageListModel* model_ = nullptr;
  MessageListView* view_ = nullptr;
  PreviewPane* preview_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTimer* previewTimer_ = nullptr;
  std::function<bool(const QString&)> confirm_;
  std::function<QStringList()> targets_;
  std::function<QString(const QStringList&, bool)> pick_;
  GString previewId_;   // the message the preview pane shows or waits for
  GString openId_;      // the message to open when its preview answers
  bool restoring_ = false;
};
