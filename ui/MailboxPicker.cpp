/*
 * A modal chooser with a filter box above a list of names, where OK is enabled only while a
 * visible row is current. Typing runs SetFilter, which hides the rows not containing the trimmed
 * text, ignoring case. When the current row becomes hidden, it moves to the first visible one.
 * Chosen reads the current row only while it is visible, and PickMailbox runs the dialog and
 * returns that choice, or "" on cancel.
 */
#include "ui/MailboxPicker.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

MailboxPicker::MailboxPicker(const QString& title, const QStringList& names, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MailboxPicker"));
  setWindowTitle(title);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("filter"));
  filter_->setClearButtonEnabled(true);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("Mailboxes"));
  list_->addItems(names);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(filter_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  resize(320, 360);
  connect(filter_, &QLineEdit::textChanged, this, &MailboxPicker::SetFilter);
  // Keeps OK in step whenever the current row changes, including through the arrow keys.
  connect(list_, &QListWidget::currentRowChanged, this, [this] { ok_->setEnabled(!Chosen().isEmpty()); });
  // Activating a row accepts at once.
  connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Accepts only with a choice; with none, the dialog stays open.
    if (!Chosen().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The first row is current from the start, so Enter picks it straight away.
  if (list_->count() > 0) list_->setCurrentRow(0);
  ok_->setEnabled(!Chosen().isEmpty());
  filter_->setFocus();
}

void MailboxPicker::SetFilter(const QString& text) {
  QListWidgetItem* first = nullptr;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    // E.g. typing " in " matches "Inbox" and "Main", because the text is trimmed and case is
    // ignored.
    const bool shown = item->text().contains(text.trimmed(), Qt::CaseInsensitive);
    item->setHidden(!shown);
    if (shown && first == nullptr) first = item;
  }
  // first is null when nothing matches, which leaves no current row and OK disabled.
  if (list_->currentItem() == nullptr || list_->currentItem()->isHidden()) list_->setCurrentItem(first);
  ok_->setEnabled(!Chosen().isEmpty());
}

QString MailboxPicker::Chosen() const {
  const QListWidgetItem* item = list_->currentItem();
  return item != nullptr && !item->isHidden() ? item->text() : QString();
}

QString PickMailbox(QWidget* parent, const QString& title, const QStringList& names) {
  MailboxPicker picker(title, names, parent);
  return picker.exec() == QDialog::Accepted ? picker.Chosen() : QString();
}
