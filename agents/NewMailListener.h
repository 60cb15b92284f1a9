// NewMailListener: told when a check of a mailbox ends having found new
// messages, on the application's main thread.
#pragma once

#include <cstdint>

class ConfigMailbox;

class NewMailListener {
 public:
  virtual ~NewMailListener() = default;
  // kind: ConfigProfile::kNoticeMailboxes, kNoticeNewsgroups or kNoticeRss.
  virtual void OnNewMail(const ConfigMailbox& mailbox, int32_t kind, int32_t count) = 0;
};
