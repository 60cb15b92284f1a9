#include "app/CheckingEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "agents/AgentServer.h"
#include "agents/FilterPass.h"
#include "agents/MailDialogThread.h"
#include "agents/NewMailListener.h"
#include "app/CheckScheduler.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GLogSink.h"
#include "foundation/GObserver.h"
#include "foundation/GWinApp.h"
#include "message/GInternetMessage.h"

namespace {

// Text from a server or a message, one line, without control characters.
std::string OneLine(const char* text) {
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
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    if (event != AgentServer::kNotifyStatus || data == nullptr) return false;
    const auto* notice = static_cast<const AgentServer::StatusNotice*>(data);
    if (notice->text[0] == '\0' || notice->agent->Mailbox() == nullptr) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    std::string& text = lines_[notice->agent];
    // A long check keeps only the latest lines.
    if (text.size() > kMaxBytes) text.erase(0, text.size() / 2);
    text += OneLine(notice->agent->Mailbox()->name) + ": " + OneLine(notice->text) + "\n";
    return false;
  }
  void Reset(AgentServer* agent) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_[agent].clear();
  }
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

int32_t NoticeKind(const ConfigMailbox& mailbox) {
  if (mailbox.IsNntp()) return ConfigProfile::kNoticeNewsgroups;
  if (mailbox.IsRss()) return ConfigProfile::kNoticeRss;
  return ConfigProfile::kNoticeMailboxes;
}

}  // namespace

struct CheckingEngine::Impl : CheckScheduler::Timer, CheckScheduler::Host {
  struct SessionResult {
    bool ok = false;
    int32_t newCount = 0;
    GString text;
  };
  struct Batch {
    std::vector<AgentServer*> agents;
    std::set<AgentServer*> waiting;
    std::map<AgentServer*, SessionResult> results;
    GString early;  // names that could not be checked
    bool failed = false;
    std::function<void(int, const GString&)> done;
  };

  Impl(GWinApp& a, ConfigProfile& p, const GString& folder, NewMailListener* l, const GContactList* book)
      : app(a), profile(p), configFolder(folder), listener(l), scheduler(*this) {
    environment.profile = &profile;
    environment.addressBook = book;
    environment.changed = &changed;
    timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer, &QTimer::timeout, &context, [this] { scheduler.OnTimer(agents, profile, *this); });
  }

  ~Impl() override { StopAll(); }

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
  bool StartSession(AgentServer& agent, int32_t action, int32_t arg1, int32_t arg2, int32_t count) override {
    if (stopping) return false;
    auto session = std::make_unique<MailDialogThread>(agent, environment, action, arg1, arg2, count);
    AgentServer* key = &agent;
    collector.Reset(key);
    session->SetBeforeDetach([this, key](AgentServer& a) { listings[key] = NewMessages(a); });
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
    GMailboxIndex& index = agent.Index();
    for (int32_t i = 0; i < index.Count(); ++i) {
      GInternetMessage* m = index.At(i);
      if (m == nullptr || m->state.mark != GMailboxIndex::kMarkNew || m->state.read != 0) continue;
      char position[16];
      std::snprintf(position, sizeof position, "%5d N ", i + 1);
      text += position + OneLine(GInternetMessage::ExtractDisplayName(m->from.TextAsSystem())) + "  " +
              OneLine(m->subject.TextAsSystem()) + "\n";
    }
    return text;
  }

  void SessionEnded(AgentServer* key) {
    auto it = sessions.find(key);
    if (it == sessions.end()) return;
    std::unique_ptr<MailDialogThread> session = std::move(it->second);
    sessions.erase(it);
    session->Wait();
    const MailDialogThread::Outcome& o = session->Result();
    const ConfigMailbox& mailbox = *key->Mailbox();
    if (o.announce && listener != nullptr) listener->OnNewMail(mailbox, NoticeKind(mailbox), o.newCount);
    SessionResult result;
    result.ok = o.attached && o.result == 0;
    result.newCount = result.ok ? o.newCount : 0;
    result.text = GString(collector.Take(key).c_str());
    if (result.ok) {
      result.text += listings[key].c_str();
    } else {
      result.text += GString("orbel check: mailbox \"") + OneLine(mailbox.name).c_str() + "\": " +
                     OneLine(o.errorText.IsEmpty() ? "the check failed" : o.errorText.Buffer()).c_str() + "\n";
    }
    listings.erase(key);
    if (ended) ended(mailbox.name, result.ok, result.newCount);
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
    if (names.empty()) {
      for (AgentServer* agent : agents) {
        const ConfigMailbox& mb = *agent->Mailbox();
        if (mb.active && mb.manualCheck) chosen.push_back(agent);
      }
    }
    for (const GString& name : names) {
      AgentServer* found = nullptr;
      for (AgentServer* agent : agents) {
        if (agent->Mailbox()->name.EqualsNoCase(name)) found = agent;
      }
      if (found == nullptr) {
        const ConfigMailbox* mb = profile.FindMailbox(name);
        batch->early += GString("orbel check: mailbox \"") + OneLine(name).c_str() + "\": " +
                        (mb == nullptr ? "no such mailbox" : "mailboxes of this kind cannot be checked yet") + "\n";
        batch->failed = true;
        continue;
      }
      chosen.push_back(found);
    }
    for (AgentServer* agent : chosen) {
      if (batch->waiting.count(agent) != 0) continue;
      batch->agents.push_back(agent);
      // A check already running counts: its end ends this one too.
      if (!IsOpen(*agent)) {
        int32_t count = CheckScheduler::kNoCount;
        const int32_t action = CheckScheduler::ChooseAction(*agent->Mailbox(), MailDialogThread::kActionCheck, count) ==
                                       MailDialogThread::kActionRebuild
                                   ? MailDialogThread::kActionRebuild
                                   : MailDialogThread::kActionCheck;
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
    batches.push_back(batch);
  }

  void StopAll() {
    stopping = true;
    scheduler.StopTimer();
    timer.stop();
    for (auto& [agent, session] : sessions) session->Stop();
    // Each worker ends its session itself: it detaches (indexes saved).
    std::vector<AgentServer*> keys;
    for (auto& [agent, session] : sessions) keys.push_back(agent);
    for (AgentServer* key : keys) SessionEnded(key);
    for (auto& batch : batches) Finish(*batch);
    batches.clear();
  }

  GWinApp& app;
  ConfigProfile& profile;
  GString configFolder;
  NewMailListener* listener;
  std::atomic<bool> changed{false};
  FilterEnvironment environment;
  // Queued calls from the workers land here, on the main thread; it goes
  // before the sessions, so none lands on a destroyed engine.
  QObject context;
  QTimer timer;
  CheckScheduler scheduler;
  StatusCollector collector;
  std::vector<std::unique_ptr<AgentServer>> owned;
  std::vector<AgentServer*> agents;
  std::map<AgentServer*, std::unique_ptr<MailDialogThread>> sessions;
  std::map<AgentServer*, std::string> listings;
  std::vector<std::shared_ptr<Batch>> batches;
  std::function<void(const GString&, bool, int32_t)> ended;
  bool started = false;
  bool automatic = false;
  bool stopping = false;
  bool sendingLogged = false;
};

CheckingEngine::CheckingEngine(GWinApp& app, ConfigProfile& profile, const GString& configFolder,
                               NewMailListener* listener, const GContactList* addressBook)
    : impl_(std::make_unique<Impl>(app, profile, configFolder, listener, addressBook)) {}

CheckingEngine::~CheckingEngine() = default;

bool CheckingEngine::Start(GString& error) {
  Impl& d = *impl_;
  if (QCoreApplication::instance() == nullptr) {
    error = "the checker needs the application's event loop";
    return false;
  }
  if (d.started) return true;
  for (int32_t i = 0; i < d.profile.mailboxes.Count(); ++i) {
    ConfigMailbox& mailbox = *d.profile.mailboxes[i];
    std::unique_ptr<AgentServer> agent = MailDialogThread::CreateAgent(&d.app, mailbox, d.configFolder);
    if (agent == nullptr) {
      GLogWrite(mailbox.name + ": mailboxes of kind \"" + mailbox.kind + "\" are not checked yet");
      continue;
    }
    agent->GObserved::Attach(&d.collector, nullptr, 0);
    d.agents.push_back(agent.get());
    d.owned.push_back(std::move(agent));
  }
  d.started = true;
  d.stopping = false;
  d.scheduler.ComputeTick(d.profile);
  SetAutomatic(true);
  return true;
}

void CheckingEngine::SetAutomatic(bool on) {
  Impl& d = *impl_;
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
