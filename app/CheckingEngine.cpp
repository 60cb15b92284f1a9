/*
 * Drives mail checking from the Qt main thread. Impl owns one agent per checkable mailbox, at most
 * one worker session per agent, the IMAP idle watchers and a CheckScheduler, for which it supplies
 * the timer and the host. Workers change no engine state directly: their session ends, status
 * notices, counts and idle news are queued onto the context object and handled there. A check's
 * end goes through Report, which updates the shown state, tells the listeners and completes any
 * CheckNow batch waiting on that agent. An agent whose mailbox or provider changes is replaced,
 * not changed, and retired agents stay allocated until the engine is destroyed.
 */
#include "app/CheckingEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "addressbook/GContactList.h"
#include "agents/AgentServer.h"
#include "agents/FilterPass.h"
#include "agents/MailDialogThread.h"
#include "agents/MailboxTransfer.h"
#include "agents/NewMailListener.h"
#include "agents/ConnectionOptions.h"
#include "app/CheckScheduler.h"
#include "app/ImapIdleWatcher.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "foundation/GObserver.h"
#include "foundation/GWinApp.h"
#include "message/GInternetMessage.h"

namespace {

// Text from a server or a message, one line, without control characters.
std::string OneLine(const char* text) {
  // A null text gives an empty string. Each byte below 0x20, and 0x7f, becomes '?'. Bytes from
  // 0x80 up are kept, so multibyte UTF-8 text passes through unchanged.
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// The status lines of each agent's latest session, for CheckNow's report.
class StatusCollector : public GObserver {
 public:
  ~StatusCollector() override { DetachFromAll(); }
  // Notices arrive on the agents' worker threads, hence the mutex. Notices with empty text, or for
  // an agent with no mailbox, are ignored.
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    if (event != AgentServer::kNotifyStatus || data == nullptr) return false;
    const auto* notice = static_cast<const AgentServer::StatusNotice*>(data);
    if (notice->text[0] == '\0' || notice->agent->Mailbox() == nullptr) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    std::string& text = lines_[notice->agent];
    // A long check keeps only the latest lines.
    if (text.size() > kMaxBytes) text.erase(0, text.size() / 2);
    // Past 64 KiB the older half is dropped before the new line is added, so one agent's text
    // stays near that size during a long check.
    text += OneLine(notice->agent->Mailbox()->name) + ": " + OneLine(notice->text) + "\n";
    return false;
  }
  // Called when a session or check starts, so the report holds only that check's lines.
  void Reset(AgentServer* agent) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_[agent].clear();
  }
  // The swap hands the text out and empties the stored entry, so a second Take returns an empty
  // string.
  std::string Take(AgentServer* agent) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string text;
    text.swap(lines_[agent]);
    return text;
  }

 private:
  static constexpr size_t kMaxBytes = 64 * 1024;
  std::mutex mutex_;
  std::map<AgentServer*, std::string> lines_;
};

// Carries each agent's notifications to the main thread: the latest status
// line and counts are kept under a short lock and one queued call per agent
// delivers them, however many notifications came in between.
class WindowRelay : public GObserver {
 public:
  struct Latest {
    GString status;
    int32_t progress = 0;
    int32_t total = 0;
    int32_t unread = 0;
    bool statusChanged = false;
    bool countsChanged = false;
    bool posted = false;
  };
  explicit WindowRelay(std::function<void(AgentServer*)> post) : post_(std::move(post)) {}
  ~WindowRelay() override { DetachFromAll(); }

  // Only the first notice after a Take posts. Later ones overwrite the fields until Relayed takes
  // them, so a burst of progress notices costs one queued call per agent.
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    if (data == nullptr) return false;
    AgentServer* agent = nullptr;
    bool postNow = false;
    if (event == AgentServer::kNotifyStatus) {
      const auto* notice = static_cast<const AgentServer::StatusNotice*>(data);
      agent = notice->agent;
      std::lock_guard<std::mutex> hold(mutex_);
      Latest& latest = latest_[agent];
      latest.status = notice->text;
      latest.progress = notice->progress;
      latest.statusChanged = true;
      // posted stays true until Take clears it, so the relay has at most one queued call per
      // agent.
      postNow = !latest.posted;
      latest.posted = true;
    } else if (event == AgentServer::kNotifyCounters || event == AgentServer::kNotifyChanged ||
               event == AgentServer::kNotifyRemoved) {
      // Counter, change and removal notices all carry an AgentNotice and are handled alike: only
      // the counts are refreshed.
      agent = static_cast<const AgentServer::AgentNotice*>(data)->agent;
      if (agent == nullptr || agent->Mailbox() == nullptr) return false;
      // Read on the thread that changed them.
      const int32_t total = agent->Mailbox()->numTotalMessages;
      const int32_t unread = agent->Mailbox()->numNewMessages;
      std::lock_guard<std::mutex> hold(mutex_);
      Latest& latest = latest_[agent];
      latest.total = total;
      latest.unread = unread;
      latest.countsChanged = true;
      postNow = !latest.posted;
      latest.posted = true;
    }
    // The post runs outside the lock, so the queued call never waits on the relay's mutex.
    if (postNow && post_) post_(agent);
    return false;
  }
  // The returned copy keeps the values; only the flags are cleared, so the next notice posts again
  // and unchanged fields stay as they were.
  Latest Take(AgentServer* agent) {
    std::lock_guard<std::mutex> hold(mutex_);
    Latest& latest = latest_[agent];
    Latest copy = latest;
    latest.statusChanged = latest.countsChanged = latest.posted = false;
    return copy;
  }

 private:
  std::function<void(AgentServer*)> post_;
  std::mutex mutex_;
  std::map<AgentServer*, Latest> latest_;
};

// Chooses the listener's category: newsgroups for NNTP, feeds for RSS, and mailboxes for every
// other kind.
int32_t NoticeKind(const ConfigMailbox& mailbox) {
  if (mailbox.IsNntp()) return ConfigProfile::kNoticeNewsgroups;
  if (mailbox.IsRss()) return ConfigProfile::kNoticeRss;
  return ConfigProfile::kNoticeMailboxes;
}

}  // namespace

// Impl is both the scheduler's timer and its host: Set and Kill drive the QTimer, and the
// scheduler's opens reach StartSession and IsOpen here.
struct CheckingEngine::Impl : CheckScheduler::Timer, CheckScheduler::Host {
  // The outcome of one agent's check as a CheckNow batch sees it: success, new count, and status
  // lines followed by the listing or an error line.
  struct SessionResult {
    bool ok = false;
    int32_t newCount = 0;
    GString text;
  };
  // The state of one CheckNow call. waiting holds the agents whose check has not yet reported;
  // when it empties, Finish builds the report in the order of agents.
  struct Batch {
    std::vector<AgentServer*> agents;
    std::set<AgentServer*> waiting;
    std::map<AgentServer*, SessionResult> results;
    GString early;  // names that could not be checked
    bool failed = false;
    std::function<void(int, const GString&)> done;
  };

  // A window asked for while a non-window session ends. SessionEnded opens it and then posts its
  // tasks in order.
  struct PendingWindow {
    std::function<void(AgentServer&)> afterWork;
    std::vector<MailDialogThread::WindowTask> tasks;
  };

  Impl(GWinApp& a, ConfigProfile& p, const GString& folder, NewMailListener* l, const GContactList* book)
      : app(a),
        profile(p),
        configFolder(folder),
        listener(l),
        scheduler(*this),
        relay([this](AgentServer* agent) {
          // The relay's post hops to the main thread, where Relayed reads what was kept.
          QMetaObject::invokeMethod(&context, [this, agent] { Relayed(agent); }, Qt::QueuedConnection);
        }) {
    environment.profile = &profile;
    environment.addressBook = book;
    environment.changed = &changed;
    // A coarse timer is enough, since the periods are whole seconds.
    timer.setTimerType(Qt::CoarseTimer);
    // Each timeout hands the live agents and this Impl, as host, to OnTimer.
    QObject::connect(&timer, &QTimer::timeout, &context, [this] { scheduler.OnTimer(agents, profile, *this); });
  }

  // StopAll joins every session before any member is destroyed.
  ~Impl() override { StopAll(); }

  // With no session left, no worker holds an earlier book.
  void DropOldBooks() {
    // For example, three books with no session running leave only the newest one.
    if (!sessions.empty() || books.size() < 2) return;
    books.erase(books.begin(), books.end() - 1);
  }

  // CheckScheduler::Timer
  void Set(uint32_t ms) override { timer.start(static_cast<int>(ms)); }
  void Kill() override { timer.stop(); }

  // CheckScheduler::Host
  bool IsOpen(AgentServer& agent) override { return sessions.count(&agent) != 0; }
  void SendQueue(AgentServer& agent) override {
    if (!sendingLogged) {
      sendingLogged = true;
      GLogWrite(agent.Mailbox()->name + ": sending queued messages is not available yet");
    }
  }
  // Refused once stopping. The session enters sessions before Start, so IsOpen holds at once and
  // an early end finds it; a failed start removes it again.
  bool StartSession(AgentServer& agent, int32_t action, int32_t arg1, int32_t arg2, int32_t count) override {
    if (stopping) return false;
    auto session = std::make_unique<MailDialogThread>(agent, environment, action, arg1, arg2, count);
    AgentServer* key = &agent;
    collector.Reset(key);
    // The listing is taken just before the session detaches and stored under the agent;
    // SessionEnded reads it for the report.
    session->SetBeforeDetach([this, key](AgentServer& a) { listings[key] = NewMessages(a); });
    // Told when the check ends in a session kept open as a window.
    session->SetCheckHandler([this, key](const MailDialogThread::Outcome& o) { CheckEndedOnWorker(key, o); });
    // The mailbox shows as checking before the worker starts, which also clears its last failure.
    SetChecking(key, true);
    // The end is told on the main thread, where the session is joined.
    session->SetEndHandler([this, key](MailDialogThread&) {
      QMetaObject::invokeMethod(&context, [this, key] { SessionEnded(key); }, Qt::QueuedConnection);
    });
    MailDialogThread* started = session.get();
    sessions[key] = std::move(session);
    if (started->Start()) return true;
    sessions.erase(key);
    return false;
  }

  // The new messages of a session, as `orbel check` lists them.
  static std::string NewMessages(AgentServer& agent) {
    std::string text;
    // Lists every message marked new and still unread, one line each.
    GMailboxIndex& index = agent.Index();
    for (int32_t i = 0; i < index.Count(); ++i) {
      // StateAt is read first for the marks; the full message comes from At only for the lines
      // kept.
      GInternetMessage* m = index.StateAt(i);
      if (m == nullptr || m->state.mark != GMailboxIndex::kMarkNew || m->state.read != 0) continue;
      m = index.At(i);  // its sender and subject are shown
      char position[16];
      // The 1-based position is right-aligned in five columns and followed by "N"; the third
      // message starts "    3 N ".
      std::snprintf(position, sizeof position, "%5d N ", i + 1);
      text += position + OneLine(GInternetMessage::ExtractDisplayName(m->from.TextAsSystem())) + "  " +
              OneLine(m->subject.TextAsSystem()) + "\n";
    }
    return text;
  }

  // A check that ended inside an open window: its listing is made here on
  // the worker, where the index may be read.
  void CheckEndedOnWorker(AgentServer* key, const MailDialogThread::Outcome& o) {
    // The listing is built only when the check attached. The shared pointer carries it into the
    // queued call.
    auto listing = std::make_shared<std::string>(o.attached ? NewMessages(*key) : std::string());
    QMetaObject::invokeMethod(
        &context, [this, key, o, listing] { CheckEnded(key, o, *listing); }, Qt::QueuedConnection);
  }

  void CheckEnded(AgentServer* key, const MailDialogThread::Outcome& o, const std::string& listing) {
    // Dropped after a stop, or when the agent has been retired in the meantime.
    if (stopping || !IsLive(key)) return;
    Report(key, o, listing);
  }

  // Runs on the main thread: queued by the worker's end handler, or called directly by StopAll and
  // EndSession. A second call for the same agent finds no session and returns.
  void SessionEnded(AgentServer* key) {
    auto it = sessions.find(key);
    if (it == sessions.end()) return;
    std::unique_ptr<MailDialogThread> session = std::move(it->second);
    sessions.erase(it);
    // Wait joins the worker before the session object is freed when this scope ends.
    session->Wait();
    DropOldBooks();
    if (windows.erase(key) != 0) {
      // A window closed: its checks were told as they ended.
      listings.erase(key);
      MailboxState& state = StateOf(key);
      state.open = false;
      state.checking = false;
      Changed(key);
    } else {
      // A plain check reports once, here, with the listing stored before detaching; no stored
      // listing gives an empty one.
      const std::string listing = listings[key];
      listings.erase(key);
      Report(key, session->Result(), listing);
    }
    auto pending = pendingWindows.find(key);
    // A stale agent is renewed only when no window waits to open on it. Otherwise the window's
    // session starts and the agent stays stale until that session ends.
    if (pending == pendingWindows.end() && stale.count(key) != 0 && !stopping && IsLive(key)) Renew(key);
    if (pending != pendingWindows.end() && !stopping) {
      PendingWindow request = std::move(pending->second);
      pendingWindows.erase(pending);
      // Tasks queued while the window waited go to the new session in order, and only if it
      // started.
      if (StartWindowSession(*key, std::move(request.afterWork))) {
        for (auto& task : request.tasks) sessions[key]->PostWindowTask(std::move(task));
      }
    }
    // News that came while this session checked: one more check now.
    if (recheck.erase(key) != 0 && !stopping && IsLive(key)) IdleNews(key);
  }

  // The server told an idle watcher of a change in the mailbox: it is
  // checked now, as when its countdown ends; never twice at once.
  void IdleNews(AgentServer* agent) {
    if (stopping || !IsLive(agent)) return;
    if (windows.count(agent) != 0) {
      int32_t count = CheckScheduler::kNoCount;
      // Only a rebuild choice from ChooseAction is kept; every other result becomes a plain check.
      const int32_t action =
          CheckScheduler::ChooseAction(*agent->Mailbox(), MailDialogThread::kActionCheck, count) ==
                  MailDialogThread::kActionRebuild
              ? MailDialogThread::kActionRebuild
              : MailDialogThread::kActionCheck;
      // A check the window session refuses leaves the state unchanged.
      if (sessions[agent]->PostCheck(action, count)) SetChecking(agent, true);
      return;
    }
    // A busy agent gets one more check when its session ends. Repeated news before then still
    // gives a single recheck, since recheck is a set.
    if (sessions.count(agent) != 0 || pendingWindows.count(agent) != 0) {
      recheck.insert(agent);
      return;
    }
    // Restarting the countdown keeps the timer from checking the same mailbox again soon after.
    agent->checkCountdown = agent->Mailbox()->checkInterval;
    CheckScheduler::OpenMailbox(*agent, MailDialogThread::kActionCheck, 0, 0, CheckScheduler::kNoCount, *this);
  }

  // One idle watcher for each active IMAP mailbox with an agent; none for
  // any other, nor once the engine stops.
  void SyncWatchers() {
    // The first pass stops each watcher that no longer qualifies, and every watcher while
    // stopping.
    for (auto it = watchers.begin(); it != watchers.end();) {
      AgentServer* agent = it->first;
      const bool keep = !stopping && IsLive(agent) && agent->Mailbox()->IsImap4() && agent->Mailbox()->active;
      if (keep) {
        ++it;
        continue;
      }
      it->second->Stop();
      it = watchers.erase(it);
    }
    if (stopping) return;
    for (AgentServer* agent : agents) {
      const ConfigMailbox& mailbox = *agent->Mailbox();
      if (!mailbox.IsImap4() || !mailbox.active || watchers.count(agent) != 0) continue;
      // Connection settings are read when the watcher is made. A later provider change goes
      // through Renew, whose Retire drops the old watcher and whose SyncWatchers makes a new one.
      const ConnectionOptions options = ConnectionOptionsFor(&app, mailbox.provider);
      auto watcher = std::make_unique<ImapIdleWatcher>(
          ImapIdleWatcher::SettingsFor(mailbox, options.tls, options.imapStartTls), [this, agent] {
            // The watcher's callback comes from another thread and is queued to the main thread.
            QMetaObject::invokeMethod(&context, [this, agent] { IdleNews(agent); }, Qt::QueuedConnection);
          });
      watcher->Start();
      watchers[agent] = std::move(watcher);
    }
  }

  // A check's end: the notice, the state shown, the waiting batches.
  void Report(AgentServer* key, const MailDialogThread::Outcome& o, const std::string& listing) {
    const ConfigMailbox& mailbox = *key->Mailbox();
    // The listener hears only of outcomes that ask to be announced, failures included if they do.
    if (o.announce && listener != nullptr) listener->OnNewMail(mailbox, NoticeKind(mailbox), o.newCount);
    SessionResult result;
    // Success needs an attached session and a result of 0. A failed check counts 0 new messages.
    result.ok = o.attached && o.result == 0;
    result.newCount = result.ok ? o.newCount : 0;
    // Taking the collected lines empties them, so the next check starts with none.
    result.text = GString(collector.Take(key).c_str());
    if (result.ok) {
      result.text += listing.c_str();
    } else {
      result.text += GString("orbel check: mailbox \"") + OneLine(mailbox.name).c_str() + "\": " +
                     OneLine(o.errorText.IsEmpty() ? "the check failed" : o.errorText.Buffer()).c_str() + "\n";
    }
    {
      MailboxState& state = StateOf(key);
      state.checking = false;
      // A stop is no failure of the mailbox.
      state.failed = !result.ok && !o.stopped;
      state.errorText = state.failed ? (o.errorText.IsEmpty() ? GString("the check failed") : o.errorText) : GString();
      Changed(key);
    }
    // The session-ended handler is told of every check's end, whether from a window or a plain
    // session.
    if (ended) ended(mailbox.name, result.ok, result.newCount);
    // Every batch waiting on this agent gets the same result. A batch that empties is removed
    // before Finish runs, and b is not advanced after a removal.
    for (size_t b = 0; b < batches.size();) {
      Batch& batch = *batches[b];
      if (batch.waiting.erase(key) != 0) batch.results[key] = result;
      if (batch.waiting.empty()) {
        std::shared_ptr<Batch> finished = batches[b];
        batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(b));
        Finish(*finished);
      } else {
        ++b;
      }
    }
  }

  // Status 1 when there was any early error, any failed result, or any agent without a result;
  // else 3 when some mailbox had new messages; else 0. Two mailboxes that both succeed, one with 2
  // new, give 3.
  static void Finish(Batch& batch) {
    GString report = batch.early;
    bool failed = batch.failed;
    bool anyNew = false;
    for (AgentServer* agent : batch.agents) {
      auto it = batch.results.find(agent);
      if (it == batch.results.end()) {
        failed = true;
        continue;
      }
      // Each mailbox's text follows the early error lines, in the order the agents were chosen.
      report += it->second.text;
      if (!it->second.ok) failed = true;
      if (it->second.newCount > 0) anyNew = true;
    }
    if (batch.done) batch.done(failed ? 1 : (anyNew ? 3 : 0), report);
  }

  void CheckNow(const std::vector<GString>& names, std::function<void(int, const GString&)> done) {
    auto batch = std::make_shared<Batch>();
    batch->done = std::move(done);
    std::vector<AgentServer*> chosen;
    // No names means every active mailbox marked for manual checking.
    if (names.empty()) {
      for (AgentServer* agent : agents) {
        const ConfigMailbox& mb = *agent->Mailbox();
        if (mb.active && mb.manualCheck) chosen.push_back(agent);
      }
    }
    for (const GString& name : names) {
      AgentServer* found = nullptr;
      // When several agents match case-insensitively, the last one wins.
      for (AgentServer* agent : agents) {
        if (agent->Mailbox()->name.EqualsNoCase(name)) found = agent;
      }
      if (found == nullptr) {
        // A name without an agent is reported one of two ways: not in the profile at all, or of a
        // kind that has no agent.
        const ConfigMailbox* mb = profile.FindMailbox(name);
        batch->early += GString("orbel check: mailbox \"") + OneLine(name).c_str() + "\": " +
                        (mb == nullptr ? "no such mailbox" : "mailboxes of this kind cannot be checked yet") + "\n";
        batch->failed = true;
        continue;
      }
      chosen.push_back(found);
    }
    for (AgentServer* agent : chosen) {
      // A mailbox named twice is checked once after the first is waiting.
      if (batch->waiting.count(agent) != 0) continue;
      batch->agents.push_back(agent);
      // A check already running counts: its end ends this one too. An open
      // window checks in its own session.
      if (windows.count(agent) != 0) {
        int32_t count = CheckScheduler::kNoCount;
        const int32_t action = CheckScheduler::ChooseAction(*agent->Mailbox(), MailDialogThread::kActionCheck, count) ==
                                       MailDialogThread::kActionRebuild
                                   ? MailDialogThread::kActionRebuild
                                   : MailDialogThread::kActionCheck;
        collector.Reset(agent);
        // The window's collected lines are reset first, so the report holds this check only.
        if (!sessions[agent]->PostCheck(action, count)) {
          batch->failed = true;
          continue;
        }
        SetChecking(agent, true);
      } else if (!IsOpen(*agent)) {
        int32_t count = CheckScheduler::kNoCount;
        const int32_t action = CheckScheduler::ChooseAction(*agent->Mailbox(), MailDialogThread::kActionCheck, count) ==
                                       MailDialogThread::kActionRebuild
                                   ? MailDialogThread::kActionRebuild
                                   : MailDialogThread::kActionCheck;
        // A mailbox whose non-window session is already running starts nothing: the batch waits
        // for that session's Report.
        if (!StartSession(*agent, action, 0, 0, count)) {
          batch->failed = true;
          continue;
        }
      }
      batch->waiting.insert(agent);
    }
    if (batch->waiting.empty()) {
      // Told from the event loop, as when there were checks to wait for.
      QMetaObject::invokeMethod(&context, [batch] { Finish(*batch); }, Qt::QueuedConnection);
      return;
    }
    // The batch stays in batches until the last waiting agent reports.
    batches.push_back(batch);
  }

  void StopAll() {
    // Set first, so StartSession, StartWindowSession, Renew and IdleNews refuse new work from here
    // on.
    stopping = true;
    // Every watcher ends at once (its connection dropped).
    SyncWatchers();
    recheck.clear();
    pendingWindows.clear();
    scheduler.StopTimer();
    timer.stop();
    // Each session is asked to stop its work.
    for (auto& [agent, session] : sessions) session->Stop();
    // Windows stay open after a stop until they are closed.
    for (AgentServer* window : windows) sessions[window]->Close();
    // Each worker ends its session itself: it detaches (indexes saved).
    std::vector<AgentServer*> keys;
    // The keys are copied because SessionEnded erases from sessions.
    for (auto& [agent, session] : sessions) keys.push_back(agent);
    for (AgentServer* key : keys) SessionEnded(key);
    // Batches still waiting finish now, and their agents without a result count as failed.
    for (auto& batch : batches) Finish(*batch);
    batches.clear();
  }

  // The window is marked open before Start so listeners see it; a failed Start undoes the session
  // entry, the window mark and the shown state.
  bool StartWindowSession(AgentServer& agent, std::function<void(AgentServer&)> afterWork) {
    if (stopping) return false;
    AgentServer* key = &agent;
    auto session = std::make_unique<MailDialogThread>(agent, environment, MailDialogThread::kActionShow);
    session->SetAfterWork(std::move(afterWork));
    session->SetCheckHandler([this, key](const MailDialogThread::Outcome& o) { CheckEndedOnWorker(key, o); });
    session->SetEndHandler([this, key](MailDialogThread&) {
      QMetaObject::invokeMethod(&context, [this, key] { SessionEnded(key); }, Qt::QueuedConnection);
    });
    MailDialogThread* started = session.get();
    sessions[key] = std::move(session);
    windows.insert(key);
    StateOf(key).open = true;
    Changed(key);
    if (started->Start(true)) return true;
    sessions.erase(key);
    windows.erase(key);
    StateOf(key).open = false;
    Changed(key);
    return false;
  }

  // Retired agents are no longer in agents, so queued calls for them are dropped.
  bool IsLive(AgentServer* agent) const { return std::find(agents.begin(), agents.end(), agent) != agents.end(); }

  // A new agent for mailbox, attached to the relays; null for a kind the
  // checker does not know.
  AgentServer* MakeAgent(ConfigMailbox& mailbox) {
    // A null result means the kind has no agent; nothing is attached or recorded then.
    std::unique_ptr<AgentServer> agent = MailDialogThread::CreateAgent(&app, mailbox, configFolder);
    if (agent == nullptr) return nullptr;
    // Both observers are attached, so status lines reach the CheckNow report and the window relay.
    agent->GObserved::Attach(&collector, nullptr, 0);
    agent->GObserved::Attach(&relay, nullptr, 0);
    // The interval recorded here lets ConfigurationChanged notice a later change.
    intervals[agent.get()] = mailbox.checkInterval;
    owned.push_back(std::move(agent));
    return owned.back().get();
  }

  // Takes agent out of use. It is kept (not freed) until the engine goes:
  // calls queued for it before now may still arrive and must find it.
  void Retire(AgentServer* agent) {
    auto watched = watchers.find(agent);
    if (watched != watchers.end()) {
      watched->second->Stop();
      watchers.erase(watched);
    }
    recheck.erase(agent);
    // Detaching stops further notices. Relayed calls already queued still arrive and are dropped
    // by IsLive.
    agent->GObserved::Detach(&collector);
    agent->GObserved::Detach(&relay);
    stale.erase(agent);
    agents.erase(std::remove(agents.begin(), agents.end(), agent), agents.end());
    intervals.erase(agent);
    // The pointer moves to retired, leaving a null in owned that the erase below removes.
    for (auto& o : owned) {
      if (o.get() == agent) {
        retired.push_back(std::move(o));
        break;
      }
    }
    owned.erase(std::remove(owned.begin(), owned.end(), nullptr), owned.end());
  }

  // An agent takes its connection values when it is made: one whose
  // mailbox or provider changed is made again, at once when it is idle,
  // else when its session ends.
  void Renew(AgentServer* agent) {
    // A busy agent is only marked stale; SessionEnded calls Renew again once its session ends.
    if (sessions.count(agent) != 0 || pendingWindows.count(agent) != 0) {
      stale.insert(agent);
      return;
    }
    stale.erase(agent);
    auto at = std::find(agents.begin(), agents.end(), agent);
    if (at == agents.end()) return;
    const std::ptrdiff_t index = at - agents.begin();
    // The fresh agent is made before the old one is retired, so on failure the old one stays in
    // use.
    AgentServer* fresh = MakeAgent(*agent->Mailbox());
    if (fresh == nullptr) return;
    // The fresh agent keeps the old countdown and interval record and takes the old one's place in
    // agents, so the check order is unchanged.
    fresh->checkCountdown = agent->checkCountdown;
    const int32_t interval = intervals[agent];
    Retire(agent);
    intervals[fresh] = interval;
    agents.insert(agents.begin() + index, fresh);
    // The fresh agent gets its own idle watcher, made with the current connection values.
    SyncWatchers();
  }

  // Ends agent's session (a window too when window) and waits for it.
  void EndSession(AgentServer* agent, bool window) {
    auto it = sessions.find(agent);
    if (it == sessions.end()) return;
    // Without window, an open window is left running.
    if (windows.count(agent) != 0 && !window) return;
    it->second->Stop();
    if (windows.count(agent) != 0) it->second->Close();
    // SessionEnded joins the worker here and reports its result. The end the worker queues later
    // finds no session and returns.
    SessionEnded(agent);
  }

  AgentServer* FindAgent(const GString& name) const {
    for (AgentServer* agent : agents) {
      // The first case-insensitive match wins.
      if (agent->Mailbox()->name.EqualsNoCase(name)) return agent;
    }
    return nullptr;
  }

  MailboxState& StateOf(AgentServer* agent) {
    // The state record is made on demand and keyed by the exact name bytes; MailboxStateOf
    // searches the records case-insensitively.
    MailboxState& state = states[agent->Mailbox()->name.Buffer()];
    state.name = agent->Mailbox()->name;
    state.checkable = true;
    return state;
  }

  void SetChecking(AgentServer* agent, bool on) {
    MailboxState& state = StateOf(agent);
    // No change means no notice. Turning checking on clears the last failure and its text.
    if (state.checking == on) return;
    state.checking = on;
    if (on) {
      state.failed = false;
      state.errorText = "";
    }
    Changed(agent);
  }

  void Changed(AgentServer* agent) {
    if (windowListener != nullptr) windowListener->OnMailboxChanged(agent->Mailbox()->name);
  }

  // On the main thread: what the relay kept for agent.
  void Relayed(AgentServer* agent) {
    // Take runs before the liveness test, so the flags are cleared even for a retired agent.
    const WindowRelay::Latest latest = relay.Take(agent);
    // A released agent's record may be gone.
    if (!IsLive(agent)) return;
    MailboxState& state = StateOf(agent);
    if (latest.countsChanged) {
      state.total = latest.total;
      state.unread = latest.unread;
      Changed(agent);
    }
    if (latest.statusChanged) {
      state.status = latest.status;
      state.progress = latest.progress;
      // The status goes to the window listener directly; the counts go through Changed.
      if (windowListener != nullptr) windowListener->OnMailboxStatus(state.name, latest.status, latest.progress);
    }
  }

  GWinApp& app;
  ConfigProfile& profile;
  GString configFolder;
  NewMailListener* listener;
  // Shared with the sessions through environment.changed; FiltersChanged reads it.
  std::atomic<bool> changed{false};
  // Each session copies the environment when it is made, so later changes reach only new sessions.
  FilterEnvironment environment;
  // The books read again after a save: the latest is the one new sessions
  // get; earlier ones stay while a session that copied them may run.
  std::vector<std::unique_ptr<GContactList>> books;
  // Queued calls from the workers land here, on the main thread; it goes
  // before the sessions, so none lands on a destroyed engine.
  QObject context;
  QTimer timer;
  CheckScheduler scheduler;
  StatusCollector collector;
  // owned holds the agents in use and retired those taken out of use; agents is their order for
  // checks, watchers and name lookups.
  std::vector<std::unique_ptr<AgentServer>> owned;
  std::vector<std::unique_ptr<AgentServer>> retired;
  std::vector<AgentServer*> agents;
  // The interval each agent's countdown was started from.
  std::map<AgentServer*, int32_t> intervals;
  // Agents to be made again once their session ends.
  std::set<AgentServer*> stale;
  // At most one session per agent, kept until SessionEnded joins it.
  std::map<AgentServer*, std::unique_ptr<MailDialogThread>> sessions;
  // Listings stored just before a plain session detaches, read by SessionEnded.
  std::map<AgentServer*, std::string> listings;
  std::vector<std::shared_ptr<Batch>> batches;
  // Agents whose session is kept open as a window; its checks report as they end.
  std::set<AgentServer*> windows;
  std::map<AgentServer*, PendingWindow> pendingWindows;
  // Sessions opened only to run a transfer: closed when it ends.
  std::set<AgentServer*> transferSessions;
  // Mailboxes whose idle watcher told of news while a session ran.
  std::set<AgentServer*> recheck;
  // After context: they go first, so no news lands on a destroyed engine.
  std::map<AgentServer*, std::unique_ptr<ImapIdleWatcher>> watchers;
  // The shown state of each mailbox, kept even for mailboxes without an agent.
  std::map<std::string, MailboxState> states;
  WindowListener* windowListener = nullptr;
  WindowRelay relay;
  std::function<void(const GString&, bool, int32_t)> ended;
  bool started = false;
  // Whether the timer should run; SetAutomatic keeps it false unless started and not stopping.
  bool automatic = false;
  bool stopping = false;
  bool sendingLogged = false;
};

CheckingEngine::CheckingEngine(GWinApp& app, ConfigProfile& profile, const GString& configFolder,
                               NewMailListener* listener, const GContactList* addressBook)
    : impl_(std::make_unique<Impl>(app, profile, configFolder, listener, addressBook)) {}

CheckingEngine::~CheckingEngine() = default;

bool CheckingEngine::ReloadAddressBook(GString& error) {
  Impl& d = *impl_;
  auto book = std::make_unique<GContactList>();
  // The book is read from the file "Orbel.dir" in the configuration folder.
  const GString path = d.configFolder + "Orbel.dir";
  if (!book->Load(path.Buffer())) {
    error = book->LastError();
    return false;
  }
  // Sessions copy the environment when they are made (on this thread), so
  // the pointer changes under no worker.
  d.environment.addressBook = book.get();
  d.books.push_back(std::move(book));
  d.DropOldBooks();
  return true;
}

const GContactList* CheckingEngine::AddressBook() const { return impl_->environment.addressBook; }

bool CheckingEngine::Start(GString& error) {
  Impl& d = *impl_;
  // Queued calls and the QTimer need a Qt application object.
  if (QCoreApplication::instance() == nullptr) {
    error = "the checker needs the application's event loop";
    return false;
  }
  // A second Start does nothing.
  if (d.started) return true;
  for (int32_t i = 0; i < d.profile.mailboxes.Count(); ++i) {
    ConfigMailbox& mailbox = *d.profile.mailboxes[i];
    AgentServer* agent = d.MakeAgent(mailbox);
    if (agent == nullptr) {
      GLogWrite(mailbox.name + ": mailboxes of kind \"" + mailbox.kind + "\" are not checked yet");
      continue;
    }
    d.agents.push_back(agent);
  }
  // Every mailbox in the profile gets a state, checkable only when an agent was made for it.
  for (int32_t i = 0; i < d.profile.mailboxes.Count(); ++i) {
    const ConfigMailbox& mailbox = *d.profile.mailboxes[i];
    MailboxState& state = d.states[mailbox.name.Buffer()];
    state.name = mailbox.name;
    state.total = mailbox.numTotalMessages;
    state.unread = mailbox.numNewMessages;
    state.checkable = d.FindAgent(mailbox.name) != nullptr;
  }
  d.started = true;
  d.stopping = false;
  // ComputeTick leaves the timer off; SetAutomatic then starts it.
  d.scheduler.ComputeTick(d.profile);
  SetAutomatic(true);
  d.SyncWatchers();
  return true;
}

void CheckingEngine::SetAutomatic(bool on) {
  Impl& d = *impl_;
  // Turning on restarts the current period from 0.
  d.automatic = on && d.started && !d.stopping;
  if (d.automatic) {
    d.scheduler.StartTimer();
  } else {
    d.scheduler.StopTimer();
  }
}

void CheckingEngine::CheckNow(const std::vector<GString>& names,
                              std::function<void(int status, const GString& report)> done) {
  Impl& d = *impl_;
  // When the checker is not running, done is called at once with status 1.
  if (!d.started || d.stopping) {
    if (done) done(1, GString("orbel check: the checker is not running\n"));
    return;
  }
  d.CheckNow(names, std::move(done));
}

void CheckingEngine::Stop() { impl_->StopAll(); }

bool CheckingEngine::FiltersChanged() const { return impl_->changed.load(); }

void CheckingEngine::SetSessionEndedHandler(std::function<void(const GString&, bool, int32_t)> handler) {
  impl_->ended = std::move(handler);
}

int32_t CheckingEngine::OpenSessions() const { return static_cast<int32_t>(impl_->sessions.size()); }

void CheckingEngine::SetWindowListener(WindowListener* listener) { impl_->windowListener = listener; }

bool CheckingEngine::IsAutomatic() const { return impl_->automatic; }

// The states follow the profile's mailbox order; a mailbox without a state record is left out.
std::vector<CheckingEngine::MailboxState> CheckingEngine::MailboxStates() const {
  std::vector<MailboxState> result;
  for (int32_t i = 0; i < impl_->profile.mailboxes.Count(); ++i) {
    MailboxState state;
    if (MailboxStateOf(impl_->profile.mailboxes[i]->name, state)) result.push_back(state);
  }
  return result;
}

bool CheckingEngine::MailboxStateOf(const GString& name, MailboxState& state) const {
  for (const auto& [key, value] : impl_->states) {
    if (value.name.EqualsNoCase(name)) {
      state = value;
      return true;
    }
  }
  return false;
}

void CheckingEngine::TransferMessages(const GString& from, std::vector<GString> ids, const GString& to, bool move,
                                     std::function<void(uint32_t code, const GString& error)> done) {
  Impl& d = *impl_;
  // done is shared, so the worker task and every early return call the same function at most once
  // each.
  auto told = std::make_shared<std::function<void(uint32_t, const GString&)>>(std::move(done));
  auto finish = [told](uint32_t code, const GString& text) {
    if (*told) (*told)(code, text);
  };
  // Errors found here are told at once, on the caller's thread.
  if (!d.started || d.stopping) return finish(1, GString("the checker is not running"));
  AgentServer* source = d.FindAgent(from);
  AgentServer* target = d.FindAgent(to);
  if (source == nullptr || target == nullptr) {
    const GString& name = source == nullptr ? from : to;
    return finish(1, d.profile.FindMailbox(name) == nullptr ? GString("no such mailbox: ") + name
                                                             : GString("mailboxes of this kind cannot be opened yet: ") + name);
  }
  // Runs on the source's worker, which holds the source attached; the
  // target is attached beside it for the time of the transfer.
  MailDialogThread::WindowTask work = [&d, source, target, ids = std::move(ids), move, finish](AgentServer& agent,
                                                                                              GTask* task) {
    // A failed attach of the target reports the target's error and skips the transfer.
    uint32_t code = target->Attach(task, false, 0, 0);
    GString text;
    if (code != 0) {
      text = target->LastError();
    } else {
      TransferResult result;
      code = ::TransferMessages(task, agent, ids, *target, move, result);
      text = result.error;
      // A failed detach turns a successful transfer into code 1 with the target's error; an
      // earlier transfer error is kept.
      if (target->Detach(task, false, false) != 0 && code == 0) {
        code = 1;
        text = target->LastError();
      }
    }
    finish(code, text);
    // A session opened only for this transfer ends with it.
    QMetaObject::invokeMethod(
        &d.context,
        [&d, source] {
          // Only a session opened for a transfer, and still a window, is closed; OpenWindow
          // removes the mark when a window is asked for.
          if (d.transferSessions.erase(source) != 0 && d.windows.count(source) != 0) d.sessions[source]->Close();
        },
        Qt::QueuedConnection);
  };
  if (d.windows.count(source) != 0) {
    // A window that refuses the task is reported as closing.
    if (!d.sessions[source]->PostWindowTask(std::move(work))) finish(1, GString("the mailbox is closing"));
    return;
  }
  auto pending = d.pendingWindows.find(source);
  if (pending != d.pendingWindows.end() || d.sessions.count(source) != 0) {
    // A check runs on it: the transfer follows once it has ended.
    if (pending == d.pendingWindows.end()) d.transferSessions.insert(source);
    // A session already running is waited for: its task waits beside any pending window's tasks
    // and is posted when the window session starts.
    d.pendingWindows[source].tasks.push_back(std::move(work));
    return;
  }
  if (!d.StartWindowSession(*source, nullptr)) return finish(1, GString("the mailbox cannot be opened"));
  // Marked as opened for the transfer, so it closes once the transfer has ended.
  d.transferSessions.insert(source);
  d.sessions[source]->PostWindowTask(std::move(work));
}

void CheckingEngine::Interrupt(const GString& name) {
  Impl& d = *impl_;
  for (auto& [agent, session] : d.sessions) {
    // An empty name stops every session. Windows are stopped but not closed.
    if (name.IsEmpty() || agent->Mailbox()->name.EqualsNoCase(name)) session->Stop();
  }
}

bool CheckingEngine::OpenWindow(const GString& name, std::function<void(AgentServer&)> afterWork, GString& error) {
  Impl& d = *impl_;
  if (!d.started || d.stopping) {
    error = "the checker is not running";
    return false;
  }
  AgentServer* agent = d.FindAgent(name);
  if (agent == nullptr) {
    error = d.profile.FindMailbox(name) == nullptr ? "no such mailbox" : "mailboxes of this kind cannot be opened yet";
    return false;
  }
  // A window asked for keeps a session a transfer opened.
  d.transferSessions.erase(agent);
  // A window already open, or waiting to open, counts as success, and afterWork is not replaced.
  if (d.windows.count(agent) != 0 || d.pendingWindows.count(agent) != 0) return true;
  auto running = d.sessions.find(agent);
  if (running != d.sessions.end()) {
    // Keep turns a running check session into a window.
    if (running->second->Keep()) {
      running->second->SetAfterWork(afterWork);
      // The snapshot of what the check has listed so far.
      running->second->PostWindowTask([](AgentServer&, GTask*) {});
      // Marked as a window, this session's end closes the window rather than being reported as a
      // check.
      d.windows.insert(agent);
      d.StateOf(agent).open = true;
      d.Changed(agent);
      return true;
    }
    // It is ending: the window opens once it has detached.
    d.pendingWindows[agent].afterWork = std::move(afterWork);
    // The request is kept in pendingWindows and opened by SessionEnded.
    return true;
  }
  if (!d.StartWindowSession(*agent, std::move(afterWork))) {
    // The failure text comes from the agent's translations.
    error = agent->Translate(MailDialogThread::kTextWindowNotOpened);
    return false;
  }
  return true;
}

bool CheckingEngine::PostToWindow(const GString& name, MailDialogThread::WindowTask task) {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(name);
  if (agent == nullptr) return false;
  auto pending = d.pendingWindows.find(agent);
  // Tasks for a window still waiting to open are queued and posted once its session starts.
  if (pending != d.pendingWindows.end()) {
    pending->second.tasks.push_back(std::move(task));
    return true;
  }
  if (d.windows.count(agent) == 0) return false;
  // False when the window session refuses the task.
  return d.sessions[agent]->PostWindowTask(std::move(task));
}

bool CheckingEngine::PostCommandToWindow(const GString& name, uint32_t code, std::vector<GString> ids) {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(name);
  if (agent == nullptr) return false;
  // A window still waiting for its session takes tasks only.
  if (d.windows.count(agent) == 0) return false;
  // False when the window session refuses the command.
  return d.sessions[agent]->PostWindowCommand(code, std::move(ids));
}

void CheckingEngine::CloseWindow(const GString& name) {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(name);
  if (agent == nullptr) return;
  // A pending request is dropped, so no window opens when the running session ends.
  d.pendingWindows.erase(agent);
  if (d.windows.count(agent) == 0) return;
  // Close only asks; the agent leaves windows when SessionEnded runs for it.
  d.sessions[agent]->Close();
}

bool CheckingEngine::IsWindowOpen(const GString& name) const {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(name);
  return agent != nullptr && (d.windows.count(agent) != 0 || d.pendingWindows.count(agent) != 0);
}

void CheckingEngine::EndChecks(const GString& mailboxName) {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(mailboxName);
  // Open windows are left running.
  if (agent != nullptr) d.EndSession(agent, false);
}

void CheckingEngine::EndProviderChecks(const GString& providerName) {
  Impl& d = *impl_;
  // The list is copied because SessionEnded may call Renew, which replaces entries in agents.
  const std::vector<AgentServer*> agents = d.agents;
  for (AgentServer* agent : agents) {
    const ConfigProvider* provider = agent->Mailbox()->provider;
    if (provider != nullptr && provider->HasName(providerName)) d.EndSession(agent, false);
  }
}

void CheckingEngine::ReleaseMailbox(const GString& name) {
  Impl& d = *impl_;
  AgentServer* agent = d.FindAgent(name);
  if (agent == nullptr) return;
  // The pending window is dropped first, so SessionEnded does not open it.
  d.pendingWindows.erase(agent);
  d.EndSession(agent, true);
  // Every state record whose name matches case-insensitively is removed.
  for (auto it = d.states.begin(); it != d.states.end();) {
    it = it->second.name.EqualsNoCase(name) ? d.states.erase(it) : std::next(it);
  }
  d.Retire(agent);
  // The tick is computed again without the released mailbox.
  d.scheduler.ComputeTick(d.profile);
  if (d.automatic) d.scheduler.StartTimer();
}

void CheckingEngine::ConfigurationChanged() {
  Impl& d = *impl_;
  if (!d.started || d.stopping) return;
  bool recompute = false;
  // An agent whose record went without ReleaseMailbox cannot be read any
  // more: it is only taken out of use.
  const std::vector<AgentServer*> agents = d.agents;
  for (AgentServer* agent : agents) {
    // An agent whose mailbox left the profile while its session runs is kept for now.
    if (d.profile.mailboxes.IndexOf(agent->Mailbox()) < 0 && d.sessions.count(agent) == 0) {
      d.Retire(agent);
      recompute = true;
    }
  }
  for (int32_t i = 0; i < d.profile.mailboxes.Count(); ++i) {
    ConfigMailbox& mailbox = *d.profile.mailboxes[i];
    AgentServer* agent = nullptr;
    // Agents are matched to mailboxes by record address, not by name.
    for (AgentServer* a : d.agents) {
      if (a->Mailbox() == &mailbox) agent = a;
    }
    // A mailbox without an agent gets one if its kind allows, and its state is refreshed from the
    // record either way.
    if (agent == nullptr) {
      agent = d.MakeAgent(mailbox);
      if (agent != nullptr) {
        d.agents.push_back(agent);
        recompute = true;
      }
      MailboxState& state = d.states[mailbox.name.Buffer()];
      state.name = mailbox.name;
      state.total = mailbox.numTotalMessages;
      state.unread = mailbox.numNewMessages;
      state.checkable = agent != nullptr;
      continue;
    }
    auto seen = d.intervals.find(agent);
    // A new or changed interval restarts the countdown from the full interval and forces a new
    // tick.
    if (seen == d.intervals.end() || seen->second != mailbox.checkInterval) {
      d.intervals[agent] = mailbox.checkInterval;
      agent->checkCountdown = mailbox.checkInterval;
      recompute = true;
    }
  }
  // States of mailboxes without an agent that are gone.
  for (auto it = d.states.begin(); it != d.states.end();) {
    it = d.profile.FindMailbox(it->second.name) == nullptr ? d.states.erase(it) : std::next(it);
  }
  // Watchers follow every change, even when the tick stays the same.
  d.SyncWatchers();
  // The timer is left running when no interval changed and no agent came or went.
  if (!recompute) return;
  d.scheduler.ComputeTick(d.profile);
  if (d.automatic) d.scheduler.StartTimer();
}

void CheckingEngine::ProviderChanged(const GString& providerName) {
  Impl& d = *impl_;
  if (!d.started || d.stopping) return;
  // The list is copied because Renew changes agents.
  const std::vector<AgentServer*> agents = d.agents;
  for (AgentServer* agent : agents) {
    const ConfigProvider* provider = agent->Mailbox()->provider;
    if (provider != nullptr && provider->HasName(providerName)) d.Renew(agent);
  }
}

void CheckingEngine::MailboxChanged(const GString& name) {
  Impl& d = *impl_;
  if (!d.started || d.stopping) return;
  AgentServer* agent = d.FindAgent(name);
  if (agent != nullptr) d.Renew(agent);
}

bool CheckingEngine::IsIdling(const GString& name) const {
  AgentServer* agent = impl_->FindAgent(name);
  if (agent == nullptr) return false;
  auto it = impl_->watchers.find(agent);
  // True only while the watcher reports the idling state.
  return it != impl_->watchers.end() && it->second->CurrentState() == ImapIdleWatcher::State::kIdling;
}

int32_t CheckingEngine::Tick() const { return impl_->scheduler.Tick(); }

bool CheckingEngine::TimerOn() const { return impl_->scheduler.TimerOn(); }

int32_t CheckingEngine::CountdownOf(const GString& name) const {
  AgentServer* agent = impl_->FindAgent(name);
  // An unknown name gives -1.
  return agent != nullptr ? agent->checkCountdown : -1;
}
