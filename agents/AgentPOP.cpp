#include "agents/AgentPOP.h"

#include <algorithm>
#include <cstring>

#include "agents/ConnectionOptions.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GStringStream.h"

AgentPOP::~AgentPOP() { client_.abort(); }

void AgentPOP::Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) {
  AgentServer::Init(app, mailbox, configFolder, openFlags);
  const ServiceEndpoint to = ServiceEndpointFor(*mailbox, ConfigProvider::kPop3);
  lookup_.Clear();
  client_.setUp(mailbox->name, to.host, to.user, to.password, to.port, to.tls);
  ownError_ = "";
}

uint32_t AgentPOP::Connect() {
  ownError_ = "";
  nextAhead_ = 0;
  lookup_.Clear();
  // A configured value that would break a command line: no connection at all.
  if (Mailbox() != nullptr && !(ownError_ = Mailbox()->CommandValueError()).IsEmpty()) return 2;
  return client_.connect();
}

uint32_t AgentPOP::Login() {
  const uint32_t result = StartLogin();
  return result != 0 ? result : FinishLogin();
}

uint32_t AgentPOP::StartLogin() {
  ownError_ = "";
  const uint32_t result = client_.login();
  if (result != 0) return result;
  const uint32_t sent = client_.sendCapabilitiesAhead();
  // Not sent (1): FinishLogin sends it.
  return sent == 1 ? 0 : sent;
}

uint32_t AgentPOP::FinishLogin() {
  ownError_ = "";
  // Only what the server offers decides whether commands are pipelined; a
  // refused CAPA just means one command at a time.
  const uint32_t capa = client_.capabilities();
  return capa == 1 ? 0 : capa;
}

uint32_t AgentPOP::StartLogout() { return client_.sendQuit(); }

uint32_t AgentPOP::Disconnect() {
  ownError_ = "";
  // Deletions take effect only when the server answers QUIT with "+OK": a
  // session that ended before that deleted nothing.
  const bool wasConnected = client_.isConnected();
  uint32_t result = client_.quit();
  if (result == 0 && !wasConnected) {
    ownError_ = "The connection ended before QUIT was confirmed";
    result = platform::wsa::kDisconnected;
  }
  if (client_.isConnected()) client_.abort();
  lookup_.Clear();
  ResetStreamState();
  return result;
}

bool AgentPOP::IsConnected() { return client_.isConnected(); }

void AgentPOP::Abort() { client_.abort(); }

GString AgentPOP::GetErrorText() { return ownError_.IsEmpty() ? client_.errorText() : ownError_; }

bool AgentPOP::Ping() { return client_.noop() == 0; }

uint32_t AgentPOP::ReadStatus(int32_t flags) {
  ownError_ = "";
  lookup_.Clear();
  // A failure here fails the check before any entry is matched, so nothing
  // cached is dropped for a listing that could not be read whole; the
  // client's error text says why.
  uint32_t result = client_.stat();
  if (result != 0) return result;
  const uint32_t count = client_.messageCount();
  if (count > 0) {
    if ((flags & kSyncFull) != 0) {
      result = client_.listAll();
      if (result != 0) return result;
    }
    bool haveIds = false;
    if ((flags & kSyncKeepIds) != 0 && client_.hasTable()) {
      const GPopClient::MessageTable& table = client_.table();
      haveIds = table.Count() > 0 && !table[0].uid.IsEmpty();
    }
    if (!haveIds) {
      result = client_.uidlAll();
      if (result != 0) return result;
    }
    BuildLookup();
  }
  SetCounters(static_cast<int32_t>(count), 1, static_cast<int32_t>(count));
  return 0;
}

void AgentPOP::BuildLookup() {
  lastFound_ = SIZE_MAX;
  const GPopClient::MessageTable& table = client_.table();
  lookup_.Build(static_cast<size_t>(table.Count()),
                [&table](size_t row) { return table[static_cast<int32_t>(row)].uid.Buffer(); });
}

int32_t AgentPOP::FindMessageNumber(const char* id) {
  if (client_.messageCount() < 1 || id == nullptr || id[0] == '\0') return -1;
  // The message's own number, never its row: the two differ once a message
  // was deleted in this session.
  const GPopClient::MessageTable& table = client_.table();
  if (!lookup_.Empty()) {
    // An index mostly lists its entries in maildrop order: the row after the
    // last one found is tried first, and taken only when it is the first row
    // with this id, as the lookup would answer.
    const size_t guess = lastFound_ + 1;
    if (guess < static_cast<size_t>(table.Count()) && lookup_.IsFirst(guess) &&
        std::strcmp(table[static_cast<int32_t>(guess)].uid.Buffer(), id) == 0) {
      lastFound_ = guess;
      return static_cast<int32_t>(table[static_cast<int32_t>(guess)].number);
    }
    const int32_t row = lookup_.Find(id, static_cast<size_t>(table.Count()),
                                     [&table](size_t r) { return table[static_cast<int32_t>(r)].uid.Buffer(); });
    if (row < 0) return -1;
    lastFound_ = static_cast<size_t>(row);
    return static_cast<int32_t>(table[row].number);
  }
  for (int32_t i = 0; i < table.Count(); ++i) {
    if (std::strcmp(table[i].uid.Buffer(), id) == 0) return static_cast<int32_t>(table[i].number);
  }
  return -1;
}

uint32_t AgentPOP::ReadListItem(int32_t, int32_t first, int32_t last, int32_t n, GInternetMessage& message,
                                bool& stop) {
  ownError_ = "";
  if (n < 1 || n < first) return 1;
  if (n > last || static_cast<uint32_t>(n) > client_.messageCount()) {
    stop = true;
    return 0;
  }
  const uint32_t number = static_cast<uint32_t>(n);
  uint32_t size = 0;
  const uint32_t sized = client_.size(number, size);
  if (sized != 0 || size == GPopClient::kNoSize) size = 0;
  if (!client_.isConnected()) {
    if (sized != 0) return sized;
    return client_.lastError() != 0 ? client_.lastError() : 1;
  }
  GString uid;
  uint32_t result = client_.uid(number, uid);
  if (result == 0 && uid.IsEmpty()) {
    ownError_ = "Cannot scan UIDL result";
    result = 2;
  }
  if (result != 0) return result;
  if (client_.commandsAhead() == 0) nextAhead_ = number;
  // (Commands ahead that are not this item's are dropped by its TOP.)
  if (client_.pipelining() && client_.commandsAhead() <= GPopClient::kMaxAhead / 2 && nextAhead_ >= number) {
    // The next headers are asked for a window at a time: the server
    // prepares them while this one is parsed and filed. Only items that
    // need no LIST or UIDL of their own are asked for ahead. A failed send
    // shows again, and is reported, on this item's TOP.
    const uint32_t end = static_cast<uint32_t>(last) < client_.messageCount() ? static_cast<uint32_t>(last)
                                                                               : client_.messageCount();
    uint32_t until = nextAhead_;
    while (until <= end && until - nextAhead_ < GPopClient::kMaxAhead && client_.tableAnswers(until)) ++until;
    uint32_t sent = 0;
    if (until > nextAhead_ && client_.sendTopsAhead(nextAhead_, until - 1, 0, sent) == 0) nextAhead_ += sent;
  }
  result = client_.top(number, 0);
  if (result != 0) return result;
  // The whole header is taken first, so none of the response is left however
  // the header parse ends. Lines after the header (a server that sends more
  // than asked) are read and dropped.
  header_.Clear();
  GString line;
  bool inHeader = true;
  for (bool end = false;;) {
    if (!client_.ReadLine(line, end)) {
      if (client_.LineTooLong()) return 2;
      return client_.lastError() != 0 ? client_.lastError() : 3;
    }
    if (end) break;
    if (!inHeader) continue;
    if (line.IsEmpty()) inHeader = false;
    if (static_cast<uint64_t>(header_.Length()) + static_cast<uint64_t>(line.Length()) + 2 > kMaxHeaderBytes) {
      ownError_ = GString("The header of message ") + GString(number) + " is too long (over " +
                  GString(kMaxHeaderBytes) + " bytes)";
      // The rest of it is not read: the connection goes.
      client_.abort();
      return 2;
    }
    header_.Append(line.Buffer(), line.Length());
    header_.Append("\r\n", 2);
  }
  GStringStream in(&header_);
  bool end = false;
  if (!message.ParseHeader(in, end)) return 3;
  message.number = n;
  message.uid = uid;
  message.size = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  message.state.cacheLevel = GMailboxIndex::kLevelSummary;
  return 0;
}

uint32_t AgentPOP::RetrievePreview(int32_t n, int32_t lines) {
  ownError_ = "";
  if (n < 1) return 1;
  if (lines < 0) lines = 0;
  SendPlannedAhead(static_cast<uint32_t>(n), lines);
  return client_.top(static_cast<uint32_t>(n), static_cast<uint32_t>(lines));
}

uint32_t AgentPOP::RetrieveMessage(int32_t n) {
  ownError_ = "";
  if (n < 1) return 1;
  SendPlannedAhead(static_cast<uint32_t>(n), -1);
  return client_.retrieve(static_cast<uint32_t>(n));
}

void AgentPOP::PlanRetrievals(std::vector<PlannedRetrieval> plan) {
  plan_ = std::move(plan);
  planNext_ = 0;
}

void AgentPOP::SendPlannedAhead(uint32_t n, int32_t lines) {
  if (plan_.empty() || !client_.pipelining()) return;
  const uint32_t ahead = client_.commandsAhead();
  if (ahead == 0) {
    // The window starts with this retrieval, when the plan has it next.
    const size_t limit = std::min(plan_.size(), planNext_ + GPopClient::kMaxAhead);
    size_t k = planNext_;
    while (k < limit && !(plan_[k].lines == lines && FindMessageNumber(plan_[k].uid) == static_cast<int32_t>(n))) ++k;
    if (k == limit) return;
    planNext_ = k;
  } else if (planNext_ == 0 || ahead > GPopClient::kMaxAhead / 2) {
    // Replies outstanding that are not the plan's, or a window still full.
    return;
  }
  GPopClient::Retrieval items[GPopClient::kMaxAhead];
  size_t rows[GPopClient::kMaxAhead];
  uint32_t count = 0;
  for (size_t k = planNext_; k < plan_.size() && count < GPopClient::kMaxAhead; ++k) {
    const int32_t number = FindMessageNumber(plan_[k].uid);
    // A message the server no longer has is not asked for by the pass.
    if (number < 1) continue;
    items[count] = GPopClient::Retrieval{static_cast<uint32_t>(number), plan_[k].lines};
    rows[count++] = k;
  }
  uint32_t sent = 0;
  // A failed send shows again, and is reported, on this retrieval's own command.
  if (count > 0 && client_.sendRetrievalsAhead(items, count, sent) == 0 && sent > 0) planNext_ = rows[sent - 1] + 1;
}

uint32_t AgentPOP::DeleteMessages(const std::vector<int32_t>& numbers, std::vector<uint32_t>& results) {
  ownError_ = "";
  results.assign(numbers.size(), 1);
  std::vector<uint32_t> wire;
  std::vector<size_t> from;
  uint32_t first = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 1) {
      if (first == 0) first = 1;
      continue;
    }
    wire.push_back(static_cast<uint32_t>(numbers[i]));
    from.push_back(i);
  }
  if (wire.empty()) return first;
  std::vector<uint32_t> got(wire.size(), 1);
  const uint32_t code = client_.removeAll(wire.data(), static_cast<uint32_t>(wire.size()), got.data());
  int32_t confirmed = 0;
  for (size_t j = 0; j < wire.size(); ++j) {
    results[from[j]] = got[j];
    if (got[j] == 0) ++confirmed;
  }
  // A session that ended early deletes nothing at the server.
  if (confirmed > 0 && client_.isConnected()) {
    const int32_t total = mailbox_->numTotalMessages - confirmed;
    SetCounters(total, 1, total);
  }
  return first != 0 ? first : code;
}

uint32_t AgentPOP::DeleteMessage(int32_t n) {
  ownError_ = "";
  if (n < 1) return 1;
  const uint32_t result = client_.remove(static_cast<uint32_t>(n));
  if (result == 0) {
    const int32_t total = mailbox_->numTotalMessages - 1;
    SetCounters(total, 1, total);
  }
  return result;
}
