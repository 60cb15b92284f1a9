// ImapIdleWatcher: keeps one IMAP folder under IDLE (RFC 2177) on a
// connection of its own, so that the checker hears of new mail within
// seconds instead of at the end of the mailbox's interval.
//
// One thread per watcher: connect, log in, select the folder, IDLE; each
// change the server reports (EXISTS, RECENT, EXPUNGE) calls news on that
// thread. IDLE is issued again every 25 minutes, before servers end an idle
// connection (RFC 2177 asks clients to do so within 29 minutes). A server
// without IDLE, or a connection that fails, is tried again after a back-off
// that doubles up to its limit; meanwhile the interval alone checks the
// mailbox.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/GString.h"
#include "net/GTlsOptions.h"
#include "protocols/GImapClient.h"

class ConfigMailbox;

class ImapIdleWatcher {
 public:
  struct Settings {
    GString label;  // for the log
    GString host;
    uint32_t port = 0;
    bool tls = false;
    bool startTls = false;
    GTlsOptions tlsOptions;
    GString user;
    GString password;
    GString folder;
  };
  struct Timing {
    uint32_t reissueMs = 25u * 60u * 1000u;
    uint32_t firstRetryMs = 30u * 1000u;
    uint32_t maxRetryMs = 30u * 60u * 1000u;
  };
  enum class State { kStopped, kConnecting, kIdling, kWaiting };

  // The settings of an IMAP mailbox as its agent connects (the mailbox's own
  // user and password, else the provider's; "INBOX" when no folder is set).
  static Settings SettingsFor(const ConfigMailbox& mailbox, const GTlsOptions& tls, bool startTls);

  ImapIdleWatcher(Settings settings, std::function<void()> news);
  ImapIdleWatcher(Settings settings, std::function<void()> news, Timing timing);
  ~ImapIdleWatcher();
  ImapIdleWatcher(const ImapIdleWatcher&) = delete;
  ImapIdleWatcher& operator=(const ImapIdleWatcher&) = delete;

  void Start();
  // Ends the watch at once (the connection is dropped) and joins the thread.
  void Stop();
  State CurrentState() const { return state_.load(); }
  // Why the latest attempt failed ("" while idling).
  GString LastError() const;

 private:
  void Run();
  // Waits up to ms unless stopped; false when stopped.
  bool Pause(uint32_t ms);
  bool Stopping() const { return stop_.load(); }

  const Settings settings_;
  const std::function<void()> news_;
  const Timing timing_;
  GImapClient client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<State> state_{State::kStopped};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  GString lastError_;
};
