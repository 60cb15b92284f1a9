// MailboxesDialog: the list of mailboxes with add, change and remove. POP3
// mailboxes (the kind the checker can check) are added and edited here;
// the settings of the other kinds are shown read-only. Removing a mailbox
// lets the checker go of it first (its running check interrupted) and
// keeps its cache until the user says to delete it.
#pragma once

#include <QDialog>
#include <cstdint>

#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class ConfigMailbox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class SettingsStore;

class MailboxesDialog : public QDialog {
  Q_OBJECT

 public:
  MailboxesDialog(SettingsStore& store, QWidget* parent = nullptr);

  bool Select(const QString& name);
  // Starts a new POP3 mailbox in the form.
  void AddNew();
  bool Save();
  bool RemoveSelected();
  bool SavedAny() const { return savedAny_; }
  QString ErrorText() const;
  void SetAsk(recorddlg::Ask ask) { ask_ = std::move(ask); }
  // Whether the form can be edited for the mailbox shown.
  bool Editable() const { return editable_; }

 private:
  void Fill();
  void LoadCurrent();
  void LoadRecord(const ConfigMailbox& m);
  void ShowRows(const ConfigMailbox& m);
  void SetEditable(bool on);
  // The form into edited; false (error shown) when a value is refused.
  bool Collect(ConfigMailbox& edited);

  SettingsStore& store_;
  recorddlg::Ask ask_ = &recorddlg::AskWithMessageBox;
  QListWidget* list_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QLabel* kind_ = nullptr;
  QLabel* readOnly_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* provider_ = nullptr;
  QLineEdit* account_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* serverMailbox_ = nullptr;
  QLineEdit* uri_ = nullptr;
  QCheckBox* active_ = nullptr;
  QCheckBox* manualCheck_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QComboBox* checkMode_ = nullptr;
  QLineEdit* downloadLimit_ = nullptr;
  QCheckBox* deleteFromServer_ = nullptr;
  QCheckBox* downloadToFolder_ = nullptr;
  QComboBox* downloadFolder_ = nullptr;
  QCheckBox* filterOptions_[4] = {};
  QComboBox* cacheDisk_ = nullptr;
  QComboBox* cacheMemory_ = nullptr;
  QComboBox* cacheCounters_ = nullptr;
  QLineEdit* cacheCapacity_ = nullptr;
  QComboBox* tab_ = nullptr;
  QComboBox* sender_ = nullptr;
  QComboBox* saveCopyIn_ = nullptr;
  QCheckBox* noMainNews_ = nullptr;
  QCheckBox* receivedFolder_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* error_ = nullptr;
  GString current_;
  bool adding_ = false;
  bool editable_ = false;
  bool loading_ = false;
  bool savedAny_ = false;
  uint64_t openedRevision_ = 0;
};
