// NewMailNotifier: what the user hears and sees when new mail arrives, by the
// notice settings of the mailbox's kind: beeps, a sound file, and the
// new-message notice on the desktop (or on the terminal without a desktop).
#pragma once

#include <functional>
#include <memory>

#include "agents/NewMailListener.h"
#include "app/GNotifyIcon.h"
#include "foundation/GString.h"

class ConfigProfile;
class GWinApp;
class SoundPlayer;

class NewMailNotifier : public NewMailListener {
 public:
  // Lives on the main thread, which runs a Qt event loop.
  NewMailNotifier(GWinApp& app, ConfigProfile& profile);
  // The same with another desktop side (a private bus, or a fake in tests).
  NewMailNotifier(GWinApp& app, ConfigProfile& profile, std::unique_ptr<GNotifyIcon::Backend> backend);
  ~NewMailNotifier() override;

  void OnNewMail(const ConfigMailbox& mailbox, int32_t kind, int32_t count) override;
  // What a click on a notice opens: the mailbox's name.
  void SetOpenHandler(std::function<void(const GString& mailboxName)> open);
  // Whether the main window is the active one (no window: never).
  void SetMainWindowActive(std::function<bool()> active);

  GNotifyIcon& Icon();
  SoundPlayer& Sounds();

  // Whether a notice of this balloon setting (0 never, 1 when the main window
  // is not active, 2 always) is shown on the desktop.
  static bool ShowsBalloon(int32_t balloonSetting, bool mainWindowActive);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
