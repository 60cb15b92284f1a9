/*
 * Copies or moves messages from one mailbox agent into an IMAP agent. TransferMessages decides
 * once whether both mailboxes share an IMAP account. It then either has the server copy each
 * message by number, or reads the complete message from the source's cache, downloading it first
 * when needed, and appends those bytes to the target. The source's index lock is released before
 * the target's is taken, so opposite transfers never hold both. Failures are counted, and the
 * first one's code and text are kept.
 */
#include "agents/MailboxTransfer.h"

#include "agents/AgentIMAP.h"
#include "agents/AgentServer.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GFile.h"
#include "foundation/GLock.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GTask.h"

namespace {

// Host, port and user of an IMAP mailbox's account, as its agent connects.
struct Account {
  GString host;
  int32_t port = 0;
  GString user;
};

// The port falls back to the IMAP default unless the service record gives a positive one, and an
// empty mailbox user falls back to the service's user. Without a provider the host stays empty.
Account AccountOf(const ConfigMailbox& mailbox) {
  Account account;
  account.user = mailbox.account;
  account.port = ConfigProvider::DefaultPort(ConfigProvider::kImap4);
  if (mailbox.provider != nullptr) {
    const ConfigProvider::ServiceRecord& service = mailbox.provider->Get(ConfigProvider::kImap4);
    account.host = service.host;
    if (service.port > 0) account.port = service.port;
    if (account.user.IsEmpty()) account.user = service.user;
  }
  return account;
}

bool SameAccount(const ConfigMailbox* a, const ConfigMailbox* b) {
  if (a == nullptr || b == nullptr) return false;
  const Account x = AccountOf(*a);
  const Account y = AccountOf(*b);
  // An empty host never matches, so a mailbox without a provider always takes the read-and-append
  // path.
  return !x.host.IsEmpty() && x.host.EqualsNoCase(y.host) && x.port == y.port && x.user == y.user;
}

// The whole message as the cache holds it (CR LF line ends).
bool ReadCachedMessage(AgentServer& from, const GInternetMessage& message, GStringBuffer& bytes, GString& error) {
  // cacheFile is relative to the cache's folder.
  const GString path = from.Cache().FolderPath() + message.state.cacheFile;
  GFile file;
  if (!file.Open(path, 0)) {
    error = GString("The cached message cannot be read: ") + path;
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0 || size > static_cast<int64_t>(GImapClient::kMaxLiteralBytes)) {
    error = GString("The cached message cannot be read: ") + path;
    return false;
  }
  bytes.Clear();
  char chunk[64 * 1024];
  for (;;) {
    uint32_t got = 0;
    if (!file.Read(chunk, sizeof chunk, got)) {
      error = GString("The cached message cannot be read: ") + path;
      return false;
    }
    if (got == 0) break;
    // The limit is checked again while reading, since the file can hold more than Size reported. A
    // failed Append is reported the same way.
    if (static_cast<int64_t>(bytes.Length()) + got > static_cast<int64_t>(GImapClient::kMaxLiteralBytes) ||
        !bytes.Append(chunk, static_cast<int32_t>(got))) {
      error = "The message is too large to copy";
      return false;
    }
  }
  return true;
}

GInternetMessage* FindEntry(AgentServer& agent, const char* id) {
  const int32_t at = agent.Index().Find(id);
  return at >= 0 ? agent.Index().At(at) : nullptr;
}

// Only the first failure sets the code and text. A zero code becomes 1 so that first stays
// nonzero: Fail with code 0 and then code 7 leaves first at 1.
void Fail(TransferResult& result, uint32_t& first, uint32_t code, const GString& text) {
  result.failed += 1;
  if (first == 0) {
    first = code != 0 ? code : 1;
    result.error = text.IsEmpty() ? GString("The message could not be copied") : text;
  }
}

}  // namespace

uint32_t TransferMessages(GTask* task, AgentServer& from, const std::vector<GString>& ids, AgentServer& to, bool move,
                          TransferResult& result) {
  result = TransferResult();
  auto* target = dynamic_cast<AgentIMAP*>(&to);
  if (target == nullptr) {
    // Every id is counted as failed when the transfer cannot start.
    result.failed = static_cast<int32_t>(ids.size());
    result.error = "Messages can be copied only into an IMAP mailbox.";
    return 1;
  }
  if (&from == &to) {
    result.failed = static_cast<int32_t>(ids.size());
    result.error = "A message cannot be copied into its own mailbox.";
    return 1;
  }
  auto* source = dynamic_cast<AgentIMAP*>(&from);
  const bool atServer = source != nullptr && SameAccount(from.Mailbox(), to.Mailbox());
  uint32_t first = 0;
  GStringBuffer bytes;
  for (const GString& id : ids) {
    // Once a stop is requested, each remaining id is still counted as failed rather than silently
    // skipped.
    if (task != nullptr && task->IsStopRequested()) {
      Fail(result, first, 1, "Interrupted");
      continue;
    }
    // One index lock at a time: the target's worker may be copying the
    // other way.
    bool copied = false;
    {
      GLockGuard holdFrom(from.Index());
      GInternetMessage* message = FindEntry(from, id);
      if (message == nullptr) {
        Fail(result, first, 1, GString("No message ") + id + " in the mailbox");
        continue;
      }
      if (atServer) {
        // The server copies: the message never travels.
        uint32_t code = from.EnsureConnected(task, 0, 0);
        const int32_t n = code == 0 ? from.FindMessageNumber(id) : -1;
        // A message the server no longer numbers fails with code 1. Its text names the message if
        // the connection is still up, and gives the connection's error otherwise.
        if (code == 0 && n < 1) code = 1;
        if (code == 0) code = source->CopyToFolder(n, target->ServerFolder(), false);
        if (code != 0) {
          const GString text = n < 1 && from.IsConnected() ? GString("The server no longer has message ") + id
                                                            : from.GetErrorText();
          Fail(result, first, code, text);
          continue;
        }
        copied = true;
      } else if (message->state.cacheLevel != GMailboxIndex::kLevelComplete || message->state.cacheFile.IsEmpty()) {
        // Only an incomplete or uncached message is downloaded; the read below needs the whole
        // message in the cache.
        const uint32_t code = from.RetrieveToCache(task, message, -1);
        if (code != 0) {
          Fail(result, first, code, from.LastError());
          continue;
        }
      }
      if (!copied) {
        GString error;
        // bytes is reused for every message; ReadCachedMessage clears it first.
        if (!ReadCachedMessage(from, *message, bytes, error)) {
          Fail(result, first, 1, error);
          continue;
        }
      }
    }
    if (!copied) {
      // The target's index lock guards its connection against its own worker.
      GLockGuard holdTo(to.Index());
      const uint32_t code = target->AppendBytes(bytes.Buffer(), static_cast<uint32_t>(bytes.Length()));
      if (code != 0) {
        Fail(result, first, code, to.GetErrorText());
        continue;
      }
    }
    result.copied += 1;
    // Only a message the target confirmed leaves the source.
    if (move) {
      GLockGuard holdFrom(from.Index());
      GInternetMessage* message = FindEntry(from, id);
      // A message already gone from the source's index counts as deleted. A failed delete adds to
      // failed although copied was already counted.
      const uint32_t code = message != nullptr ? from.DeleteFromMailbox(task, message, true) : 0;
      if (code != 0) Fail(result, first, code, from.LastError());
    }
  }
  // This is zero only when no Fail was called.
  return first;
}
