// Copying and moving messages between mailboxes.
//
// Between two IMAP mailboxes of the same account on the same server the
// server copies (COPY); otherwise the message is taken whole from the source
// (from the cache when it holds the whole message, else downloaded) and
// appended to the target. A move deletes from the source only what the
// target confirmed. Both agents must be attached by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/GString.h"

class AgentServer;
class GTask;

struct TransferResult {
  int32_t copied = 0;
  int32_t failed = 0;
  GString error;  // the first failure's text
};

// ids: the index identifiers of the messages in from. Returns 0 when every
// message arrived, else the first failure's code.
uint32_t TransferMessages(GTask* task, AgentServer& from, const std::vector<GString>& ids, AgentServer& to, bool move,
                          TransferResult& result);
