#include "agents/MailDialogThread.h"

#include "agents/AgentIMAP.h"
#include "agents/AgentPOP.h"
#include "agents/ConnectionOptions.h"
#include "agents/AgentServer.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "foundation/GWinApp.h"

namespace {

using Command = MailDialogThread::Command;

Command Sync(int32_t flags, int32_t arg = 0) { return Command{MailChecker::kSync, flags, arg}; }

// sync(9, n) with a count, else sync(1).
Command SyncCounted(int32_t count) {
  return count != MailDialogThread::kNoCount ? Sync(AgentServer::kSyncFull | AgentServer::kSyncLastN, count)
                                             : Sync(AgentServer::kSyncFull);
}

Command Code(uint32_t code, intptr_t wParam = 0, intptr_t lParam = 0) { return Command{code, wParam, lParam}; }

}  // namespace

std::vector<Command> MailDialogThread::StartupCommands(int32_t action, int32_t count, int32_t arg1, int32_t arg2,
                                                       int32_t pending, bool localFolder) {
  switch (action) {
    case 0:
      if (pending <= 0 && !localFolder) return {Code(MailChecker::kPrepareList)};
      return {Sync(AgentServer::kSyncFull)};
    case 1:
      return {Sync(AgentServer::kSyncFull), Code(MailChecker::kSendQueue, arg1, arg2), Code(MailChecker::kRefresh)};
    case 2:
      return {SyncCounted(count), Code(MailChecker::kFilterNew), Code(MailChecker::kRefresh)};
    case 3:
      return {Code(MailChecker::kDelete), Code(MailChecker::kRefresh)};
    case 4:
      return {Code(MailChecker::kOtherFolder), Code(MailChecker::kRefresh)};
    case 5:
      return {Code(MailChecker::kPreviewSelected), Code(MailChecker::kRefresh)};
    case 6:
      return {SyncCounted(count), Code(MailChecker::kPrepareList)};
    case 7:
      return {Sync(AgentServer::kSyncFull), Code(MailChecker::kRefresh)};
    case 8:
      return {Sync(AgentServer::kSyncFull | AgentServer::kSyncForgetRange), Code(MailChecker::kRefresh)};
    case 9:
      return {Sync(AgentServer::kSyncFull | AgentServer::kSyncLastN, count < 0 ? 0 : count),
              Code(MailChecker::kFilterNew), Code(MailChecker::kRefresh)};
    case 10:
      return {Code(MailChecker::kDeleteAtSource), Code(MailChecker::kRefresh)};
    case 11:
      return {Code(MailChecker::kFilterAll), Code(MailChecker::kRefresh)};
    case 12:
      return {Sync(AgentServer::kSyncFull)};
    case 14:
      return {Code(MailChecker::kSearch)};
    default:
      return {};
  }
}

std::unique_ptr<AgentServer> MailDialogThread::CreateAgent(GWinApp* app, ConfigMailbox& mailbox,
                                                           const char* configFolder) {
  // Defaults (certificates checked, no upgrade) without an application or provider.
  const ConnectionOptions options = ConnectionOptionsFor(app, mailbox.provider);
  if (mailbox.IsPop3()) {
    auto agent = std::make_unique<AgentPOP>();
    agent->Init(app, &mailbox, configFolder, 0);
    agent->SetTlsOptions(options.tls);
    agent->SetStartTls(options.pop3StartTls);
    return agent;
  }
  if (mailbox.IsImap4()) {
    auto agent = std::make_unique<AgentIMAP>();
    agent->Init(app, &mailbox, configFolder, 0);
    agent->SetTlsOptions(options.tls);
    agent->SetStartTls(options.imapStartTls);
    return agent;
  }
  return nullptr;
}

MailDialogThread::MailDialogThread(AgentServer& agent, const FilterEnvironment& environment, int32_t action,
                                   int32_t arg1, int32_t arg2, int32_t count)
    : agent_(agent),
      action_(action),
      arg1_(arg1),
      arg2_(arg2),
      count_(count),
      checker_(agent, environment, this) {}

MailDialogThread::~MailDialogThread() {
  // The worker calls back into this object: it goes first.
  checker_.Shutdown();
}

bool MailDialogThread::Start(bool keepOpen) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    kept_ = keepOpen;
  }
  // A command that cannot be posted was shown to the host (ShowMessage); the
  // rest of the session still runs and ends.
  bool posted = checker_.PostTask([this](GTask* task) {
    Attach(task);
    AfterWork();
  });
  if (posted) {
    if (action_ == 0) {
      // Whether there is anything to list is known once the index is loaded.
      posted = checker_.PostTask([this](GTask* task) {
        if (!attached_) return;
        for (const Command& c : StartupCommands(0, count_, arg1_, arg2_, agent_.PendingCount(),
                                                agent_.IsLocalFolder() || agent_.Mailbox()->IsFolder())) {
          const uint32_t result = checker_.Execute(c.code, static_cast<uintptr_t>(c.wParam), c.lParam, ids_, task);
          OnCommandEnded(c.code, result);
        }
      });
    } else {
      for (const Command& c : StartupCommands(action_, count_, arg1_, arg2_)) {
        if (!checker_.PostCommand(c.code, static_cast<uintptr_t>(c.wParam), c.lParam, ids_)) {
          break;
        }
      }
    }
  }
  // The end runs even after a stop: the agent must be detached.
  if (checker_.PostTask([this](GTask* task) { MaybeEnd(task); }, true)) return true;
  // Nothing will run the end: the session ends here (nothing was attached).
  checker_.StopCommands();
  checker_.Shutdown();
  if (attached_) {
    agent_.Detach(&checker_, false, false);
    attached_ = false;
  }
  outcome_.errorText = message_.IsEmpty() ? GString(agent_.Translate(kTextWindowNotOpened)) : message_;
  outcome_.result = 1;
  MarkEnded();
  return false;
}

bool MailDialogThread::Keep() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (ending_ || ended_) return false;
  kept_ = true;
  return true;
}

bool MailDialogThread::IsKept() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_;
}

bool MailDialogThread::Close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_) return false;
    kept_ = false;
    ending_ = true;
  }
  return checker_.PostTask([this](GTask*) { End(); }, true);
}

bool MailDialogThread::PostWindowCommand(uint32_t code, std::vector<GString> ids, uintptr_t wParam, intptr_t lParam) {
  // Posted as a task: the window's thread never waits for the worker to start.
  return checker_.PostTask([this, code, ids = std::move(ids), wParam, lParam](GTask* task) {
    if (!attached_) return;
    const uint32_t result = checker_.Execute(code, wParam, lParam, ids, task);
    OnCommandEnded(code, result);
  });
}

bool MailDialogThread::PostWindowTask(WindowTask task) {
  return checker_.PostTask([this, task = std::move(task)](GTask* t) {
    if (!attached_) return;
    task(agent_, t);
    AfterWork();
  });
}

bool MailDialogThread::PostCheck(int32_t action, int32_t count) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = false;
  }
  if (!checker_.PostTask([this](GTask*) { checkFailure_ = 0; })) return false;
  for (const Command& c : StartupCommands(action, count, 0, 0)) {
    if (!PostWindowCommand(c.code, {}, static_cast<uintptr_t>(c.wParam), c.lParam)) break;
  }
  // The window stays open, the connection does not: a POP3 maildrop is
  // locked while one is held.
  PostWindowCommand(MailChecker::kDisconnect);
  // Told even after a stop, so the check is seen to end.
  return checker_.PostTask(
      [this, action](GTask*) {
        const Outcome o = CheckOutcome(action);
        std::function<void(const Outcome&)> handler;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          handler = checkHandler_;
        }
        if (handler) handler(o);
      },
      true);
}

void MailDialogThread::SetCheckHandler(std::function<void(const Outcome&)> handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  checkHandler_ = std::move(handler);
}

void MailDialogThread::SetAfterWork(std::function<void(AgentServer&)> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  afterWork_ = std::move(hook);
}

void MailDialogThread::AfterWork() {
  if (!attached_) return;
  std::function<void(AgentServer&)> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    hook = afterWork_;
  }
  if (hook) hook(agent_);
}

MailDialogThread::Outcome MailDialogThread::CheckOutcome(int32_t action) {
  Outcome o;
  o.attached = attached_;
  o.attachWarning = attachWarning_;
  o.result = checkFailure_;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    o.stopped = stopped_;
  }
  if (attached_) o.newCount = agent_.CountNewSinceCheck();
  // The agent's error flag outlives a failed check in an open window: only
  // this check's commands count.
  o.error = o.result != 0 || !o.attached;
  if (o.error) {
    o.errorText = agent_.LastError();
    if (o.errorText.IsEmpty()) o.errorText = message_;
  }
  if (o.stopped && o.result == 0) o.result = 1;
  o.announce = (action == kActionCheck || action == kActionPreview) && o.attached && !o.error && o.result == 0 &&
               o.newCount > 0;
  return o;
}

void MailDialogThread::MaybeEnd(GTask* task) {
  bool keep = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    keep = kept_;
    if (!keep) ending_ = true;
  }
  if (!keep) {
    End();
    return;
  }
  // The start-up check ended in a session that stays open as a window.
  if (attached_ && agent_.IsConnected()) checker_.Execute(MailChecker::kDisconnect, 0, 0, {}, task);
  if (action_ != kActionCheck && action_ != kActionRebuild && action_ != kActionPreview) return;
  const Outcome o = CheckOutcome(action_);
  std::function<void(const Outcome&)> handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    handler = checkHandler_;
  }
  if (handler) handler(o);
}

void MailDialogThread::Attach(GTask*) {
  // A session that starts with a check connects while the index is read.
  const std::vector<Command> first = action_ != 0 ? StartupCommands(action_, count_, arg1_, arg2_) : std::vector<Command>();
  const bool connects = !first.empty() && (first.front().code == MailChecker::kSync || first.front().code == MailChecker::kConnect);
  uint32_t result = connects ? agent_.AttachConnecting(&checker_) : agent_.Attach(&checker_, false, 0, 0);
  // A damaged index was read as far as it goes: the next attach goes on with
  // it (the next save rewrites the file). A newer one stays refused.
  if (result != 0) {
    attachWarning_ = agent_.LastError();
    result = agent_.Attach(&checker_, false, 0, 0);
  }
  if (result == 0) {
    attached_ = true;
    return;
  }
  // Nothing of the session runs on a mailbox whose index is not loaded
  // (MayRun).
  firstFailure_ = result;
  message_ = agent_.LastError();
}

void MailDialogThread::OnCommandEnded(uint32_t, uint32_t result) {
  if (result != 0 && firstFailure_ == 0) firstFailure_ = result;
  if (result != 0 && checkFailure_ == 0) checkFailure_ = result;
  AfterWork();
}

void MailDialogThread::ShowMessage(const char* text) {
  message_ = agent_.Translate(text);
  const GString name = agent_.Mailbox() != nullptr ? agent_.Mailbox()->name : GString();
  GLogWrite(name + ": " + message_);
}

void MailDialogThread::End() {
  // Close() and the start-up commands' end may both ask for it.
  if (IsEnded()) return;
  Outcome o;
  o.attached = attached_;
  o.attachWarning = attachWarning_;
  o.result = firstFailure_;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    o.stopped = stopped_;
  }
  if (attached_) {
    o.newCount = agent_.CountNewSinceCheck();
    if (beforeDetach_) beforeDetach_(agent_);
    const uint32_t detached = agent_.Detach(&checker_, false, false);
    attached_ = false;
    if (detached != 0 && o.result == 0) o.result = detached;
    AgentServer::AgentNotice notice{&agent_, nullptr};
    agent_.Notify(AgentServer::kNotifyWindowEnd, &notice, sizeof notice);
  }
  o.error = agent_.HasError() || !o.attached;
  o.errorText = agent_.LastError();
  if (o.errorText.IsEmpty()) o.errorText = message_;
  if (o.stopped && o.result == 0) o.result = 1;
  o.announce = (action_ == kActionCheck || action_ == kActionPreview) && o.attached && !o.error && o.result == 0 &&
               o.newCount > 0;
  outcome_ = o;
  MarkEnded();
  if (endHandler_) endHandler_(*this);
}

void MailDialogThread::MarkEnded() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
  }
  endedSignal_.notify_all();
}

void MailDialogThread::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
  }
  checker_.StopCommands();
}

void MailDialogThread::Wait() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    endedSignal_.wait(hold, [this] { return ended_; });
  }
  // The end has run: the worker is only leaving its last task. Stopping its
  // commands now would interrupt the agent the session just detached (and
  // tell a check that went well as interrupted).
  checker_.StopAndJoin();
}

bool MailDialogThread::IsEnded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}
