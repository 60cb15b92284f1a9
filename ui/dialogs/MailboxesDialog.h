// MailboxesDialog: the list of mailboxes with add, change and remove. POP3
// and IMAP4 mailboxes (the kinds the checker can check) are added and
// edited here, an IMAP4 mailbox's server folder picked from the provider's
// folder list; the settings of the other kinds are shown read-only. Removing a mailbox
// lets the checker go of it first (its running check interrupted) and
// keeps its cache until the user says to delete it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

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
  // Starts a new mailbox in the form (POP3 until another kind is chosen in
  // the "new-kind" box).
  void AddNew();
  // Opens the folder chooser of provider with current shown; returns the
  // folder chosen, "" when none. The chooser window by default.
  using FolderChooser = std::function<QString(QWidget* parent, const GString& provider, const QString& current)>;
  void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
  // What the "Choose..." button beside the server folder does.
  void ChooseServerFolder();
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
  QComboBox* newKind_ = nullptr;
  QWidget* serverMailboxRow_ = nullptr;
  QPushButton* chooseButton_ = nullptr;
  FolderChooser chooseFolder_;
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
  GString addingKind_;
  bool adding_ = false;
  bool editable_ = false;
  bool loading_ = false;
  bool savedAny_ = false;
  uint64_t openedRevision_ = 0;
};
