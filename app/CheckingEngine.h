// CheckingEngine: the running application's mail checker. It keeps one agent
// per configured mailbox, counts down each mailbox's check interval on the
// main thread's event loop and opens a mailbox session (with its own worker
// thread) for each due check; tells its NewMailListener about new mail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agents/MailDialogThread.h"
#include "foundation/GString.h"

class AgentServer;
class ConfigProfile;
class GContactList;
class GWinApp;
class NewMailListener;

class CheckingEngine {
 public:
  // What the windows show of one mailbox (a copy, read on the main thread).
  struct MailboxState {
    GString name;
    bool checkable = false;  // the program has an agent for its kind
    int32_t total = 0;
    int32_t unread = 0;
    bool checking = false;
    bool open = false;       // a window is attached to it
    bool failed = false;     // the latest check failed: errorText says why
    GString errorText;
    GString status;          // the latest status line
    int32_t progress = 0;    // that line's progress flag
  };
  // Told on the main thread; the workers' notifications are carried there
  // queued, the latest of each kind per mailbox.
  class WindowListener {
   public:
    virtual ~WindowListener() = default;
    // Counts, checking or error state changed: read MailboxStateOf.
    virtual void OnMailboxChanged(const GString& name) = 0;
    virtual void OnMailboxStatus(const GString& name, const GString& text, int32_t progress) = 0;
  };

  // Everything given outlives the engine. Needs a running Qt event loop on
  // the calling (main) thread for its timer.
  CheckingEngine(GWinApp& app, ConfigProfile& profile, const GString& configFolder, NewMailListener* listener,
                 const GContactList* addressBook);
  ~CheckingEngine();

  // Creates the agents, works out the tick and starts automatic checking.
  // False with error set when a mailbox cannot get its agent.
  bool Start(GString& error);
  // Automatic checking on or off (the scheduler's timer).
  void SetAutomatic(bool on);
  // Checks the named mailboxes now (every active one when names is empty).
  // done runs on the main thread once all of them ended: exit status as
  // `orbel check` gives it (0, 1 or 3) and the text it would print.
  void CheckNow(const std::vector<GString>& names, std::function<void(int status, const GString& report)> done);
  // Interrupts the running commands, waits for the workers and detaches every
  // agent (indexes saved). The configuration is the caller's to save.
  void Stop();

  // Whether filters changed (match counts, rules added by list actions)
  // since Start: the configuration then needs saving, like the counters.
  bool FiltersChanged() const;
  // Called on the main thread each time a mailbox session ended: the
  // mailbox's name, whether the check went well and the new messages found.
  void SetSessionEndedHandler(std::function<void(const GString& name, bool ok, int32_t newCount)> handler);
  // Mailbox sessions running now.
  int32_t OpenSessions() const;

  // ---- the windows' side (main thread) ----
  void SetWindowListener(WindowListener* listener);
  bool IsAutomatic() const;
  std::vector<MailboxState> MailboxStates() const;
  bool MailboxStateOf(const GString& name, MailboxState& state) const;
  // The stop button: the running command of the named mailbox (every
  // mailbox when name is empty) ends at once, its queued commands are
  // dropped; open windows stay open.
  void Interrupt(const GString& name);

  // Copies (move: moves) the messages ids (index identifiers) of mailbox
  // from into mailbox to, off the calling thread; done is called once, on
  // the worker, with 0 or the failure and its text.
  void TransferMessages(const GString& from, std::vector<GString> ids, const GString& to, bool move,
                        std::function<void(uint32_t code, const GString& error)> done);
  // Opens the mailbox's window session: attached (index loaded) until
  // CloseWindow. afterWork runs on its worker after the attach and after
  // each command or task. An automatic check running on it is kept open
  // as the window. False with error when the mailbox cannot be opened.
  bool OpenWindow(const GString& name, std::function<void(AgentServer&)> afterWork, GString& error);
  bool PostToWindow(const GString& name, MailDialogThread::WindowTask task);
  bool PostCommandToWindow(const GString& name, uint32_t code, std::vector<GString> ids);
  void CloseWindow(const GString& name);
  bool IsWindowOpen(const GString& name) const;

  // ---- the settings' side (main thread) ----
  // Before a mailbox's values change: its running check (not an open
  // window) is interrupted and waited for, so no worker reads the record
  // while it is written.
  void EndChecks(const GString& mailboxName);
  // The same for every mailbox of the provider.
  void EndProviderChecks(const GString& providerName);
  // Before a mailbox record is deleted: its running command is interrupted,
  // its session (window or check) ended with its index saved, and its agent
  // dropped. Its cache stays on disk.
  void ReleaseMailbox(const GString& name);
  // After the configuration changed: a new mailbox of a kind the checker
  // knows gets its agent, a mailbox whose interval changed starts its
  // countdown again from the new interval, and the tick is worked out
  // again (the timer restarts when automatic checking is on).
  void ConfigurationChanged();
  // After a provider changed: the idle agents of its mailboxes are made
  // again, so they connect with its connection settings of the application
  // profile (CA file, accepting an unverified certificate).
  void ProviderChanged(const GString& providerName);
  // After a mailbox's values changed: its agent is made again (at once when
  // idle, else when its session ends), taking the new account, password and
  // server.
  void MailboxChanged(const GString& name);
  // After the address book (Orbel.dir) was saved: the book is read again and
  // the sessions started from now on use it; a session already running keeps
  // the book it started with, which stays alive until no session is left
  // that could read it. A book that cannot be read is not taken (false with
  // error; the previous book stays in use).
  bool ReloadAddressBook(GString& error);
  // The book new sessions get (null: none).
  const GContactList* AddressBook() const;
  // What the scheduler stands at: the tick in seconds, and a mailbox's
  // countdown (-1 when it has no agent).
  int32_t Tick() const;
  bool TimerOn() const;
  int32_t CountdownOf(const GString& name) const;
  // Whether the named IMAP mailbox's folder is watched under IDLE now (its
  // server told of news at once, between the scheduled checks).
  bool IsIdling(const GString& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
