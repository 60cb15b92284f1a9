// LabelsAndTabsDialog: the main window's tabs (add, rename, remove, move;
// each change saved at once through the SettingsStore, with the same
// checks as `orbel tab`) and the labels, which are always the five default
// labels and are shown read-only.
#pragma once

#include <QDialog>
#include <cstdint>

#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;
class SettingsStore;

class LabelsAndTabsDialog : public QDialog {
  Q_OBJECT

 public:
  LabelsAndTabsDialog(SettingsStore& store, QWidget* parent = nullptr);

  // The tab operations on the selected tab and the name field.
  bool AddTab();
  bool RenameTab();
  bool RemoveTab();
  bool MoveTab(int delta);
  // Saves the tabs as they are (nothing changed: the file stays the same).
  bool SaveUnchanged();
  bool SelectTab(const QString& name);
  bool SavedAny() const { return savedAny_; }
  QString ErrorText() const;
  void SetAsk(recorddlg::Ask ask) { ask_ = std::move(ask); }

 private:
  void Fill(int select);
  bool Run(const std::function<GString(class ConfigProfile&)>& change,
           const std::function<void(class ConfigProfile&)>& undo);
  GString SelectedName() const;

  SettingsStore& store_;
  recorddlg::Ask ask_ = &recorddlg::AskWithMessageBox;
  QListWidget* tabs_ = nullptr;
  QLineEdit* name_ = nullptr;
  QTableWidget* labels_ = nullptr;
  QLabel* error_ = nullptr;
  bool savedAny_ = false;
  uint64_t openedRevision_ = 0;
};
