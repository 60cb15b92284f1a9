// MessageListView: the table of a message list with the keys of a mail
// client: Home/End go to the first/last message (not the first/last column),
// Enter opens the current message, Delete deletes the selection locally and
// Shift+Delete at the server.
#pragma once

#include <QTableView>

class MessageListView : public QTableView {
  Q_OBJECT

 public:
  explicit MessageListView(QWidget* parent = nullptr);

 signals:
  void openRequested();
  void deleteRequested(bool atServer);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
};
