// MailDialogThread: one open mailbox. With a window it would create the
// message-list window; without one it is a session object that does what
// the window does to the agent: it attaches (the index is loaded), posts the
// start-up action's commands to its MailChecker, and at the end detaches
// (disconnect, index saved) and says whether new mail is to be announced.
//
// Everything touching the agent, the attach and detach included, runs on the
// checker's worker thread, so the thread that opens a session never waits for
// a server or a disk.
//
// A session started (or kept) as a window stays attached after its start-up
// commands: the window posts its own commands and tasks to the same worker
// and ends the session with Close().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "agents/FilterPass.h"
#include "agents/MailChecker.h"
#include "foundation/GString.h"

class AgentServer;
class ConfigMailbox;
class GWinApp;

class MailDialogThread : private MailChecker::Host {
 public:
  // Start-up actions.
  static constexpr int32_t kActionShow = 0;
  static constexpr int32_t kActionCheck = 2;
  static constexpr int32_t kActionDelete = 3;
  static constexpr int32_t kActionPreview = 5;
  static constexpr int32_t kActionOpen = 6;
  static constexpr int32_t kActionSync = 7;
  static constexpr int32_t kActionRebuild = 9;
  static constexpr int32_t kActionDeleteAtSource = 10;
  static constexpr int32_t kActionSyncOnly = 12;
  static constexpr int32_t kActionNothing = 13;
  static constexpr int32_t kMaxAction = 14;
  static constexpr int32_t kNoCount = -1;

  static constexpr const char* kTextWindowNotCreated = "#18620#Errore creando la finestra.";
  static constexpr const char* kTextWindowNotOpened = "#18625#Errore aprendo la finestra.";

  // One posted command of a start-up action.
  struct Command {
    uint32_t code;
    intptr_t wParam;
    intptr_t lParam;
    bool operator==(const Command&) const = default;
  };
  // The commands of action (count: kNoCount or n). Action 0 depends on the
  // agent: pending is its PendingCount, localFolder whether it is one.
  static std::vector<Command> StartupCommands(int32_t action, int32_t count, int32_t arg1, int32_t arg2,
                                              int32_t pending = 1, bool localFolder = false);

  // How a session ended.
  struct Outcome {
    bool attached = false;
    uint32_t result = 0;    // the first failing command's code, or the detach's; 0 when all went well
    bool stopped = false;   // Stop() was called
    bool error = false;     // the agent recorded an error
    GString errorText;      // the agent's last error, or why the session could not run
    GString attachWarning;  // a damaged index that the session went on with
    int32_t newCount = 0;   // new unread messages the session counted
    bool announce = false;  // actions 2 and 5, no error, new messages
  };

  // The agent of a mailbox kind the program can check now (POP3), with the
  // network settings of the application profile; null for other kinds.
  static std::unique_ptr<AgentServer> CreateAgent(GWinApp* app, ConfigMailbox& mailbox, const char* configFolder);

  // agent (and what environment points to) outlive the session.
  MailDialogThread(AgentServer& agent, const FilterEnvironment& environment, int32_t action, int32_t arg1 = 0,
                   int32_t arg2 = 0, int32_t count = kNoCount);
  ~MailDialogThread() override;
  MailDialogThread(const MailDialogThread&) = delete;
  MailDialogThread& operator=(const MailDialogThread&) = delete;

  // The messages the list commands of actions 3 and 10 work on.
  void SetMessageIds(std::vector<GString> ids) { ids_ = std::move(ids); }
  // Runs on the worker just before the detach (the index is still loaded).
  void SetBeforeDetach(std::function<void(AgentServer&)> hook) { beforeDetach_ = std::move(hook); }
  // Runs on the worker once the session ended (the last thing it does for
  // the session); the session may then be waited for and destroyed.
  void SetEndHandler(std::function<void(MailDialogThread&)> handler) { endHandler_ = std::move(handler); }

  // Attaches and posts the start-up commands; false when the worker could
  // not be started (the session has then ended, Result() says why). With
  // keepOpen the session stays attached (a window) until Close().
  bool Start(bool keepOpen = false);
  // Keeps a running session open as a window; false when it is already
  // ending (the caller then opens a new one once it ended).
  bool Keep();
  // Ends a session kept open: the agent is detached once the commands
  // queued before have run (a stop skips them).
  bool Close();
  bool IsKept() const;

  // What a window posts to its session. A task gets the agent on the worker.
  using WindowTask = std::function<void(AgentServer&, GTask*)>;
  bool PostWindowCommand(uint32_t code, std::vector<GString> ids = {}, uintptr_t wParam = 0, intptr_t lParam = 0);
  bool PostWindowTask(WindowTask task);
  // A check inside an open window: the commands of action (count kNoCount
  // or n), then the check's end is told to the check handler.
  bool PostCheck(int32_t action, int32_t count = kNoCount);
  // Called on the worker when a check ends while the session stays open (the
  // start-up check of a kept session, or PostCheck's): its outcome, with
  // attached true and newCount, error, announce as for a whole session.
  void SetCheckHandler(std::function<void(const Outcome&)> handler);
  // Runs on the worker after the attach and after each command or window
  // task while the index is loaded (a window makes its row snapshot here).
  void SetAfterWork(std::function<void(AgentServer&)> hook);
  // The stop button: the running command ends at once, the queued ones do
  // nothing, and the session still detaches.
  void Stop();
  // Waits until the session ended and its worker is gone.
  void Wait();
  bool IsEnded() const;
  // Valid once ended.
  const Outcome& Result() const { return outcome_; }

  AgentServer& Agent() { return agent_; }
  MailChecker& Checker() { return checker_; }
  int32_t Action() const { return action_; }

 private:
  // MailChecker::Host
  bool MayRun(uint32_t) override { return attached_; }
  void OnCommandEnded(uint32_t code, uint32_t result) override;
  void ShowMessage(const char* text) override;

  void Attach(GTask* task);
  void End();
  // The start-up commands' end: ends the session unless it is kept.
  void MaybeEnd(GTask* task);
  Outcome CheckOutcome(int32_t action);
  void AfterWork();
  void MarkEnded();

  AgentServer& agent_;
  int32_t action_;
  int32_t arg1_;
  int32_t arg2_;
  int32_t count_;
  std::vector<GString> ids_;
  std::function<void(AgentServer&)> beforeDetach_;
  std::function<void(MailDialogThread&)> endHandler_;
  MailChecker checker_;

  bool attached_ = false;
  GString attachWarning_;
  uint32_t firstFailure_ = 0;
  GString message_;
  Outcome outcome_;
  mutable std::mutex mutex_;
  std::condition_variable endedSignal_;
  bool ended_ = false;
  bool stopped_ = false;
  bool kept_ = false;
  bool ending_ = false;
  uint32_t checkFailure_ = 0;
  std::function<void(const Outcome&)> checkHandler_;
  std::function<void(AgentServer&)> afterWork_;
};
