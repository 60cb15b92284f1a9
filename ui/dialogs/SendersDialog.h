// SendersDialog: the senders (identities the user writes as) with their
// signatures: add, change (the alias too) and remove, and the default
// sender for mail and for news. Same checks as `orbel sender`.
#pragma once

#include <QDialog>
#include <cstdint>

#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class SettingsStore;

class SendersDialog : public QDialog {
  Q_OBJECT

 public:
  SendersDialog(SettingsStore& store, QWidget* parent = nullptr);

  bool Select(const QString& alias);
  void AddNew();
  bool Save();
  bool RemoveSelected();
  bool SavedAny() const { return savedAny_; }
  QString ErrorText() const;
  void SetAsk(recorddlg::Ask ask) { ask_ = std::move(ask); }

 private:
  void Fill();
  void LoadCurrent();

  SettingsStore& store_;
  recorddlg::Ask ask_ = &recorddlg::AskWithMessageBox;
  QListWidget* list_ = nullptr;
  QWidget* form_ = nullptr;
  QLineEdit* alias_ = nullptr;
  QLineEdit* fullName_ = nullptr;
  QLineEdit* email_ = nullptr;
  QComboBox* provider_ = nullptr;
  QCheckBox* autoSignature_ = nullptr;
  QPlainTextEdit* signature_ = nullptr;
  QCheckBox* defaultMail_ = nullptr;
  QCheckBox* defaultNews_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* error_ = nullptr;
  GString current_;
  bool adding_ = false;
  bool loading_ = false;
  bool savedAny_ = false;
  uint64_t openedRevision_ = 0;
};
