// MailboxPicker: a small window listing mailboxes by name, with a box that
// narrows the list as one types; for "Copy to..." and "Move to...".
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPushButton;

class MailboxPicker : public QDialog {
  Q_OBJECT

 public:
  MailboxPicker(const QString& title, const QStringList& names, QWidget* parent = nullptr);
  void SetFilter(const QString& text);
  // The mailbox selected ("" for none).
  QString Chosen() const;

 private:
  QLineEdit* filter_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Asks for a mailbox; "" when the user cancels.
QString PickMailbox(QWidget* parent, const QString& title, const QStringList& names);
