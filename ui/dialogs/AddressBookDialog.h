// AddressBookDialog: the address book (Orbel.dir) as a tree: every entry at
// the top, a group's members (and their members) beneath it. Contacts and
// groups are added, changed and removed; CSV files are imported and
// exported with the address book's own code, as `orbel contact import` and
// `export` do. The window edits its own copy of the book and writes the
// file when accepted with changes.
#pragma once

#include <QDialog>
#include <QByteArray>
#include <QStringList>

#include "addressbook/GContactList.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsStore;

class AddressBookDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AddressBookDialog(SettingsStore& store, QWidget* parent = nullptr);
  ~AddressBookDialog() override;

  GContactList& Book() { return book_; }
  bool LoadFailed() const { return loadFailed_; }
  bool Modified() const { return modified_; }

  // What the buttons do. Import returns the number of entries added (-1:
  // the file cannot be read) and the lines it skipped in problems.
  int ImportFile(const QString& path, bool comma, QStringList& problems);
  bool ExportFile(const QString& path, bool comma, QString& error);
  // Adds or replaces (index >= 0) an entry checked by ContactEditDialog.
  QString StoreEntry(int32_t index, const GContact& entry);
  void RemoveEntry(int32_t index);
  void EditEntry(int32_t index, bool group);
  // Writes the file when something changed; "" on success.
  QString Save();

  void accept() override;

 private:
  void Fill();
  void AddMembers(QTreeWidgetItem* parent, const GContact& group, int depth);
  int32_t CurrentIndex() const;
  void Show(const QString& text);
  QString T(const char* text) const;

  SettingsStore& store_;
  GString path_;
  // Orbel.dir as the window read it (size, time, content hash): a save is
  // refused when another writer changed it since.
  QByteArray opened_;
  GContactList book_;
  bool loadFailed_ = false;
  bool modified_ = false;
  QTreeWidget* tree_;
  QLabel* problem_;
};
