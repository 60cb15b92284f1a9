// ImapFolderChooser: the folders of a provider's IMAP4 server as a tree
// (split by each folder's hierarchy delimiter), from the list last
// downloaded. A search box narrows the tree by name; folders the server
// marks \Noselect are shown but cannot be chosen. "Refresh" downloads the
// list again, and creating or deleting a folder runs at the server; all of
// them run on a worker thread while the window shows it is busy. A chosen
// folder can be returned to the caller or added as an IMAP mailbox.
//
// The server work is done by functions that tests replace; by default they
// are the ones of agents/ImapFolders.h for the provider.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "config/ImapFolderList.h"
#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsStore;

class ImapFolderChooser : public QDialog {
  Q_OBJECT

 public:
  // Runs on the worker: fills list (and saves it) or sets error; 0 is success.
  using Download = std::function<uint32_t(ImapFolderList& list, GString& error)>;
  // Creates or deletes the folder named (UTF-8) at the server.
  using FolderWork = std::function<uint32_t(const GString& name, GString& error)>;

  // Loads the provider's saved list when there is one.
  ImapFolderChooser(SettingsStore& store, const GString& providerName, QWidget* parent = nullptr);
  ~ImapFolderChooser() override;

  void SetList(const ImapFolderList& list);
  void SetDownload(Download download) { download_ = std::move(download); }
  void SetCreate(FolderWork create) { create_ = std::move(create); }
  void SetDelete(FolderWork remove) { delete_ = std::move(remove); }
  void SetAsk(recorddlg::Ask ask) { ask_ = std::move(ask); }
  // Asks the name of a new folder; empty cancels. An input box by default.
  void SetAskName(std::function<QString(QWidget*)> askName) { askName_ = std::move(askName); }

  // Search text: only folders whose name holds it (any case) stay shown,
  // with the folders above them.
  void SetFilter(const QString& text);
  // Makes the folder named current; false when it is not shown.
  bool SelectFolder(const QString& name);
  // The current folder when it can be chosen, else "".
  QString Current() const;
  // What the user chose with "Choose" (the dialog then accepts).
  QString Chosen() const { return chosen_; }

  // Starts the download; false when one is already running.
  bool Refresh();
  bool CreateFolder(const QString& name);
  // Asks first.
  bool DeleteCurrent();
  // Adds an IMAP mailbox for the current folder, named after it; false
  // (the message line says why) when refused.
  bool AddAsMailbox();
  bool Busy() const { return busy_; }
  QString MessageText() const;
  QTreeWidget* Tree() const { return tree_; }

 signals:
  // Server work ended (the list shown again when it changed).
  void workFinished(bool ok);

 private:
  void Rebuild();
  void UpdateButtons();
  void ShowMessage(const QString& text, bool error);
  void ShowListInfo();
  // Runs work on the worker; then (on the GUI thread) the list is taken when
  // refreshed, and a failure is shown.
  bool RunWork(std::function<uint32_t(ImapFolderList& list, GString& error)> work, bool refreshAfter);
  void WorkDone(uint32_t code, const GString& error, std::shared_ptr<ImapFolderList> list, bool refreshAfter);
  void SetBusy(bool on);
  QString Tr(const char* text) const;

  SettingsStore& store_;
  GString provider_;
  ImapFolderList list_;
  bool hasList_ = false;
  Download download_;
  FolderWork create_;
  FolderWork delete_;
  recorddlg::Ask ask_ = &recorddlg::AskWithMessageBox;
  std::function<QString(QWidget*)> askName_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* choose_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* create_button_ = nullptr;
  QPushButton* delete_button_ = nullptr;
  QString chosen_;
  bool busy_ = false;
  std::thread worker_;
};

// The chooser of the provider's folders, from the Tools menu.
bool OpenImapFolderChooser(SettingsStore& store, const GString& providerName, QWidget* parent);
