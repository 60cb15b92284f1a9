// GuiFrontEnd: the windows of `orbel` run with a display: the Qt Widgets
// event loop, the main window and the tray icon, tied to the run's engine and
// new-mail notices.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "app/Application.h"

class MainWindow;
class TrayIcon;

class GuiFrontEnd : public FrontEnd {
 public:
  // Shows the main window, and the tray icon when the desktop has a tray
  // (its balloons then stand in for a missing notification service).
  GuiFrontEnd(GWinApp& app, ConfigProfile& profile, CheckingEngine& engine, NewMailNotifier& notifier);
  ~GuiFrontEnd() override;

  void BringToFront() override;
  void OpenMailbox(const GString& name) override;
  bool IsActive() const override;

  MainWindow& Window() { return *window_; }
  TrayIcon& Tray() { return *tray_; }

  // The event loop of a windowed run (a QApplication).
  static std::unique_ptr<QCoreApplication> MakeLoop(int& argc, char** argv);
  // Sets the windowed front end into the run's settings.
  static void Install(ApplicationSettings& settings);

 private:
  NewMailNotifier& notifier_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
};
