// MessageListPane: the message list of one open mailbox (model/view, sortable
// columns, keyboard navigation, mark/label/delete) above its preview pane.
#pragma once

#include <QWidget>

class MailboxSource;
class QAbstractItemView;

class MessageListPane : public QWidget {
  Q_OBJECT

 public:
  // source outlives the pane.
  explicit MessageListPane(MailboxSource& source, QWidget* parent = nullptr);
  ~MessageListPane() override;

 signals:
  // The user asked to read a message in its own window (cached file path).
  void openMessage(const QString& path);

 private:
  MailboxSource& source_;
};
