#include "agents/MailboxTransfer.h"

#include "agents/AgentServer.h"

uint32_t TransferMessages(GTask*, AgentServer&, const std::vector<GString>& ids, AgentServer&, bool,
                          TransferResult& result) {
  result.failed = static_cast<int32_t>(ids.size());
  result.error = "Copying between mailboxes is not available.";
  return 1;
}
