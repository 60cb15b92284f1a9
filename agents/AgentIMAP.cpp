#include "agents/AgentIMAP.h"

#include <cstring>

#include "agents/ConnectionOptions.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "foundation/GFile.h"
#include "foundation/GReplacingFile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"

namespace {

// The longest preview asked for: a line count beyond this is a whole message
// in all but name, and lines x 50 must not overflow.
constexpr int32_t kMaxPreviewLines = 1 << 20;
constexpr int32_t kBytesPerLine = 50;

// A message being appended, kept whole: APPEND announces its size first.
struct AppendBufferHolder {
  GStringBuffer buffer;
};
class AppendBuffer : private AppendBufferHolder, public GStringStream {
 public:
  AppendBuffer() : GStringStream(&buffer) {}
  GStringBuffer& Bytes() { return buffer; }

 protected:
  bool DoWrite(const void* bytes, uint32_t size, uint32_t& written) override {
    if (static_cast<uint64_t>(buffer.Length()) + size > GImapClient::kMaxLiteralBytes) {
      written = 0;
      tooLarge_ = true;
      return false;
    }
    return GStringStream::DoWrite(bytes, size, written);
  }

 public:
  bool TooLarge() const { return tooLarge_; }

 private:
  bool tooLarge_ = false;
};

// The side file holds the value in decimal on one line; anything else is damage.
bool ParseValidity(const char* text, uint32_t& value) {
  uint64_t v = 0;
  int digits = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (++digits > 10 || v > 0xFFFFFFFFull) return false;
  }
  if (digits == 0 || *p != '\0') return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

AgentIMAP::~AgentIMAP() { client_.abort(); }

void AgentIMAP::Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) {
  AgentServer::Init(app, mailbox, configFolder, openFlags);
  const ServiceEndpoint to = ServiceEndpointFor(*mailbox, ConfigProvider::kImap4);
  serverFolder_ = mailbox->serverMailbox.IsEmpty() ? GString("INBOX") : mailbox->serverMailbox;
  lookup_.Clear();
  listing_ = false;
  client_.setUp(mailbox->name, to.host, to.port, to.user, to.password, to.tls);
  ownError_ = "";
}

uint32_t AgentIMAP::Connect() {
  ownError_ = "";
  lookup_.Clear();
  listing_ = false;
  // A configured value that would break a command line: no connection at all.
  if (Mailbox() != nullptr && !(ownError_ = Mailbox()->CommandValueError()).IsEmpty()) return 2;
  return client_.connect();
}

uint32_t AgentIMAP::Login() {
  const uint32_t result = StartLogin();
  return result != 0 ? result : FinishLogin();
}

uint32_t AgentIMAP::StartLogin() {
  ownError_ = "";
  const uint32_t result = client_.login();
  return result != 0 ? result : client_.sendSelect(serverFolder_);
}

uint32_t AgentIMAP::FinishLogin() {
  ownError_ = "";
  const uint32_t result = client_.finishSelect();
  if (result == 1 && client_.isConnected()) {
    // The folder is gone (or was never there): the check fails before any
    // entry is matched, so the index stays as it was.
    ownError_ = GString("The folder \"") + serverFolder_ + "\" cannot be selected at the server: " +
                client_.errorText();
  }
  return result;
}

uint32_t AgentIMAP::StartLogout() { return client_.sendLogout(); }

uint32_t AgentIMAP::Disconnect() {
  ownError_ = "";
  lookup_.Clear();
  listing_ = false;
  // CLOSE expunges what this session marked \Deleted, then LOGOUT.
  const uint32_t result = client_.logout();
  if (client_.isConnected()) client_.abort();
  ResetStreamState();
  return result;
}

bool AgentIMAP::IsConnected() { return client_.isConnected(); }

void AgentIMAP::Abort() { client_.abort(); }

GString AgentIMAP::GetErrorText() { return ownError_.IsEmpty() ? client_.errorText() : ownError_; }

bool AgentIMAP::Ping() { return client_.noop() == 0; }

GString AgentIMAP::UidValidityPath() const {
  // The cache folder of this mailbox; "" when it has none.
  const GString& folder = const_cast<AgentIMAP*>(this)->Cache().FolderPath();
  if (folder.IsEmpty()) return GString();
  return folder + "Folder.uidvalidity";
}

AgentIMAP::StoredValidity AgentIMAP::ReadStoredValidity(uint32_t& value) const {
  const GString path = UidValidityPath();
  if (path.IsEmpty() || !GFile::Exists(path)) return StoredValidity::kNone;
  GFile file;
  if (!file.Open(path, 0)) return StoredValidity::kDamaged;
  GString line;
  bool end = false;
  if (!file.ReadLine(line, end) || end) return StoredValidity::kDamaged;
  line.Trim();
  return ParseValidity(line, value) ? StoredValidity::kValue : StoredValidity::kDamaged;
}

bool AgentIMAP::WriteStoredValidity(uint32_t value) {
  const GString path = UidValidityPath();
  if (path.IsEmpty()) return true;
  if (!Cache().Folder().EnsureFolder()) {
    // The cache folder is not open yet: its two levels are made here.
    const GString folder = Cache().FolderPath().Left(Cache().FolderPath().Length() - 1);
    const int32_t cut = folder.FindLast("/");
    if (cut > 0 && !GFile::Exists(folder.Left(cut))) GFile::CreateDirectory(folder.Left(cut));
    if (!GFile::Exists(folder) && !GFile::CreateDirectory(folder)) return false;
  }
  GReplacingFile out(path);
  if (!out.Begin()) return false;
  uint32_t written = 0;
  const GString text = GString(value) + "\r\n";
  if (!out.File().Write(text.Buffer(), static_cast<uint32_t>(text.Length()), written) ||
      written != static_cast<uint32_t>(text.Length())) {
    return out.Failed();
  }
  return out.Commit();
}

uint32_t AgentIMAP::CheckUidValidity() {
  const uint32_t validity = client_.uidValidity();
  // A server that gives none: the UIDs are taken as they come.
  if (validity == 0) return 0;
  uint32_t stored = 0;
  const StoredValidity found = ReadStoredValidity(stored);
  if (found == StoredValidity::kValue && stored == validity) return 0;
  if (found != StoredValidity::kNone) {
    // Another folder under the same name (or a file that cannot be read):
    // the UIDs of the index name other messages now. Every entry goes, with
    // its body, as if the server had removed them all; the listing that
    // follows takes the folder afresh.
    GMailboxIndex& index = Index();
    for (int32_t i = index.Count() - 1; i >= 0; --i) {
      GInternetMessage* m = index.At(i);
      if (m == nullptr) continue;
      if (m->state.read == 0 && Mailbox()->numNewMessages > 0) Mailbox()->numNewMessages -= 1;
      m->state.onServer = 0;
      NotifyMessage(kNotifyRemoved, m);
      if (Cache().RemoveEntry(i, *this) != 0) {
        ownError_ = LastError();
        return 1;
      }
    }
    for (int32_t i = index.HiddenCount() - 1; i >= 0; --i) index.RemoveHidden(i);
    index.SetDirty(true);
    SetIncoming(0, 0);
    // The emptied index is on disk before the new value is: a crash between
    // the two leaves the old value, and the next check drops again.
    if (Cache().IsLoaded() && SaveIndex() != 0) {
      ownError_ = LastError();
      return 1;
    }
  }
  if (!WriteStoredValidity(validity)) {
    ownError_ = GString("The folder's UIDVALIDITY could not be stored in ") + UidValidityPath();
    return 1;
  }
  return 0;
}

uint32_t AgentIMAP::ReadStatus(int32_t flags) {
  ownError_ = "";
  lookup_.Clear();
  uint32_t result = CheckUidValidity();
  if (result != 0) return result;
  const uint32_t count = client_.messageCount();
  if (count > 0) {
    // The table is read again unless this connection has a whole one.
    const bool keep = (flags & kSyncKeepIds) != 0 && client_.uids().size() == count;
    if (!keep) {
      // A failure here fails the check before any entry is matched.
      result = client_.fetchUids();
      if (result != 0) return result;
    }
    BuildLookup();
  }
  SetCounters(static_cast<int32_t>(count), 1, static_cast<int32_t>(count));
  return 0;
}

void AgentIMAP::BuildLookup() {
  const std::vector<GString>& uids = client_.uids();
  lookup_.Build(uids.size(), [&uids](size_t row) { return uids[row].Buffer(); });
}

int32_t AgentIMAP::FindMessageNumber(const char* id) {
  if (id == nullptr || id[0] == '\0') return -1;
  const std::vector<GString>& uids = client_.uids();
  if (uids.empty()) return -1;
  // An EXPUNGE or EXISTS of this session moved the numbers: the lookup
  // follows the table.
  if (!lookup_.Empty() && lookup_.Rows() != uids.size()) BuildLookup();
  if (!lookup_.Empty()) {
    const int32_t row = lookup_.Find(id, uids.size(), [&uids](size_t r) { return uids[r].Buffer(); });
    return row >= 0 ? row + 1 : -1;
  }
  for (size_t i = 0; i < uids.size(); ++i) {
    if (uids[i] == id) return static_cast<int32_t>(i + 1);
  }
  return -1;
}

uint32_t AgentIMAP::BeginList(int32_t, int32_t first, int32_t last) {
  ownError_ = "";
  listing_ = false;
  if (first < 1 || last < first) return 0;
  const uint32_t result = client_.fetchHeaders(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
  if (result == 0) listing_ = true;
  return result;
}

uint32_t AgentIMAP::ReadListItem(int32_t, int32_t first, int32_t last, int32_t n, GInternetMessage& message,
                                 bool& stop) {
  ownError_ = "";
  if (n < 1 || n < first) return 1;
  if (!listing_ || n > last) {
    stop = true;
    return 0;
  }
  GImapClient::HeaderItem item;
  bool done = false;
  const uint32_t result = client_.readNextHeader(item, done);
  if (result != 0) {
    listing_ = false;
    return result;
  }
  if (done) {
    // The server answered fewer messages than asked (some were expunged).
    listing_ = false;
    stop = true;
    return 0;
  }
  if (item.uid.IsEmpty()) {
    ownError_ = GString("Cannot scan the UID of message ") + GString(item.number);
    return 2;
  }
  GStringStream in(&item.header);
  bool end = false;
  if (!message.ParseHeader(in, end)) return 3;
  message.number = static_cast<int32_t>(item.number);
  message.uid = item.uid;
  message.size = item.size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(item.size);
  message.state.cacheLevel = GMailboxIndex::kLevelSummary;
  return 0;
}

uint32_t AgentIMAP::EndList(int32_t) {
  if (!listing_) return 0;
  listing_ = false;
  // A listing left early: the rest of the answer is read, so the connection
  // stays in step; a failure drops it.
  GImapClient::HeaderItem item;
  for (bool done = false; !done;) {
    const uint32_t result = client_.readNextHeader(item, done);
    if (result != 0) {
      client_.abort();
      return result;
    }
  }
  return 0;
}

uint32_t AgentIMAP::RetrievePreview(int32_t n, int32_t lines) {
  ownError_ = "";
  if (n < 1) return 1;
  if (lines < 0) lines = 0;
  if (lines > kMaxPreviewLines) lines = kMaxPreviewLines;
  // lines 0 asks for the header alone.
  return client_.fetchBody(static_cast<uint32_t>(n), lines * kBytesPerLine);
}

uint32_t AgentIMAP::RetrieveMessage(int32_t n) {
  ownError_ = "";
  if (n < 1) return 1;
  return client_.fetchBody(static_cast<uint32_t>(n), -1);
}

uint32_t AgentIMAP::DeleteMessage(int32_t n) {
  ownError_ = "";
  if (n < 1) return 1;
  const uint32_t result = client_.markDeleted(static_cast<uint32_t>(n));
  if (result == 0) {
    // The server removes it at CLOSE; the counters count it out now.
    const int32_t total = mailbox_->numTotalMessages - 1;
    SetCounters(total, 1, total);
  }
  return result;
}

uint32_t AgentIMAP::DeleteAllMessages() {
  ownError_ = "";
  const uint32_t result = client_.markAllDeleted();
  if (result == 0) {
    SetCounters(0, 0, 0);
    SetIncoming(0, 0);
  }
  return result;
}

uint32_t AgentIMAP::CopyToFolder(int32_t n, const char* folder, bool move) {
  ownError_ = "";
  if (n < 1 || folder == nullptr || folder[0] == '\0') return 1;
  uint32_t result = client_.copy(static_cast<uint32_t>(n), folder);
  if (result != 0 || !move) return result;
  result = DeleteMessage(n);
  return result;
}

uint32_t AgentIMAP::AppendBytes(const char* bytes, uint32_t size) {
  ownError_ = "";
  if (bytes == nullptr && size > 0) return 1;
  if (size > GImapClient::kMaxLiteralBytes) {
    ownError_ = GString("The message is too large to append (") + GString(size) + " bytes)";
    return 1;
  }
  if (!client_.isConnected()) {
    const uint32_t connected = EnsureConnected(nullptr, -1, 0);
    if (connected != 0) return connected;
  }
  uint32_t result = client_.append(serverFolder_, size);
  if (result != 0) return result;
  uint32_t written = 0;
  if (size > 0 && (!client_.Write(bytes, size, written) || written != size)) {
    const uint32_t code = client_.lastError();
    client_.appendEnd(true);
    return code != 0 ? code : 1;
  }
  return client_.appendEnd(false);
}

uint32_t AgentIMAP::BeginAppend(GString&, std::unique_ptr<GStream>& stream, int32_t) {
  ownError_ = "";
  stream = std::make_unique<AppendBuffer>();
  return 0;
}

uint32_t AgentIMAP::EndAppend(int32_t, int32_t, int32_t, std::unique_ptr<GStream>& stream) {
  ownError_ = "";
  auto* appended = dynamic_cast<AppendBuffer*>(stream.get());
  if (appended == nullptr) {
    stream.reset();
    return 1;
  }
  GStringBuffer& bytes = appended->Bytes();
  if (appended->TooLarge() || bytes.Failed()) {
    ownError_ = "The message is too large to append";
    stream.reset();
    return 1;
  }
  // The summary for the base's index entry (TakeAppended).
  {
    GStringStream header(&bytes);
    bool end = false;
    scratchMessage_.Reset(1);
    scratchMessage_.ParseHeader(header, end);
  }
  const uint32_t result = AppendBytes(bytes.Buffer(), static_cast<uint32_t>(bytes.Length()));
  stream.reset();
  return result;
}

uint32_t AgentIMAP::CancelAppend(int32_t, int32_t, int32_t, std::unique_ptr<GStream>& stream) {
  // Nothing reached the server yet: the message was only buffered.
  stream.reset();
  return 0;
}
