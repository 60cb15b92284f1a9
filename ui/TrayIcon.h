// TrayIcon: the program's icon in the notification area. Its menu opens the
// main window, checks every mailbox, switches automatic checking and quits;
// the icon changes while new mail is waiting; the new-mail balloons show
// here when the desktop has no notification service, and a click on one
// opens its mailbox.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/GNotifyIcon.h"

class MainWindow;
class QAction;
class QMenu;
class QSystemTrayIcon;
class GWinApp;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // window outlives the icon; app may be null (built-in texts).
  TrayIcon(GWinApp* app, MainWindow& window, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Shows the icon when the desktop has a tray; false when it has none.
  bool Show();
  bool IsShown() const;
  QSystemTrayIcon* Icon() const { return icon_; }
  QMenu* Menu() const { return menu_.get(); }
  // Whether the icon shows that new mail is waiting.
  bool ShowsNewMail() const { return newMail_; }

  // A backend for GNotifyIcon that shows balloons as this icon's messages.
  std::unique_ptr<GNotifyIcon::Backend> MakeBalloonBackend();

 private:
  void SetUnread(int total);

  GWinApp* app_;
  MainWindow& window_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  bool newMail_ = false;
};
