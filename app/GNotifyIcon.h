// GNotifyIcon: the program's presence on the desktop and its balloons (the
// desktop's notices). Balloons wait in a queue and are shown one at a time:
// the next one when the desktop reports the previous one closed, timed out or
// clicked. Any thread may queue a balloon; only the thread that created the
// icon (the user-interface thread, running a Qt event loop) talks to the
// desktop. Without a notification service the notices go to the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "platform/Thread.h"

class GBabele;

class GNotifyIcon {
 public:
  static constexpr int32_t kMainIconId = 1968;
  static constexpr int32_t kCallbackMessage = 9947;
  // Longest title and text shown, in bytes of UTF-8; a cut never splits a character.
  static constexpr int32_t kTitleMax = 63;
  static constexpr int32_t kTextMax = 255;
  // How long a balloon stays, and how many may wait (more are dropped and logged).
  static constexpr int32_t kDisplaySeconds = 10;
  static constexpr int32_t kQueueMax = 64;

  enum BalloonKind { kInformation = 1, kWarning = 2, kError = 3 };

  // Events of the shown balloon, as the desktop reports them.
  enum IconEvent {
    kBalloonShown = 0x402,
    kBalloonHidden = 0x403,    // closed by the user or by the program
    kBalloonTimedOut = 0x404,  // expired
    kBalloonClicked = 0x405,   // the user clicked it (its default action)
    kBalloonFailed = 0x4FF,    // the desktop refused it: it goes to the terminal
  };

  struct Balloon {
    GString title;
    GString text;
    int32_t values[4] = {0, 0, 0, 0};  // the caller's, handed back with a click
    int32_t kind = kInformation;
    // What a click opens: a folder or, without one, a mailbox (names).
    GString folder;
    GString mailbox;
  };

  // The desktop side: the notification service, or a fake in tests. Every
  // call comes from the icon's thread except Post, which any thread may call.
  class Backend {
   public:
    virtual ~Backend() = default;
    // Whether notices can be shown now (a notification service answers).
    virtual bool Available() = 0;
    // Shows one notice (UTF-8, already cut to length). The notice's end comes
    // back through the sink given to SetSink. False: nothing was shown.
    virtual bool Show(const std::string& title, const std::string& text, int32_t kind, int32_t displayMs) = 0;
    // Runs fn later on the icon's thread.
    virtual void Post(std::function<void()> fn) = 0;
    // Where the shown notice's events go (an IconEvent).
    virtual void SetSink(std::function<void(int32_t event)> sink) = 0;
  };

  // The desktop's notification service (org.freedesktop.Notifications) on
  // the session bus, or on the bus at busAddress when one is given. Must be
  // made on the thread that runs the Qt event loop.
  static std::unique_ptr<Backend> MakeDesktopBackend(const char* busAddress = nullptr);

  explicit GNotifyIcon(std::unique_ptr<Backend> backend);
  ~GNotifyIcon();
  GNotifyIcon(const GNotifyIcon&) = delete;
  GNotifyIcon& operator=(const GNotifyIcon&) = delete;

  // Records the owner, the icon identifier and the callback message; the icon
  // is not shown yet.
  void Create(void* ownerWindow, int32_t iconId, int32_t callbackMessage);
  // The first call puts the icon in the notification area; later calls only
  // change it. (There is no tray without windows: the state is kept.)
  void SetIcon(const char* iconName);
  // Takes the icon out of the notification area when it is there.
  void Remove();
  bool InArea() const { return inArea_; }
  const GString& IconName() const { return iconName_; }

  // Queues a balloon; when it is the only one it is shown at once (from
  // another thread: as soon as the icon's thread runs its event loop).
  // False when the queue is full.
  bool AddBalloon(const char* title, const char* text, const int32_t values[4], int32_t kind,
                  const char* folder = "", const char* mailbox = "");
  // Shows one balloon now, cut to kTitleMax / kTextMax. False when the
  // desktop cannot show it (then it is written to the terminal).
  bool ShowBalloon(const char* title, const char* text, int32_t kind);
  // An event of the shown balloon: hidden, timed out, clicked or failed end it
  // and show the next one; a click also calls the click handler.
  void OnIconMessage(int32_t event);

  // Builds the new-message notice (translated through the texts) and queues
  // it; on the icon's thread (it asks the desktop whether balloons show).
  void NotifyNewMessages(int32_t count, const char* folderName, const char* mailbox);

  // The notice's text: the count line, then with balloons a space and the
  // click hint, without them a line break and the question.
  static GString NewMessagesText(const GBabele* texts, int32_t count, const char* folderName, bool balloons);
  // Only the count line.
  static GString NewMessagesLine(const GBabele* texts, int32_t count, const char* folderName);
  // At most maxBytes of UTF-8, cut before a character that would not fit.
  static std::string CutUtf8(const std::string& text, size_t maxBytes);
  // The text in UTF-8 (from the system code page), controls made spaces.
  static std::string ToDisplayUtf8(const char* text);

  // The notification-area icon's own balloons, used when the notification
  // service is not available but a tray is (the service's notices come
  // first: they follow the desktop's settings).
  void SetTrayBackend(std::unique_ptr<Backend> tray);

  // Writes a notice to the terminal (or the terminal set by SetTerminal).
  void WriteNotice(const char* title, const char* text);

  // How long each balloon stays (kDisplaySeconds unless set; 1 to 3600).
  void SetDisplaySeconds(int32_t seconds) { displaySeconds_ = seconds < 1 ? 1 : seconds > 3600 ? 3600 : seconds; }

  // The translation table (null: the process's texts).
  void SetTexts(const GBabele* texts) { texts_ = texts; }
  void SetClickHandler(std::function<void(const Balloon&)> handler) { onClick_ = std::move(handler); }
  // Where notices go without a desktop (default: stderr).
  void SetTerminal(std::function<void(const std::string& line)> terminal) { terminal_ = std::move(terminal); }

  // Whether the desktop shows balloons now; logs once when it turns off.
  bool BalloonsAvailable();
  int32_t QueuedCount() const;
  // How many balloons were handed to the desktop (for tests and the log).
  int32_t ShownCount() const { return shownCount_; }

 private:
  void ShowHead();
  void WriteToTerminal(const Balloon& balloon);
  bool OnIconThread() const;
  // The backend that shows balloons now, or null.
  Backend* Showing();

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Backend> tray_;
  GPointerVector<Balloon> queue_;
  platform::ThreadId thread_;
  void* owner_ = nullptr;
  int32_t iconId_ = kMainIconId;
  int32_t callbackMessage_ = kCallbackMessage;
  bool inArea_ = false;
  GString iconName_;
  const GBabele* texts_ = nullptr;
  std::function<void(const Balloon&)> onClick_;
  std::function<void(const std::string&)> terminal_;
  bool headShown_ = false;  // the queue's first balloon is on the desktop
  bool offLogged_ = false;
  int32_t shownCount_ = 0;
  int32_t displaySeconds_ = kDisplaySeconds;
};
