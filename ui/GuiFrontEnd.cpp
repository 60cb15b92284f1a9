/*
 * Builds the windowed front end: the main window, the tray icon tied to it, and the QApplication
 * loop they need. Install, or the exported OrbelInstallWindows entry, registers the loop maker and
 * the window maker in the run's settings. When the tray shows, the notifier's balloons go through
 * the tray, and closing the main window hides it as long as the tray is still shown. The
 * destructor removes the notifier's tray hook before deleting the tray, then the window.
 */
#include "ui/GuiFrontEnd.h"

#include <QApplication>
#include <QTimer>

#include "app/NewMailNotifier.h"
#include "config/ConfigProfile.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"
#include "ui/dialogs/SettingsPages.h"

GuiFrontEnd::GuiFrontEnd(GWinApp& app, ConfigProfile& profile, CheckingEngine& engine, NewMailNotifier& notifier)
    : notifier_(notifier),
      window_(std::make_unique<MainWindow>(&app, profile, engine)),
      tray_(std::make_unique<TrayIcon>(&app, *window_)) {
  // Without a tray, no balloon backend is set and closing the window keeps its quitting behaviour.
  if (tray_->Show()) {
    notifier_.Icon().SetTrayBackend(tray_->MakeBalloonBackend());
    TrayIcon* tray = tray_.get();
    // Asked at each close, so a tray that is no longer shown makes closing quit again.
    window_->SetHidesOnClose([tray] { return tray->IsShown(); });
  }
  window_->show();
  // A configuration without a mailbox is a first run: the wizard sets one
  // up, once the event loop runs.
  if (profile.mailboxes.Count() == 0) {
    MainWindow* window = window_.get();
    // A zero-delay timer opens the wizard once the event loop runs, after construction is done.
    QTimer::singleShot(0, window, [window] { OpenSettingsPage(SettingsPage::FirstRun, window->Settings(), window); });
  }
}

GuiFrontEnd::~GuiFrontEnd() {
  // The notifier outlives this front end, so it must stop using the tray's balloon backend before
  // the tray is deleted.
  notifier_.Icon().SetTrayBackend(nullptr);
  // The tray goes before the window it was made over.
  tray_.reset();
  window_.reset();
}

void GuiFrontEnd::BringToFront() { window_->BringToFront(); }

void GuiFrontEnd::OpenMailbox(const GString& name) {
  window_->BringToFront();
  window_->OpenMailbox(QString::fromUtf8(name.Buffer()));
}

bool GuiFrontEnd::IsActive() const { return window_->isVisible() && window_->isActiveWindow(); }

std::unique_ptr<QCoreApplication> GuiFrontEnd::MakeLoop(int& argc, char** argv) {
  auto loop = std::make_unique<QApplication>(argc, argv);
  // Closing the window leaves the checker running in the tray.
  loop->setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Orbel"));
  QApplication::setDesktopFileName(QStringLiteral("orbel"));
  return loop;
}

// The entry of the windows' plug-in, looked up by the orbel program.
extern "C" __attribute__((visibility("default"))) void OrbelInstallWindows(ApplicationSettings* settings) {
  // A null settings pointer is ignored.
  if (settings != nullptr) GuiFrontEnd::Install(*settings);
}

void GuiFrontEnd::Install(ApplicationSettings& settings) {
  settings.makeWindowedLoop = &GuiFrontEnd::MakeLoop;
  settings.makeWindows = [](GWinApp& app, ConfigProfile& profile, CheckingEngine& engine,
                            NewMailNotifier& notifier) -> std::unique_ptr<FrontEnd> {
    return std::make_unique<GuiFrontEnd>(app, profile, engine, notifier);
  };
}
