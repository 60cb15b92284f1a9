/*
 * Runs the IDLE watch on a thread of its own. Start launches Run, which loops: set up the client,
 * connect, log in, select, then IDLE rounds until a failure, and then a pause before the next
 * attempt. Stop sets the stop flag, wakes the pause, and aborts the client again and again until
 * Run clears running_ under the mutex. The mutex guards lastError_ and the client's setup against
 * Stop's aborts, while the flags and state_ are atomics that any thread may read. The news
 * callback runs on the watcher's thread.
 */
#include "app/ImapIdleWatcher.h"

#include <algorithm>
#include <chrono>

#include "agents/ConnectionOptions.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "platform/Time.h"

namespace {

// After a report of news, up to 5 more waits of 150 ms gather the lines that follow, so a delivery
// delays the callback by at most 750 ms.
constexpr uint32_t kLingerMs = 150;
constexpr int kLingerRounds = 5;

}  // namespace

ImapIdleWatcher::Settings ImapIdleWatcher::SettingsFor(const ConfigMailbox& mailbox, const GTlsOptions& tls,
                                                       bool startTls) {
  Settings s;
  s.label = mailbox.name + " (IDLE)";
  // Host, port, TLS and credentials come from the mailbox's IMAP endpoint; only the folder falls
  // back to "INBOX" here.
  const ServiceEndpoint to = ServiceEndpointFor(mailbox, ConfigProvider::kImap4);
  s.host = to.host;
  s.port = to.port;
  s.tls = to.tls;
  s.user = to.user;
  s.password = to.password;
  s.tlsOptions = tls;
  s.startTls = startTls;
  s.folder = mailbox.serverMailbox.IsEmpty() ? GString("INBOX") : mailbox.serverMailbox;
  return s;
}

ImapIdleWatcher::ImapIdleWatcher(Settings settings, std::function<void()> news)
    : ImapIdleWatcher(std::move(settings), std::move(news), Timing()) {}

ImapIdleWatcher::ImapIdleWatcher(Settings settings, std::function<void()> news, Timing timing)
    : settings_(std::move(settings)), news_(std::move(news)), timing_(timing) {}

ImapIdleWatcher::~ImapIdleWatcher() { Stop(); }

void ImapIdleWatcher::Start() {
  // A second Start while the thread exists does nothing; after Stop has joined it, Start may run
  // the watch again.
  if (thread_.joinable()) return;
  stop_ = false;
  // running_ is set before the thread starts, so a Stop that comes at once still waits for Run to
  // finish.
  running_ = true;
  state_ = State::kConnecting;
  thread_ = std::thread([this] { Run(); });
}

void ImapIdleWatcher::Stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the mutex is taken, so Run's check under the mutex before setUp sees
  // it, and Pause's predicate ends its wait.
  stop_ = true;
  std::unique_lock<std::mutex> hold(mutex_);
  wake_.notify_all();
  // The thread may be between two calls when the first abort comes: each
  // round ends whatever call it has started since.
  while (running_.load()) {
    client_.abort();
    wake_.wait_for(hold, std::chrono::milliseconds(20));
  }
  hold.unlock();
  // Joining is safe to block on: running_ is false only after Run's last statement that needs the
  // mutex.
  thread_.join();
  state_ = State::kStopped;
}

GString ImapIdleWatcher::LastError() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastError_;
}

bool ImapIdleWatcher::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate is checked under the mutex, so a stop that comes before the wait begins is not
  // missed.
  wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return Stopping(); });
  return !Stopping();
}

void ImapIdleWatcher::Run() {
  // The back-off starts at firstRetryMs and doubles after each failed attempt up to maxRetryMs: 30
  // s, 60 s, 120 s and so on, up to 30 min. A round that reaches IDLE resets it.
  uint32_t backoff = timing_.firstRetryMs;
  while (!Stopping()) {
    state_ = State::kConnecting;
    {
      // Not beside an abort of Stop.
      std::lock_guard<std::mutex> hold(mutex_);
      // Checked under the mutex so a Stop that has already begun never sees a client set up after
      // its abort.
      if (Stopping()) break;
      client_.setUp(settings_.label, settings_.host, settings_.port, settings_.user, settings_.password, settings_.tls);
      client_.setStartTls(settings_.startTls);
      client_.setTlsOptions(settings_.tlsOptions);
    }
    uint32_t result = client_.connect();
    if (result == 0) result = client_.login();
    // Servers may list more once logged in.
    if (result == 0 && !client_.hasCapability("IDLE")) result = client_.capabilities();
    if (result == 0) result = client_.select(settings_.folder);
    uint32_t wait = backoff;
    GString error;
    if (result == 0 && !client_.hasCapability("IDLE")) {
      // The interval checks this mailbox; the server is asked again rarely.
      error = "The server does not offer IDLE";
      client_.logout();
      // Without IDLE the back-off stays as it is, and the wait is always the longest.
      wait = timing_.maxRetryMs;
    } else if (result == 0) {
      // Each pass is one IDLE command that lasts up to reissueMs and then ends with DONE.
      for (bool failed = false; !failed && !Stopping();) {
        result = client_.idleStart();
        if (result != 0) break;
        state_ = State::kIdling;
        backoff = timing_.firstRetryMs;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          lastError_ = "";
        }
        const uint32_t started = platform::MonotonicMs();
        for (;;) {
          // Unsigned subtraction gives the right elapsed time even when the millisecond counter
          // wraps.
          const uint32_t elapsed = platform::MonotonicMs() - started;
          if (elapsed >= timing_.reissueMs || Stopping()) break;
          bool news = false;
          // It waits only for what is left of the round: with 25 minutes per round and news at
          // minute 10, the next wait is 15 minutes.
          result = client_.idleWait(timing_.reissueMs - elapsed, news);
          if (result != 0) {
            failed = true;
            break;
          }
          if (!news) continue;
          // A delivery comes as several lines (EXISTS, RECENT): those that
          // follow at once are taken with it, so it makes one check.
          for (int more = 0; more < kLingerRounds && result == 0 && news && !Stopping(); ++more) {
            news = false;
            result = client_.idleWait(kLingerMs, news);
          }
          if (result != 0) {
            failed = true;
            break;
          }
          if (!Stopping() && news_) news_();
        }
        if (failed || Stopping()) break;
        // Before the server's own limit: IDLE again.
        result = client_.idleDone();
        if (result != 0) break;
      }
      // A stop leaves without recording an error or logging.
      if (Stopping()) break;
      error = client_.errorText();
      if (error.IsEmpty()) error = "The IDLE connection ended";
      client_.abort();
      // This failure waits the current back-off, and the next one waits twice as long; for example
      // 30 s now, then 60 s.
      wait = backoff;
      backoff = std::min(backoff * 2, timing_.maxRetryMs);
    } else {
      if (Stopping()) break;
      error = client_.errorText();
      client_.abort();
      // A failed connect, login or select also doubles the back-off, while wait keeps the value
      // from before the doubling.
      backoff = std::min(backoff * 2, timing_.maxRetryMs);
    }
    state_ = State::kWaiting;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      lastError_ = error;
    }
    GLogWrite(settings_.label + ": " + error + "; the interval checks the mailbox meanwhile");
    // Pause returns false only when stopped, which ends the loop.
    if (!Pause(wait)) break;
  }
  // running_ is cleared and announced under the mutex, so Stop's timed wait wakes and its abort
  // loop ends.
  client_.abort();
  std::lock_guard<std::mutex> hold(mutex_);
  running_ = false;
  wake_.notify_all();
}
