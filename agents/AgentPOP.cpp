#include "agents/AgentPOP.h"

#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GStringStream.h"

AgentPOP::~AgentPOP() { client_.abort(); }

void AgentPOP::Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) {
  AgentServer::Init(app, mailbox, configFolder, openFlags);
  GString host;
  uint32_t port = static_cast<uint32_t>(ConfigProvider::DefaultPort(ConfigProvider::kPop3));
  bool tls = false;
  GString user = mailbox->account;
  GString password = mailbox->password;
  if (mailbox->provider != nullptr) {
    const ConfigProvider::ServiceRecord& service = mailbox->provider->Get(ConfigProvider::kPop3);
    host = service.host;
    if (service.port > 0) port = static_cast<uint32_t>(service.port);
    tls = service.UseSsl();
    if (user.IsEmpty()) user = service.user;
    if (password.IsEmpty()) password = service.password;
  }
  lookup_.clear();
  client_.setUp(mailbox->name, host, user, password, port, tls);
  ownError_ = "";
}

uint32_t AgentPOP::Connect() {
  ownError_ = "";
  nextAhead_ = 0;
  lookup_.clear();
  // A configured value that would break a command line: no connection at all.
  if (Mailbox() != nullptr && !(ownError_ = Mailbox()->CommandValueError()).IsEmpty()) return 2;
  return client_.connect();
}

uint32_t AgentPOP::Login() {
  ownError_ = "";
  const uint32_t result = client_.login();
  if (result != 0) return result;
  // Only what the server offers decides whether commands are pipelined; a
  // refused CAPA just means one command at a time.
  const uint32_t capa = client_.capabilities();
  return capa == 1 ? 0 : capa;
}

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
  lookup_.clear();
  ResetStreamState();
  return result;
}

bool AgentPOP::IsConnected() { return client_.isConnected(); }

void AgentPOP::Abort() { client_.abort(); }

GString AgentPOP::GetErrorText() { return ownError_.IsEmpty() ? client_.errorText() : ownError_; }

bool AgentPOP::Ping() { return client_.noop() == 0; }

uint32_t AgentPOP::ReadStatus(int32_t flags) {
  ownError_ = "";
  lookup_.clear();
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
      const GVector<GPopClient::MessageEntry>& table = client_.table();
      GLockGuard hold(table);
      haveIds = table.Count() > 0 && !table[0].uid.IsEmpty();
    }
    if (!haveIds) {
      result = client_.uidlAll();
      if (result != 0) return result;
    }
    const GVector<GPopClient::MessageEntry>& table = client_.table();
    GLockGuard hold(table);
    lookup_.reserve(static_cast<size_t>(table.Count()));
    for (int32_t i = 0; i < table.Count(); ++i) {
      const GString& uid = table[i].uid;
      // The keys view the table's own texts, which stay as they are until
      // the next listing or connection, and the lookup is cleared before it.
      if (!uid.IsEmpty()) {
        lookup_.emplace(std::string_view(uid.Buffer(), static_cast<size_t>(uid.Length())),
                        static_cast<int32_t>(table[i].number));
      }
    }
  }
  SetCounters(static_cast<int32_t>(count), 1, static_cast<int32_t>(count));
  return 0;
}

int32_t AgentPOP::FindMessageNumber(const char* id) {
  if (client_.messageCount() < 1 || id == nullptr || id[0] == '\0') return -1;
  if (!lookup_.empty()) {
    const auto found = lookup_.find(std::string_view(id));
    return found != lookup_.end() ? found->second : -1;
  }
  // The message's own number, never its row: the two differ once a message
  // was deleted in this session.
  const GVector<GPopClient::MessageEntry>& table = client_.table();
  GLockGuard hold(table);
  for (int32_t i = 0; i < table.Count(); ++i) {
    if (table[i].uid == id) return static_cast<int32_t>(table[i].number);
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
  return client_.top(static_cast<uint32_t>(n), lines < 0 ? 0u : static_cast<uint32_t>(lines));
}

uint32_t AgentPOP::RetrieveMessage(int32_t n) {
  ownError_ = "";
  if (n < 1) return 1;
  return client_.retrieve(static_cast<uint32_t>(n));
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
