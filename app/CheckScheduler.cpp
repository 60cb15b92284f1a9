/*
 * Runs the timing of automatic checks. ComputeTick folds the mailboxes' check intervals into one
 * tick and turns the timer off, so StartTimer must follow it to resume checking. StartTimer and
 * ArmTimer set the timer for the part of the tick still to run, capped at kMaxStep seconds.
 * OnTimer adds each finished step to elapsed_, rearms, and calls CheckDue once a whole tick has
 * passed. CheckDue lowers every active agent's countdown by the tick and opens, or sends the queue
 * of, each mailbox whose countdown reaches 0.
 */
#include "app/CheckScheduler.h"

#include <algorithm>

#include "agents/AgentServer.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GLogSink.h"

int32_t CheckScheduler::Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

void CheckScheduler::ComputeTick(const std::vector<int32_t>& intervals) {
  int32_t tick = 0;
  for (int32_t interval : intervals) {
    // A negative interval is damage, not a check interval.
    if (interval <= 0) continue;
    // The first positive interval seeds the tick and later ones fold in by GCD; for example, 300
    // and 180 give 60.
    tick = tick == 0 ? interval : Gcd(tick, interval);
  }
  // Folding in 60 keeps the tick a divisor of 60: intervals 90 and 120 give gcd(30, 60) = 30. With
  // no positive interval the tick is 60.
  tick_ = tick == 0 ? 60 : Gcd(tick, 60);
  elapsed_ = 0;
  StopTimer();
}

void CheckScheduler::ComputeTick(const ConfigProfile& profile) {
  std::vector<int32_t> intervals;
  // Each mailbox in the profile contributes its interval, the inactive ones included.
  for (int32_t i = 0; i < profile.mailboxes.Count(); ++i) intervals.push_back(profile.mailboxes[i]->checkInterval);
  ComputeTick(intervals);
}

void CheckScheduler::StartTimer() {
  if (tick_ < 1) {
    StopTimer();
    step_ = 0;
    return;
  }
  elapsed_ = 0;
  ArmTimer();
}

void CheckScheduler::ArmTimer() {
  const int32_t remaining = tick_ - elapsed_;
  if (remaining < 1) {
    StopTimer();
    return;
  }
  // The cap keeps one timer period at kMaxStep seconds or less. OnTimer adds this step to elapsed_
  // when the period ends.
  step_ = std::min(remaining, kMaxStep);
  timer_.Set(static_cast<uint32_t>(step_) * 1000u);
  timerOn_ = true;
}

void CheckScheduler::StopTimer() {
  if (timerOn_) timer_.Kill();
  timerOn_ = false;
  elapsed_ = 0;
}

bool CheckScheduler::OnTimer(std::vector<AgentServer*>& agents, const ConfigProfile& profile, Host& host) {
  // The timer repeats, so it is killed and rearmed before CheckDue runs. Once a tick is reached,
  // elapsed_ goes back to 0 and the next period covers a whole tick.
  elapsed_ += step_;
  const bool due = elapsed_ >= tick_;
  if (due) elapsed_ = 0;
  timer_.Kill();
  timerOn_ = false;
  ArmTimer();
  if (due) CheckDue(agents, profile, host);
  return due;
}

void CheckScheduler::CheckDue(std::vector<AgentServer*>& agents, const ConfigProfile& profile, Host& host) {
  for (AgentServer* agent : agents) {
    if (agent == nullptr || agent->Mailbox() == nullptr) continue;
    ConfigMailbox& mb = *agent->Mailbox();
    if (!mb.active || mb.checkInterval < 1) continue;
    // The countdown falls by a whole tick and stops at 0. A 300-second interval with a 60-second
    // tick is checked on every fifth tick.
    agent->checkCountdown = std::max(agent->checkCountdown - tick_, 0);
    if (agent->checkCountdown > 0) continue;
    // The outbox is recognised by the address of its record, not by its name.
    if (&mb == profile.outboxFolder) {
      // SendQueue resets the countdown when there is something to send.
      host.SendQueue(*agent);
      continue;
    }
    // The countdown restarts before the open. If the session is still open, OpenMailbox does
    // nothing for action 2, because BringsToFront is false for it.
    agent->checkCountdown = mb.checkInterval;
    OpenMailbox(*agent, 2, 0, 0, kNoCount, host);
  }
}

int32_t CheckScheduler::ChooseAction(const ConfigMailbox& mailbox, int32_t action, int32_t& count) {
  // Only action 2 is rewritten. Every other action passes through unchanged.
  if (action != 2) return action;
  // When no count was given, the mailbox keeps cache counters, and either incoming marker is 0,
  // the count is set to 0 and action 9 is chosen.
  if (count == kNoCount && mailbox.cacheCountersLevel != 0 &&
      (mailbox.firstIncoming == 0 || mailbox.lastIncoming == 0)) {
    count = 0;
    return 9;
  }
  // Folders and inactive mailboxes get action 5 instead of 2.
  if (mailbox.IsFolder() || !mailbox.active) return 5;
  return action;
}

void CheckScheduler::OpenMailbox(AgentServer& agent, int32_t action, int32_t arg1, int32_t arg2, int32_t count,
                                 Host& host) {
  action = ChooseAction(*agent.Mailbox(), action, count);
  // The front test uses the chosen action, so a 2 rewritten to 9 or 5 is tested as that value.
  const bool front = BringsToFront(action);
  // An agent with a session already running never gets a second one; at most its window is shown.
  if (host.IsOpen(agent)) {
    if (front) host.ShowOpen(agent, action == 6);
    return;
  }
  host.StartSession(agent, action, arg1, arg2, count);
}
