// MainWindow: the tabs of mailboxes (each a tree with the new and total
// counts and the state of every mailbox), the open mailboxes as closable
// tabs (one message list each, on that mailbox's own worker), the toolbar
// and menu of the checker, and the status line with the engine's texts.
// Everything here runs on the GUI thread; the engine tells it what changed
// through queued calls.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/CheckingEngine.h"
#include "foundation/GString.h"

class ConfigProfile;
class EngineMailboxSource;
class MessageListPane;
class GWinApp;
class QAction;
class QMenu;
class SettingsStore;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

class MainWindow : public QMainWindow, public CheckingEngine::WindowListener {
  Q_OBJECT

 public:
  // Tree columns.
  enum Column { kColumnName = 0, kColumnNew = 1, kColumnTotal = 2 };

  // Everything given outlives the window; app may be null (built-in texts).
  MainWindow(GWinApp* app, ConfigProfile& profile, CheckingEngine& engine, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Opens the mailbox in its tab (or shows the tab already open); false
  // when it cannot be opened (the status line says why).
  bool OpenMailbox(const QString& name);
  // Brings the window to the front (a second start, a tray click).
  void BringToFront();
  // Whether a tray keeps the program running when the window is closed.
  void SetHidesOnClose(std::function<bool()> hides) { hidesOnClose_ = std::move(hides); }

  // What the tests and the tray read.
  QTreeWidgetItem* MailboxItem(const QString& name) const;
  QString StatusLine() const;
  EngineMailboxSource* OpenSource(const QString& name) const;
  MessageListPane* OpenPane(const QString& name) const;
  QAction* CopyToAction() const { return copyTo_; }
  QAction* MoveToAction() const { return moveTo_; }
  // The mailboxes messages of from can be copied or moved to (IMAP4
  // mailboxes and local folders, from itself left out).
  QStringList TransferTargets(const QString& from) const;
  // Copies (move: moves) messages of the open mailbox from into to, as a
  // drop on the tree does; false (the status line says why) when from is
  // not open or to takes no messages.
  bool TransferMessages(const QString& from, const std::vector<GString>& ids, const QString& to, bool move);
  QString CurrentOpenMailbox() const;
  QAction* AutomaticAction() const { return automatic_; }
  QAction* CheckAllAction() const { return checkAll_; }
  QAction* CheckAction() const { return check_; }
  QAction* StopAction() const { return stop_; }
  QAction* SettingsAction() const { return settings_; }
  SettingsStore& Settings() { return *store_; }
  // Unread messages over every mailbox.
  int32_t UnreadTotal() const;

  // CheckingEngine::WindowListener
  void OnMailboxChanged(const GString& name) override;
  void OnMailboxStatus(const GString& name, const GString& text, int32_t progress) override;

 signals:
  // The unread total changed (the tray shows it).
  void unreadChanged(int total);
  void automaticChanged(bool on);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildTabs();
  // The settings changed: the trees are built again (selection kept) and
  // the open tabs of mailboxes no longer configured are closed.
  void RebuildTabs();
  void UpdateItem(QTreeWidgetItem* item, const CheckingEngine::MailboxState& state);
  QString SelectedMailbox() const;
  void CheckSelected();
  void CloseOpenTab(int index);
  void ShowStatus(const QString& text, int32_t progress);
  void ConnectTransfers(EngineMailboxSource* source);
  void FillImapFoldersMenu();
  QString Tr(const char* text) const;

  GWinApp* app_;
  ConfigProfile& profile_;
  CheckingEngine& engine_;
  QTabWidget* tabs_ = nullptr;        // the configuration's tabs
  QTabWidget* open_ = nullptr;        // the open mailboxes
  QStackedWidget* right_ = nullptr;   // the open mailboxes, or a hint
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QAction* check_ = nullptr;
  QAction* checkAll_ = nullptr;
  QAction* automatic_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* settings_ = nullptr;
  QMenu* settingsMenu_ = nullptr;
  std::unique_ptr<SettingsStore> store_;
  QAction* openAction_ = nullptr;
  QAction* closeMailbox_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* copyTo_ = nullptr;
  QAction* moveTo_ = nullptr;
  QMenu* imapFolders_ = nullptr;
  std::map<std::string, QTreeWidgetItem*> items_;  // by lower-case name
  std::map<std::string, EngineMailboxSource*> sources_;
  std::function<bool()> hidesOnClose_;
  int32_t lastUnread_ = -1;
};
