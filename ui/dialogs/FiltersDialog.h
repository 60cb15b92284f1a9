// FiltersDialog: the list of filters in the order they are tried, each with
// its enabled flag, its rules' match count and latest match; adding,
// editing, renaming (with every reference to the filter), removing and
// reordering. It works on copies and commits them together through the
// SettingsStore with the checks of the orbel filter command.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "config/ConfigFilter.h"

class QLabel;
class QTreeWidget;
class SettingsStore;

class FiltersDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FiltersDialog(SettingsStore& store, QWidget* parent = nullptr);
  ~FiltersDialog() override;

  // The working copies, in list order.
  int Count() const { return static_cast<int>(entries_.size()); }
  ConfigFilter& At(int row) { return *entries_[static_cast<size_t>(row)].copy; }

  // What the buttons do; "" on success, else the text shown (naming the field).
  QString AddFilter(std::unique_ptr<ConfigFilter> filter);
  QString ReplaceFilter(int row, std::unique_ptr<ConfigFilter> filter);
  QString RenameFilter(int row, const QString& name);
  QString RemoveFilter(int row);
  void MoveFilter(int row, int delta);
  // Opens the editor on a row (-1: a new filter).
  void Edit(int row);
  // Commits every change; "" when saved (or nothing changed).
  QString Save();

  void accept() override;

 private:
  struct Entry {
    std::unique_ptr<ConfigFilter> copy;
    ConfigFilter* live = nullptr;            // null for a new filter
    std::unique_ptr<ConfigFilter> opened;    // the copy as it was when the window opened
  };
  std::vector<const ConfigFilter*> Others(int row) const;
  void Fill();
  void ShowProblem(const QString& text);
  QString T(const char* text) const;

  SettingsStore& store_;
  std::vector<Entry> entries_;
  std::vector<GString> openedNames_;
  uint64_t openedRevision_ = 0;
  QTreeWidget* list_;
  QLabel* problem_;
};
