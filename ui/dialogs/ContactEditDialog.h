// ContactEditDialog: one address-book entry, a contact or a group. A
// group's members are typed as aliases separated by commas; each must be
// one the address book can take (no member twice, no circle of groups).
#pragma once

#include <QDialog>
#include <memory>

#include "addressbook/GContact.h"

class GContactList;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class SettingsStore;

class ContactEditDialog : public QDialog {
  Q_OBJECT

 public:
  // index: the entry's place in list, -1 for a new one (entry then holds
  // the kind to make).
  ContactEditDialog(SettingsStore& store, const GContactList& list, int32_t index, const GContact& entry,
                    QWidget* parent = nullptr);
  ~ContactEditDialog() override;

  // The entry as edited (valid after a successful Check).
  const GContact& Entry() const { return *entry_; }
  // "" when the entry may be kept, else the text shown, naming the field.
  QString Check();
  void accept() override;

 private:
  QString T(const char* text) const;

  SettingsStore& store_;
  const GContactList& list_;
  int32_t index_;
  std::unique_ptr<GContact> entry_;
  QLineEdit* edits_[GContact::kFieldCount] = {};
  QPlainTextEdit* notes_ = nullptr;
  QLabel* problem_;
};
