// CheckScheduler: when each mailbox is looked at. One timer ticks every
// `tick` seconds (the greatest common divisor of 60 and every mailbox's
// check interval), in periods of at most 60 seconds; at each tick every
// active mailbox's countdown goes down by the tick, and a mailbox whose
// countdown reaches 0 is checked (opened with action 2).
//
// The timer and the opening of mailboxes are interfaces, so the arithmetic
// runs the same under the application's event loop and under a test's fake
// clock.
#pragma once

#include <cstdint>
#include <vector>

class AgentServer;
class ConfigMailbox;
class ConfigProfile;

class CheckScheduler {
 public:
  // The timer of the main thread: one period at a time.
  class Timer {
   public:
    virtual ~Timer() = default;
    // Fires OnTimer every ms milliseconds until Kill.
    virtual void Set(uint32_t ms) = 0;
    virtual void Kill() = 0;
  };

  // What a due mailbox gets.
  class Host {
   public:
    virtual ~Host() = default;
    // Whether the mailbox's window (session) is open now.
    virtual bool IsOpen(AgentServer& agent) = 0;
    // Brings the open window to the front (front6: the request of action 6).
    virtual void ShowOpen(AgentServer&, bool /*front6*/) {}
    // Opens the mailbox's window (session) with the start-up action; false
    // when it could not start.
    virtual bool StartSession(AgentServer& agent, int32_t action, int32_t arg1, int32_t arg2, int32_t count) = 0;
    // The outgoing-mail folder's countdown ran out: send its queue.
    virtual void SendQueue(AgentServer& agent) = 0;
  };

  static constexpr int32_t kMaxStep = 60;
  static constexpr int32_t kNoCount = -1;

  explicit CheckScheduler(Timer& timer) : timer_(timer) {}

  // The tick of these intervals (seconds; 0 = no automatic check); elapsed
  // back to 0 and the timer off.
  void ComputeTick(const std::vector<int32_t>& intervals);
  // The same from the profile's mailboxes.
  void ComputeTick(const ConfigProfile& profile);
  void StartTimer();
  void ArmTimer();
  void StopTimer();
  // A period ended: true when a tick was due (CheckDue then ran).
  bool OnTimer(std::vector<AgentServer*>& agents, const ConfigProfile& profile, Host& host);
  void CheckDue(std::vector<AgentServer*>& agents, const ConfigProfile& profile, Host& host);

  // Opens a mailbox as the main window does: the action chosen, an open
  // window only brought to the front (when the action asks for that), else a
  // new session. count kNoCount: none given.
  static void OpenMailbox(AgentServer& agent, int32_t action, int32_t arg1, int32_t arg2, int32_t count,
                          Host& host);
  // The action that OpenMailbox starts for action (count updated).
  static int32_t ChooseAction(const ConfigMailbox& mailbox, int32_t action, int32_t& count);
  static bool BringsToFront(int32_t action) { return action == 0 || action == 6 || action == 12; }

  int32_t Tick() const { return tick_; }
  int32_t Elapsed() const { return elapsed_; }
  int32_t Step() const { return step_; }
  bool TimerOn() const { return timerOn_; }

 private:
  static int32_t Gcd(int32_t a, int32_t b);

  Timer& timer_;
  int32_t tick_ = 60;
  bool timerOn_ = false;
  int32_t elapsed_ = 0;
  int32_t step_ = 0;
};
