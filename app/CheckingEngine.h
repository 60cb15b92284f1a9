// CheckingEngine: the running application's mail checker. It keeps one agent
// per configured mailbox, counts down each mailbox's check interval on the
// main thread's event loop and opens a mailbox session (with its own worker
// thread) for each due check; tells its NewMailListener about new mail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/GString.h"

class ConfigProfile;
class GContactList;
class GWinApp;
class NewMailListener;

class CheckingEngine {
 public:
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
