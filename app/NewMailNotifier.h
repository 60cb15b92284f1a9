// NewMailNotifier: what the user hears and sees when new mail arrives, by the
// notice settings of the mailbox's kind: beeps, a sound file, and the
// new-message notice on the desktop (or on the terminal without a desktop).
#pragma once

#include <functional>
#include <memory>

#include "agents/NewMailListener.h"
#include "foundation/GString.h"

class ConfigProfile;
class GWinApp;

class NewMailNotifier : public NewMailListener {
 public:
  // Lives on the main thread, which runs a Qt event loop.
  NewMailNotifier(GWinApp& app, ConfigProfile& profile);
  ~NewMailNotifier() override;

  void OnNewMail(const ConfigMailbox& mailbox, int32_t kind, int32_t count) override;
  // What a click on a notice opens: the mailbox's name.
  void SetOpenHandler(std::function<void(const GString& mailboxName)> open);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
