/*
 * Turns a report of new mail into beeps, a sound file and a notice, chosen by the notice settings
 * of the mailbox's kind. Impl owns the sound player and the icon, and holds the application and
 * profile by reference. The icon's click handler passes the clicked notice's mailbox name, or else
 * its folder, to the open handler. A notice becomes a desktop balloon or a terminal line depending
 * on the balloon setting and whether the main window is active.
 */
#include "app/NewMailNotifier.h"

#include "app/SoundPlayer.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GWinApp.h"

struct NewMailNotifier::Impl {
  Impl(GWinApp& app, ConfigProfile& profile, std::unique_ptr<GNotifyIcon::Backend> backend)
      : app(app), profile(profile), sounds(&app.Texts()), icon(std::move(backend)) {}

  // Held by reference: the application and profile must outlive the notifier.
  GWinApp& app;
  ConfigProfile& profile;
  SoundPlayer sounds;
  GNotifyIcon icon;
  std::function<void(const GString&)> open;
  std::function<bool()> mainWindowActive;
};

NewMailNotifier::NewMailNotifier(GWinApp& app, ConfigProfile& profile)
    : NewMailNotifier(app, profile, GNotifyIcon::MakeDesktopBackend()) {}

NewMailNotifier::NewMailNotifier(GWinApp& app, ConfigProfile& profile, std::unique_ptr<GNotifyIcon::Backend> backend)
    : impl_(std::make_unique<Impl>(app, profile, std::move(backend))) {
  impl_->icon.SetTexts(&app.Texts());
  impl_->icon.Create(nullptr, GNotifyIcon::kMainIconId, GNotifyIcon::kCallbackMessage);
  Impl* impl = impl_.get();
  // The raw Impl pointer stays valid because the icon that keeps this handler is itself a member
  // of Impl.
  impl_->icon.SetClickHandler([impl](const GNotifyIcon::Balloon& balloon) {
    const GString& name = balloon.mailbox.IsEmpty() ? balloon.folder : balloon.mailbox;
    GWinApp::Log(GString("Notices: open ") + name);
    if (impl->open) impl->open(name);
  });
}

NewMailNotifier::~NewMailNotifier() = default;

void NewMailNotifier::SetOpenHandler(std::function<void(const GString&)> open) { impl_->open = std::move(open); }

void NewMailNotifier::SetMainWindowActive(std::function<bool()> active) {
  impl_->mainWindowActive = std::move(active);
}

GNotifyIcon& NewMailNotifier::Icon() { return impl_->icon; }
SoundPlayer& NewMailNotifier::Sounds() { return impl_->sounds; }

bool NewMailNotifier::ShowsBalloon(int32_t balloonSetting, bool mainWindowActive) {
  // Examples: setting 0 never shows a balloon, setting 2 always does, and setting 1 with the main
  // window active writes the notice to the terminal.
  if (balloonSetting == 0) return false;
  if (balloonSetting == 2) return true;
  // 1, and any value the options never write, keep the default.
  return !mainWindowActive;
}

void NewMailNotifier::OnNewMail(const ConfigMailbox& mailbox, int32_t kind, int32_t count) {
  if (count <= 0) return;
  // Checked before indexing notices, so an unknown kind is logged and makes no sound or notice.
  if (kind < ConfigProfile::kNoticeMailboxes || kind > ConfigProfile::kNoticeRss) {
    GWinApp::Log(GString("Notices: no notice settings for kind ") + GString(kind));
    return;
  }
  const ConfigOptions& options = impl_->profile.options;
  const ConfigNotice& notice = options.notices[kind];
  GWinApp::Log(mailbox.name + ": " + GString(count) + " new");

  impl_->sounds.Beep(notice.beeps);
  if (notice.playFile && !notice.file.IsEmpty()) {
    GString error;
    // A sound file that cannot play is reported, but the notice is still shown.
    if (!impl_->sounds.PlayFile(notice.file, error)) impl_->app.ShowError(error);
  }
  if (!notice.showWindow) return;
  // The options edit the balloon choice on the mailboxes' record only; it
  // holds for every kind.
  const int32_t balloonSetting = options.notices[ConfigProfile::kNoticeMailboxes].balloon;
  // Without an activity callback the window counts as inactive, so setting 1 shows the balloon.
  const bool active = impl_->mainWindowActive ? impl_->mainWindowActive() : false;
  if (ShowsBalloon(balloonSetting, active)) {
    // No folder is passed, so a click on the notice opens the mailbox by its name.
    impl_->icon.NotifyNewMessages(count, "", mailbox.name);
  } else {
    // The notice window of the windowed front end; without it, the terminal.
    impl_->icon.WriteNotice(mailbox.name, GNotifyIcon::NewMessagesLine(&impl_->app.Texts(), count, ""));
  }
}
