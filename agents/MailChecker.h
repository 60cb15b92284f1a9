// MailChecker: the worker thread of one open mailbox. It receives commands
// (the codes below) and runs them one at a time, in the order they arrived,
// on the mailbox's agent; every agent operation of a session runs here, so a
// server that hangs holds up only its own mailbox.
//
// Stop() reaches the running command at once: the command's task gets the
// stop request and the agent is interrupted (its connection dropped); the
// commands still queued then do nothing, except those posted as "always"
// (the end of a session, which must still detach and save the index).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "agents/FilterPass.h"
#include "foundation/GString.h"
#include "foundation/GTask.h"
#include "foundation/GThread.h"

class AgentServer;

class MailChecker : public GThread {
 public:
  // Command codes.
  static constexpr uint32_t kConnect = 0x401;          // ConnectAndSync(wParam flags, lParam arg) when not connected
  static constexpr uint32_t kDisconnect = 0x402;       // when connected
  static constexpr uint32_t kPrepareList = 0x403;      // the list is ready (no window: statuses only)
  static constexpr uint32_t kPreview = 0x404;
  static constexpr uint32_t kRetrieve = 0x405;
  static constexpr uint32_t kRetrieve2 = 0x406;
  static constexpr uint32_t kRetrieve3 = 0x407;
  static constexpr uint32_t kPing = 0x40b;             // when connected
  static constexpr uint32_t kSendQueue = 0x40d;
  static constexpr uint32_t kRefresh = 0x40e;          // no window: nothing
  static constexpr uint32_t kFilterNew = 0x40f;        // filter or download pass over the new messages
  static constexpr uint32_t kCopy = 0x410;
  static constexpr uint32_t kMove = 0x411;
  static constexpr uint32_t kDelete = 0x412;           // the listed messages, locally
  static constexpr uint32_t kSearch = 0x414;
  static constexpr uint32_t kOtherFolder = 0x416;
  static constexpr uint32_t kSearch2 = 0x417;
  static constexpr uint32_t kSearch3 = 0x418;
  static constexpr uint32_t kSync = 0x419;             // Synchronise(wParam flags, lParam arg)
  static constexpr uint32_t kPreviewSelected = 0x41a;
  static constexpr uint32_t kSearch4 = 0x41b;
  static constexpr uint32_t kThread = 0x41c;
  static constexpr uint32_t kSetIncomingLast = 0x41d;  // SetIncomingLast(wParam)
  static constexpr uint32_t kDeleteAtSource = 0x41e;   // the listed messages, at the source
  static constexpr uint32_t kFilterAll = 0x41f;        // the same pass over every message
  static constexpr uint32_t kFilterListed = 0x420;     // the filter pass over the listed messages, no download
  static constexpr uint32_t kRemoveAttachments = 0x421;
  static constexpr uint32_t kSearch5 = 0x422;
  static constexpr uint32_t kSearch6 = 0x423;

  // Texts.
  static constexpr const char* kTextNotRunning = "#18610#Controllore Posta non attivo.";
  static constexpr const char* kTextPostFailed = "#18605#Invio comando al Controllore Posta fallito.";
  static constexpr const char* kTextBusy = "#18010#Impegnato, premere stop.";
  static constexpr const char* kTextDisconnected = "#18030#Disconnesso.";
  static constexpr const char* kTextOk = "#18200#OK";
  static constexpr const char* kTextPreparing = "#19010#Preparazione elenco...";
  static constexpr const char* kTextDeleting = "#18245#Eliminazione msg {1}";
  static constexpr const char* kTextDeletingAtSource = "#106565#Eliminazione messaggi...";

  // PostCommand's attempts and their spacing.
  static constexpr int32_t kAttempts = 10;
  static constexpr uint32_t kRetryMs = 100;

  // What the owner of the worker (the mailbox window, or the session object
  // standing for it) hears; called on the worker thread.
  class Host {
   public:
    virtual ~Host() = default;
    // Whether a command may run now (false: it is skipped).
    virtual bool MayRun(uint32_t) { return true; }
    virtual void OnCommandStarted(uint32_t) {}
    virtual void OnCommandEnded(uint32_t, uint32_t /*result*/) {}
    // A message the window would show in a box (PostCommand's failures).
    virtual void ShowMessage(const char*) {}
  };

  // A piece of work posted with PostTask; gets the command's task.
  using Task = std::function<void(GTask* task)>;

  // agent (and what environment points to) outlive the checker; host may
  // be null.
  MailChecker(AgentServer& agent, const FilterEnvironment& environment, Host* host = nullptr);
  ~MailChecker() override;

  // Posts a command (starting the worker first when it does not run), as the
  // window does: false after the failure was shown to the host. ids name the
  // messages of the list commands (0x412, 0x41e, 0x420).
  bool PostCommand(uint32_t code, uintptr_t wParam = 0, intptr_t lParam = 0, std::vector<GString> ids = {});
  // Runs task on the worker in turn with the commands; with always it runs
  // even after a stop.
  bool PostTask(Task task, bool always = false);

  // Stops the running command at once and drops the queued ones.
  void StopCommands();
  // Stops the commands, lets the "always" ones run, and ends the worker.
  void Shutdown();

  // 1 while a command executes.
  bool IsRunningCommand() const;
  // Result of the latest command that ran (0 success).
  uint32_t LastResult() const { return lastResult_; }

  // How the worker is started and posted to; tests replace them.
  virtual bool StartWorker();
  virtual bool PostToWorker(uint32_t code, uintptr_t wParam, intptr_t lParam, std::vector<GString>&& ids, Task&& task,
                            bool always);

  // Runs one command now on the calling thread (the worker's dispatch).
  uint32_t Execute(uint32_t code, uintptr_t wParam, intptr_t lParam, const std::vector<GString>& ids, GTask* task);

 protected:
  void Run() override;
  int32_t RequestStop() override;

 private:
  struct Entry {
    uint32_t code = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::vector<GString> ids;
    Task task;
    bool always = false;
    uint64_t sequence = 0;
  };
  void RunEntry(Entry& entry);
  void Sleep(uint32_t ms);

  AgentServer& agent_;
  FilterEnvironment environment_;
  Host* host_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  bool quit_ = false;
  bool accepting_ = false;
  // Entries posted before the latest StopCommands (sequence below this) are
  // skipped; those posted after it run.
  uint64_t nextSequence_ = 1;
  uint64_t skipBelow_ = 0;
  GTask* current_ = nullptr;
  bool running_ = false;
  uint32_t lastResult_ = 0;
};
