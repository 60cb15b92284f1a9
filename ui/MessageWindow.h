// MessageWindow: one message read in its own window, from its stored file.
#pragma once

#include <QMainWindow>

class MessageWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MessageWindow(const QString& messageFile, QWidget* parent = nullptr);
  ~MessageWindow() override;
};
