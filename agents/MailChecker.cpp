/*
 * Runs one mailbox's commands on a worker thread. Callers post command codes or Task callbacks
 * into a mutex-guarded queue, and Run takes them one at a time in arrival order. PostCommand
 * starts the worker on demand and retries the post, while RunEntry brackets each entry with
 * current_ and running_ so StopCommands can reach it. Each entry carries a sequence number:
 * StopCommands raises skipBelow_ so entries already queued are skipped unless posted as always.
 * Execute turns a code into agent calls.
 */
#include "agents/MailChecker.h"

#include <cinttypes>
#include <cstdio>

#include "agents/AgentServer.h"
#include "config/ConfigMailbox.h"
#include "foundation/GLogSink.h"
#include "platform/Thread.h"

MailChecker::MailChecker(AgentServer& agent, const FilterEnvironment& environment, Host* host)
    : agent_(agent), environment_(environment), host_(host) {}

MailChecker::~MailChecker() { Shutdown(); }

bool MailChecker::StartWorker() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A worker started again after an earlier quit must accept posts again.
    quit_ = false;
    accepting_ = true;
  }
  return Start() == 0;
}

bool MailChecker::PostToWorker(uint32_t code, uintptr_t wParam, intptr_t lParam, std::vector<GString>&& ids,
                               Task&& task, bool always) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // accepting_ turns false only when Run leaves its loop, so a post never lands in a queue that
    // no thread will drain.
    if (!accepting_ || quit_) return false;
    Entry entry;
    entry.code = code;
    entry.wParam = wParam;
    entry.lParam = lParam;
    entry.ids = std::move(ids);
    entry.task = std::move(task);
    entry.always = always;
    entry.sequence = nextSequence_++;
    queue_.push_back(std::move(entry));
  }
  wake_.notify_all();
  return true;
}

void MailChecker::Sleep(uint32_t ms) { platform::SleepMs(ms); }

bool MailChecker::PostCommand(uint32_t code, uintptr_t wParam, intptr_t lParam, std::vector<GString> ids) {
  bool started = false;
  bool running = false;
  // StartWorker is tried at most once, then IsRunning is polled up to kAttempts times, kRetryMs
  // apart: 10 × 100 ms gives the thread about a second to come up.
  for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (IsRunning()) {
      running = true;
      break;
    }
    if (!started) {
      started = true;
      if (StartWorker() && IsRunning()) {
        running = true;
        break;
      }
    }
    Sleep(kRetryMs);
  }
  if (!running) {
    if (host_ != nullptr) host_->ShowMessage(kTextNotRunning);
    return false;
  }
  for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    // PostToWorker takes ids by move, so each attempt needs its own copy.
    std::vector<GString> copy = ids;
    if (PostToWorker(code, wParam, lParam, std::move(copy), Task(), false)) return true;
    Sleep(kRetryMs);
  }
  if (host_ != nullptr) host_->ShowMessage(kTextPostFailed);
  return false;
}

bool MailChecker::PostTask(Task task, bool always) {
  if (!IsRunning() && !StartWorker()) return false;
  return PostToWorker(0, 0, 0, {}, std::move(task), always);
}

void MailChecker::StopCommands() {
  std::lock_guard<std::mutex> hold(mutex_);
  // With entries 1 to 5 queued, nextSequence_ is 6 and skipBelow_ becomes 6: those five are
  // skipped unless always, and the next post gets 6 and runs.
  skipBelow_ = nextSequence_;
  if (current_ != nullptr) {
    current_->RequestStop();
    // Only a command that is actually running is interrupted; with none running, only the skip
    // mark changes.
    agent_.Interrupt();
  }
}

void MailChecker::Shutdown() {
  // Queued always entries still run after this, because Run drains the queue before it honours
  // quit_.
  StopCommands();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  Join();
}

int32_t MailChecker::RequestStop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  return GThread::RequestStop();
}

bool MailChecker::IsRunningCommand() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_;
}

void MailChecker::Run() {
  for (;;) {
    Entry entry;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // quit_ alone never drops queued entries; the loop ends only once the queue is empty, and
      // skipping is left to RunEntry.
      wake_.wait(hold, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) {
        accepting_ = false;
        break;
      }
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    RunEntry(entry);
  }
  Finished(0);
}

void MailChecker::RunEntry(Entry& entry) {
  GTask task;
  task.Start();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The skip check and the setting of current_ happen under one lock, so a concurrent
    // StopCommands either skips this entry or finds current_ and stops it.
    if (entry.sequence < skipBelow_ && !entry.always) return;
    // MayRun gates commands only; tasks always reach their callback.
    if (!entry.task && host_ != nullptr && !host_->MayRun(entry.code)) return;
    current_ = &task;
    running_ = true;
  }
  uint32_t result = 0;
  if (entry.task) {
    entry.task(&task);
  } else {
    if (host_ != nullptr) host_->OnCommandStarted(entry.code);
    result = Execute(entry.code, entry.wParam, entry.lParam, entry.ids, &task);
    if (host_ != nullptr) host_->OnCommandEnded(entry.code, result);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    current_ = nullptr;
    running_ = false;
    // A task has no result, so LastResult keeps the latest command's.
    if (!entry.task) lastResult_ = result;
  }
  task.Finished(0);
}

uint32_t MailChecker::Execute(uint32_t code, uintptr_t wParam, intptr_t lParam, const std::vector<GString>& ids,
                              GTask* task) {
  // A busy agent gets a cancelled status and result 1; the command is not run.
  if (agent_.IsBusy()) {
    agent_.ShowStatus(kTextBusy, AgentServer::kStatusCancelled);
    return 1;
  }
  const auto flags = static_cast<int32_t>(static_cast<intptr_t>(wParam));
  const auto arg = static_cast<int32_t>(lParam);
  uint32_t result = 0;
  switch (code) {
    case kConnect:
      // A connection the agent reports as ConnectedAhead is connected again with a sync instead of
      // being kept.
      if (!agent_.IsConnected() || agent_.ConnectedAhead()) result = agent_.ConnectAndSync(task, flags, arg);
      break;
    case kDisconnect:
      if (agent_.IsConnected()) {
        result = agent_.DisconnectFrom(task, false);
        agent_.ShowStatus(kTextDisconnected, AgentServer::kStatusFinal);
      }
      break;
    case kPrepareList:
      agent_.ShowStatus(kTextPreparing, AgentServer::kStatusProgress);
      agent_.ShowStatus(kTextOk, AgentServer::kStatusFinal);
      break;
    case kPing:
      if (agent_.IsConnected()) result = agent_.PingServer();
      break;
    case kSync:
      // The same rule as kConnect picks between syncing the open connection and connecting first;
      // only success shows OK.
      result = agent_.IsConnected() && !agent_.ConnectedAhead() ? agent_.Synchronise(task, flags, arg)
                                                                 : agent_.ConnectAndSync(task, flags, arg);
      if (result == 0) agent_.ShowStatus(kTextOk, AgentServer::kStatusFinal);
      break;
    case kFilterNew:
    case kFilterAll:
      if (agent_.IsConnected()) result = filterpass::RunCheckPass(agent_, task, code == kFilterAll, environment_);
      break;
    case kFilterListed:
      result = filterpass::RunFilterPass(agent_, task, filterpass::Scope::kListed, &ids, environment_);
      break;
    case kDelete:
    case kDeleteAtSource: {
      const bool atSource = code == kDeleteAtSource;
      if (atSource) agent_.ShowStatus(kTextDeletingAtSource, AgentServer::kStatusProgress);
      // A stop is noticed between messages, the index lock is held for one message at a time, ids
      // not in the index are skipped, and the first failing code is kept.
      for (const GString& id : ids) {
        if (task->IsStopRequested()) break;
        GLockGuard hold(agent_.Index());
        const int32_t i = agent_.Index().Find(id);
        if (i < 0) continue;
        if (!atSource) agent_.ShowStatus(GString::Format(agent_.Translate(kTextDeleting), id), AgentServer::kStatusProgress);
        const uint32_t one = agent_.DeleteFromMailbox(task, agent_.Index().At(i), atSource);
        if (one != 0 && result == 0) result = one;
      }
      break;
    }
    case kSetIncomingLast:
      agent_.SetIncomingLast(flags);
      break;
    case kRefresh:
    case kSearch:
    case kSearch2:
    case kSearch3:
    case kSearch4:
    case kSearch5:
    case kSearch6:
    case 0x408:
    case 0x409:
    case 0x40a:
    case 0x40c:
    case 0x413:
    case 0x415:
      // No window to refresh or search; the rest are ignored.
      break;
    // Codes with no case here, such as kPreview or kCopy, only log their hex code with the mailbox
    // name and return 0.
    default: {
      char line[96];
      std::snprintf(line, sizeof line, ": command 0x%" PRIx32 " is not available", code);
      const GString name = agent_.Mailbox() != nullptr ? agent_.Mailbox()->name : GString();
      GLogWrite(name + line);
      break;
    }
  }
  // A stopped command counts as failed even if every step it ran succeeded.
  if (task->IsStopRequested() && result == 0) result = 1;
  return result;
}
