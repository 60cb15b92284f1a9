#include "agents/AgentServer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "agents/GCacheFolder.h"
#include "config/ConfigMailbox.h"
#include "foundation/GFile.h"
#include "foundation/GLogSink.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "foundation/GTask.h"
#include "foundation/GWinApp.h"
#include "platform/Thread.h"

namespace {

// Each status text starts with a key between '#' signs; ShowStatus passes such a text through
// Translate, which without an application drops the key and shows the rest.
constexpr const char* kStatusWaiting = "#106480#Attesa server...";
constexpr const char* kStatusConnecting = "#18015#Connessione...";
constexpr const char* kStatusLogin = "#18020#Autenticazione...";
constexpr const char* kStatusConnected = "#18035#Connesso";
constexpr const char* kStatusDisconnecting = "#18025#Disconnessione...";
constexpr const char* kStatusFullSync = "#106125#Sincronizzazione completa";
constexpr const char* kStatusMinimalSync = "#106120#Sincronizzazione minima";
constexpr const char* kStatusCheckingCount = "#18060#Controlla giacenza...";
constexpr const char* kStatusListing = "#18075#Lettura elenco {1}-{2}...";
constexpr const char* kStatusPercent = "#18875#{1}% ({2} msg)";
constexpr const char* kStatusMessages = "#18065#Messaggi: {1}";
constexpr const char* kStatusNew = "#18070#Nuovi: {1}";
constexpr const char* kTextCancelled = "#18110#Operazione interrotta";
constexpr const char* kStatusInterrupting = "#106145#Interruzione in corso...";
constexpr const char* kStatusInterrupted = "#106150#Interrotto";
constexpr const char* kStatusDownloading = "#19030#Scaricamento: {1}%";
constexpr const char* kStatusRetrieving = "#18205#Recupero msg {1}";

// The least time between two progress lines in ListRange and DownloadPass; it is compared by
// unsigned difference, so a wrap of the millisecond clock still gives the elapsed time.
constexpr uint32_t kProgressIntervalMs = 2000;

// A message stream that owns its buffer, for the default append.
struct BufferHolder {
  GStringBuffer buffer;
};
// BufferHolder is listed before GStringStream among the bases, so its buffer is built before
// GStringStream is given its address, and it lives exactly as long as the stream.
class MemoryStream : private BufferHolder, public GStringStream {
 public:
  MemoryStream() : GStringStream(&buffer) {}
};

// Sorted, disjoint [low, high] ranges of source numbers known to the index.
struct Range {
  int32_t low;
  int32_t high;
};

// A plain vector: the pass merges every entry's number, and GVector takes
// its lock on each access. Numbers mostly come in order, so the place is
// found by a binary search and is mostly the last range.
void MergeNumber(std::vector<Range>& ranges, int32_t n) {
  // The first range that ends at n - 1 or later.
  const auto at = std::lower_bound(ranges.begin(), ranges.end(), n,
                                   [](const Range& r, int32_t value) { return r.high < value - 1; });
  // Example: with ranges [1,3] and [5,9] and n = 4, the search stops at [1,3] because its high 3
  // is not below n - 1, so pos = 0.
  const size_t pos = static_cast<size_t>(at - ranges.begin());
  // In 64 bits: n may be the largest message number.
  const int64_t next = static_cast<int64_t>(n) + 1;
  // The range at pos touches or holds n only when it starts no later than n + 1; otherwise n lies
  // strictly between two ranges or past the last one, and it gets a range of its own at pos, which
  // keeps the vector sorted.
  if (pos < ranges.size() && ranges[pos].low <= next) {
    Range& r = ranges[pos];
    if (n >= r.low && n <= r.high) return;
    if (n == r.low - 1) {
      r.low = n;
    } else if (n == static_cast<int64_t>(r.high) + 1) {
      // Continuing the example: 4 = 3 + 1 makes [1,4], and since [5,9] starts at 5 = n + 1, the
      // two become [1,9].
      r.high = n;
      // Joined to the next range when they now touch.
      if (pos + 1 < ranges.size() && ranges[pos + 1].low == next) {
        r.high = ranges[pos + 1].high;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(pos) + 1);
      }
    }
    return;
  }
  try {
    // Example: with only [1,9] present, n = 12 finds no range whose high is at least 11, so pos =
    // 1 and [12,12] is appended.
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(pos), Range{n, n});
  } catch (const std::bad_alloc&) {
    // Left out: the number is listed again, and matched by identifier.
  }
}

}  // namespace

// The index's identifiers by a hash of their bytes (ASCII letters folded
// for an index that compares without case): a listing asks it whether an
// identifier is indexed instead of scanning every entry for each listed
// message. A miss is certain; a hit is confirmed against the entry itself,
// so the answer is the index's own Find / FindHidden (the first equal entry
// wins). The caller holds the index's lock exclusively for the table's
// whole life: entries are read without taking it again.
class IndexIdTable {
 public:
  // Case sensitivity is read once. Hash and Same both follow it, so when the index ignores case,
  // identifiers that differ only in letter case land on the same chain and match.
  explicit IndexIdTable(const GMailboxIndex& index) : index_(index), caseSensitive_(index.CaseSensitive()) {}

  // Every entry of the index; false when memory runs out.
  bool Fill() {
    // StateAtHeld reads without taking the lock, so the caller must hold it. Visible and hidden
    // entries are kept apart by the slot's hidden flag, and each position counts within its own
    // list.
    const int32_t visible = index_.Count();
    const int32_t hidden = index_.HiddenCount();
    if (!Reserve(visible + hidden)) return false;
    for (int32_t i = 0; i < visible; ++i) AddVisible(index_.StateAtHeld(i)->uid, i);
    for (int32_t i = 0; i < hidden; ++i) AddHidden(index_.HiddenStateAtHeld(i)->uid, i);
    return true;
  }

  // Sizes the table for count identifiers; false when memory runs out.
  bool Reserve(int32_t count) {
    // The slot count is a power of two, so a hash is reduced with a mask, and it is at least twice
    // count plus 16. Example: count 100 needs 216, so 16 doubles up to 256. Insert grows the table
    // once it is more than half full, so every probe finds an empty slot to stop at.
    size_t slots = 16;
    while (slots < static_cast<size_t>(count) * 2 + 16) slots <<= 1;
    try {
      slots_.assign(slots, Slot{});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Both Add methods skip an identifier already present in the same list, so only the first equal
  // entry is kept.
  void AddVisible(const char* id, int32_t position) { Insert(id, position, false); }
  void AddHidden(const char* id, int32_t position) { Insert(id, position, true); }
  // Find returns the visible position or -1; IsHidden only tells whether any hidden entry matches.
  int32_t Find(const char* id) const { return Lookup(id, false); }
  bool IsHidden(const char* id) const { return Lookup(id, true) >= 0; }

 private:
  struct Slot {
    uint32_t tag = 0;        // hash bits; 0: empty
    // A position within the visible list or the hidden list, as the hidden flag says.
    int32_t position = -1;
    bool hidden = false;
  };

  // Folds one byte at a time for Same; FoldWord does the same for eight bytes at once in Hash, so
  // equal-ignoring-case strings hash alike.
  static char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  // The eight bytes of w with ASCII capitals made small (bytes of 0x80 and
  // above untouched): per byte, a capital is one whose low seven bits lie
  // in 'A'..'Z' and whose top bit is clear; the sums cannot carry across
  // bytes.
  static uint64_t FoldWord(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t low = w & ~kHigh;
    // Example for 'A' (0x41): 0x41 + 0x3F = 0x80 sets the top bit, while 0x41 + 0x25 = 0x66 leaves
    // it clear. The byte is therefore a capital, and 0x80 >> 2 = 0x20 turns it into 0x61, 'a'. For
    // '[' (0x5B) the second sum is 0x80, which clears the mark.
    const uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    const uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
    // ~w drops bytes whose own top bit is set, such as 0xC1, whose low seven bits would otherwise
    // look like 'A'.
    const uint64_t capitals = atLeastA & ~aboveZ & ~w & kHigh;
    return w | (capitals >> 2);
  }
  // Eight bytes at a time: an index of thousands of identifiers is hashed
  // once per check.
  uint64_t Hash(const char* id) const {
    const size_t length = std::strlen(id);
    // The length is mixed into the seed, and each word is folded first when the index ignores
    // case.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    auto mix = [&h, this](uint64_t w) {
      if (!caseSensitive_) w = FoldWord(w);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    };
    size_t at = 0;
    for (; length - at >= 8; at += 8) {
      uint64_t w;
      std::memcpy(&w, id + at, 8);
      mix(w);
    }
    if (at < length) {
      // The last bytes, little-endian as a whole word would load them.
      uint64_t w = 0;
      for (size_t k = 0; at + k < length; ++k) w |= static_cast<uint64_t>(static_cast<uint8_t>(id[at + k])) << (8 * k);
      mix(w);
    }
    // The final multiply and shift spread the high bits into the low ones, which choose the probe
    // start; the tag takes the high half.
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
  }
  // With case ignored, only ASCII capitals fold, as in FoldWord, so the hash and the comparison
  // agree on what is equal.
  bool Same(const char* a, const char* b) const {
    if (caseSensitive_) return std::strcmp(a, b) == 0;
    for (; *a != '\0' && Fold(*a) == Fold(*b); ++a, ++b) {
    }
    // The loop stops at the end of a or at the first difference; the strings are equal only if
    // both ended together.
    return *a == *b;
  }
  const char* UidAt(int32_t position, bool hidden) const {
    // A position past its list's count gives nullptr, and a slot pointing there is treated as no
    // match.
    if (position < 0 || position >= (hidden ? index_.HiddenCount() : index_.Count())) return nullptr;
    const GInternetMessage* m = hidden ? index_.HiddenStateAtHeld(position) : index_.StateAtHeld(position);
    return m != nullptr ? m->uid.Buffer() : nullptr;
  }
  void Insert(const char* id, int32_t position, bool hidden) {
    if (id == nullptr) id = "";
    const uint64_t h = Hash(id);
    // The tag takes the high 32 bits with the low bit forced on, so a used slot never holds 0, the
    // empty mark.
    const uint32_t tag = static_cast<uint32_t>(h >> 32) | 1u;
    const size_t mask = slots_.size() - 1;
    // Linear probing: because the table grows past half full, an empty slot always ends the walk.
    for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.tag == 0) {
        slot = Slot{tag, position, hidden};
        ++used_;
        // Grow runs after the slot is written, so the new entry moves with the rest.
        if (used_ * 2 > slots_.size()) Grow();
        return;
      }
      // An equal identifier already there comes first in its list.
      if (slot.tag == tag && slot.hidden == hidden) {
        const char* other = UidAt(slot.position, hidden);
        if (other != nullptr && Same(other, id)) return;
      }
    }
  }
  void Grow() {
    // Every used slot is placed again in a table twice as large; tags and positions stay as they
    // were.
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.tag == 0) continue;
      // The probe start is the low hash bits, which the tag does not keep.
      const char* id = UidAt(s.position, s.hidden);
      const uint64_t h = Hash(id != nullptr ? id : "");
      // No equality check is made here, because the old table held no duplicates.
      size_t at = static_cast<size_t>(h) & mask;
      while (slots_[at].tag != 0) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }
  int32_t Lookup(const char* id, bool hidden) const {
    if (id == nullptr) id = "";
    const uint64_t h = Hash(id);
    const uint32_t tag = static_cast<uint32_t>(h >> 32) | 1u;
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      // An empty slot ends the chain: no later slot can hold this identifier, so the miss is
      // certain.
      if (slot.tag == 0) return -1;
      if (slot.tag != tag || slot.hidden != hidden) continue;
      const char* other = UidAt(slot.position, hidden);
      if (other != nullptr && Same(other, id)) return slot.position;
    }
  }

  // Borrowed. The index must outlive the table, and the positions stored in slots must keep naming
  // the same entries while the table is in use.
  const GMailboxIndex& index_;
  const bool caseSensitive_;
  std::vector<Slot> slots_;
  // The count of used slots, checked against half the table size after each insert.
  size_t used_ = 0;
};

AgentServer::AgentServer() = default;

AgentServer::~AgentServer() = default;

// Runs under the index lock. It clears the error, interrupt and connection state, then points the
// cache at the mailbox's folder.
void AgentServer::Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) {
  GLockGuard hold(Index());
  application_ = app;
  mailbox_ = mailbox;
  openFlags_ = openFlags;
  ResetStreamState();
  {
    GLockGuard errorHold(errorLock_);
    lastError_ = "";
  }
  errorFlag_ = 0;
  busy_ = 0;
  holdsConnection_ = 0;
  interrupted_ = false;
  // A folder compares identifiers without case; any other source compares them exactly.
  Index().SetCaseSensitive(!mailbox->IsFolder());
  localStore_ = mailbox->IsFolder() || IsLocalFolder();
  reduceOnClose_ = false;
  // A folder's index lives at the folder's own path; other kinds keep theirs under the cache
  // folder for their kind and name.
  GString folder = mailbox->IsFolder() ? ConfigMailbox::FolderPath(configFolder, mailbox->name)
                                       : GCacheFolder::FolderFor(configFolder, mailbox->kind, mailbox->name);
  cache_.Init(folder, 1);
  // Once the mailbox has a version of 1 or more, the remembered incoming range is dropped unless
  // counters are cached at level 1.
  if (mailbox->cacheCountersLevel != 1 && mailbox->version >= 1) SetIncoming(0, 0);
  // With no disk cache, nothing survives from before, so the cached counts start at zero.
  if (mailbox->cacheDiskLevel == 0) {
    mailbox->cacheIndexCount = 0;
    mailbox->cacheIndexHiddenCount = 0;
    mailbox->numNewMessages = 0;
  }
}

// ---- defaults of the virtual operations ----

uint32_t AgentServer::DeleteMessageById(const char* id) {
  // The identifier is looked up among the source's current numbers. A result below 1 means the
  // message is not there, and the answer is 1 without calling the source; the two methods below do
  // the same.
  const int32_t n = FindMessageNumber(id);
  if (n < 1) return 1;
  return DeleteMessage(n);
}

uint32_t AgentServer::RetrievePreviewById(const char* id, int32_t lines) {
  const int32_t n = FindMessageNumber(id);
  if (n < 1) return 1;
  return RetrievePreview(n, lines);
}

uint32_t AgentServer::RetrieveMessageById(const char* id) {
  const int32_t n = FindMessageNumber(id);
  if (n < 1) return 1;
  return RetrieveMessage(n);
}

// These are defaults a subclass may override: BeginList and EndList bracket a listing, and
// NewListItem makes one entry per number through ReadListItem.
uint32_t AgentServer::BeginList(int32_t, int32_t, int32_t) { return 0; }

uint32_t AgentServer::NewListItem(int32_t flags, int32_t first, int32_t last, int32_t n,
                                  std::unique_ptr<GInternetMessage>& message, bool& stop) {
  // Each listed number gets a fresh entry, which ListRange then owns and hands to the index.
  message = std::make_unique<GInternetMessage>(1);
  message->Reset(1);
  return ReadListItem(flags, first, last, n, *message, stop);
}

uint32_t AgentServer::EndList(int32_t) { return 0; }

GString AgentServer::NameFor(const char*) { return GString(); }

uint32_t AgentServer::DeleteAllMessages() { return static_cast<uint32_t>(-1); }

// The default always has a slot free; ConnectAndSync waits only when this returns false.
bool AgentServer::AcquireConnection() { return true; }

void AgentServer::ReleaseConnection() {}

bool AgentServer::SetMessageRead(GInternetMessage& message, bool read) {
  // Only the local flag changes here; MarkRead has already adjusted the new count.
  message.state.read = read ? 1 : 0;
  return true;
}

uint32_t AgentServer::BeginAppend(GString&, std::unique_ptr<GStream>& stream, int32_t) {
  // The default append collects the message in memory. EndAppend parses its header, and
  // TakeAppended hands it out.
  stream = std::make_unique<MemoryStream>();
  return 0;
}

// Without an override, a stored message cannot be reopened, so BeginUpdate fails.
uint32_t AgentServer::OpenStored(int32_t, int32_t, int32_t, const char*, std::unique_ptr<GStream>&) { return 1; }

uint32_t AgentServer::EndAppend(int32_t, int32_t, int32_t, std::unique_ptr<GStream>& stream) {
  if (stream == nullptr) return 1;
  bool end = false;
  // The header goes into scratchMessage_, which TakeAppended later copies. The stream is released
  // whether or not the header parsed.
  const bool parsed = scratchMessage_.ParseHeader(*stream, end);
  stream.reset();
  return parsed ? 0 : 1;
}

uint32_t AgentServer::CancelAppend(int32_t, int32_t, int32_t, std::unique_ptr<GStream>& stream) {
  stream.reset();
  return 0;
}

uint32_t AgentServer::TakeAppended(int32_t x, GInternetMessage& message) {
  // appendArg_ keeps the value CommitAppend passes as d.
  appendArg_ = x;
  message = scratchMessage_;
  return 0;
}

bool AgentServer::IsView() { return false; }
bool AgentServer::PreviewIsByLines() { return true; }
bool AgentServer::Ping() { return true; }
bool AgentServer::IsLocalFolder() { return false; }
bool AgentServer::IsPermanentStore() { return true; }

uint32_t AgentServer::AppendMessage(int32_t a, int32_t, int32_t) {
  // Only one append can run at a time. While appendStream_ is set, the agent's own Read and Write
  // go to it (see ActiveStream), so a second append would mix two messages.
  GLockGuard hold(Index());
  if (appendStream_ != nullptr) {
    RecordError("Another message is being appended");
    return 1;
  }
  GString text;
  const uint32_t result = BeginAppend(text, appendStream_, a);
  if (result != 0 || appendStream_ == nullptr) {
    appendStream_.reset();
    RecordLastError();
    // A zero result with no stream still counts as a failure and is reported as 1.
    return result != 0 ? result : 1;
  }
  // The counters include the message at once. appendCounted_ lets AbortAppend take them back;
  // BeginUpdate clears it because an update adds no message.
  appendCounted_ = true;
  mailbox_->numTotalMessages += 1;
  mailbox_->lastMessage += 1;
  mailbox_->lastIncoming += 1;
  mailbox_->cacheIndexCount += 1;
  return 0;
}

uint32_t AgentServer::BeginUpdate(int32_t a, int32_t b, int32_t c, int32_t, const char* name) {
  if (appendStream_ != nullptr) {
    RecordError("Another message is being appended");
    return 1;
  }
  // Reopening a stored message goes through the source, so the connection is made first. On
  // failure appendStream_ stays empty.
  uint32_t result = EnsureConnected(nullptr, 0, 0);
  if (result != 0) return result;
  result = OpenStored(a, b, c, name, appendStream_);
  if (result != 0 || appendStream_ == nullptr) {
    appendStream_.reset();
    RecordLastError();
    return result != 0 ? result : 1;
  }
  appendCounted_ = false;
  return 0;
}

uint32_t AgentServer::CommitAppend(int32_t a, int32_t b, int32_t c, int32_t d, const char* name) {
  // EndAppend takes the stream (the default one deletes it).
  uint32_t result = EndAppend(a, b, c, appendStream_);
  // The stream is cleared whatever EndAppend did with it, so the next append can begin.
  appendStream_.reset();
  appendCounted_ = false;
  if (result != 0) {
    const GString text = GetErrorText();
    RecordError(text.IsEmpty() ? GString("The appended message could not be stored") : text);
    return result;
  }
  // Only a named message enters the index. The name becomes its cache file and, when the header
  // gave no identifier, its identifier too.
  if (name != nullptr && name[0] != '\0') {
    GLockGuard hold(Index());
    auto message = std::make_unique<GInternetMessage>(1);
    result = TakeAppended(d, *message);
    if (result != 0) {
      RecordLastError();
    } else {
      message->number = FindMessageNumber(name);
      message->state = scratchMessage_.state;
      message->state.cacheFile = name;
      if (message->uid.IsEmpty()) message->uid = name;
      // The message's own read flag is kept aside and the entry is added as read, so MarkRead
      // below counts it in numNewMessages only when it is unread.
      const bool read = message->state.read != 0;
      message->state.read = 1;
      GInternetMessage* added = message.get();
      // An entry with the same identifier is replaced in place rather than added a second time.
      const int32_t old = Index().Find(message->uid);
      const bool ok = old >= 0 ? Index().Replace(old, std::move(message)) : Index().Add(std::move(message));
      if (ok) {
        MarkRead(added, read);
        // An appended line would leave a replaced entry in the file too.
        const GMailboxCache::Settings settings = CacheSettings();
        const uint32_t saved = old >= 0 && cache_.IsLoaded() ? cache_.SaveIndex(settings, *this)
                                                             : cache_.AppendEntry(*added, settings, *this);
        // A save failure becomes the result, though the entry stays in memory.
        if (saved != 0) result = saved;
      }
    }
  }
  // The counters are announced on every path that gets here, including a failed TakeAppended.
  NotifyCounters();
  return result;
}

uint32_t AgentServer::AbortAppend(int32_t a, int32_t b, int32_t c, const char*) {
  GLockGuard hold(Index());
  // The subclass's cancel runs first; the stream is then released in every case.
  const uint32_t result = CancelAppend(a, b, c, appendStream_);
  appendStream_.reset();
  if (appendCounted_) {
    // The message AppendMessage counted never arrived.
    appendCounted_ = false;
    ConfigMailbox& mb = *mailbox_;
    // Each counter is lowered only while it is positive, so an abort after the counters were reset
    // cannot drive them negative.
    if (mb.numTotalMessages > 0) mb.numTotalMessages -= 1;
    if (mb.lastMessage > 0) mb.lastMessage -= 1;
    if (mb.lastIncoming > 0) mb.lastIncoming -= 1;
    if (mb.cacheIndexCount > 0) mb.cacheIndexCount -= 1;
    NotifyCounters();
  }
  if (result != 0) RecordLastError();
  return result;
}

// ---- lifecycle ----

uint32_t AgentServer::Attach(GTask* user, bool connect, int32_t flags, int32_t arg) {
  // Attach never connects ahead; AttachConnecting only connects ahead and never synchronises at
  // once.
  return AttachWith(user, connect, flags, arg, false);
}

uint32_t AgentServer::AttachConnecting(GTask* user) { return AttachWith(user, false, 0, 0, true); }

uint32_t AgentServer::AttachWith(GTask* user, bool connect, int32_t flags, int32_t arg, bool connectFirst) {
  // The shared lock is held for as long as the user stays attached. It is released here on
  // failure, and otherwise by Detach when it finds the user.
  LockShared();
  uint32_t result = 0;
  {
    GLockGuard hold(Index());
    // The first user starts with no recorded error.
    if (users_.Count() == 0) {
      errorFlag_ = 0;
      GLockGuard errorHold(errorLock_);
      lastError_ = "";
    }
    // A log-in is started ahead only when the index still has to be read from disk and no
    // connection or slot is held. ConnectAhead comes last in the chain, so it runs only when
    // everything else allows it, and the server's first answers arrive while LoadIndex works.
    const bool ahead = connectFirst && !connect && !cache_.IsLoaded() && !IsConnected() && holdsConnection_ == 0 &&
                       aheadFailure_ == 0 && LogsInAhead() && ConnectAhead();
    GError error = cache_.LoadIndex(CacheSettings(), *this);
    if (error) {
      RecordError(error.Text());
      result = 2;
      // Nothing of the session runs: nothing was sent after the log-in but
      // its first command, and the connection goes without a logout.
      if (ahead) DropConnection();
      aheadFailure_ = 0;
    } else if (ahead && aheadFailure_ == 0) {
      // ConnectAhead may already have failed and set aheadFailure_; only a clean start is finished
      // here.
      const uint32_t finished = FinishLogin();
      if (finished == 0) {
        // The next ConnectAndSync then goes straight on to Synchronise over this connection.
        connectedAhead_ = true;
      } else {
        // The failure is kept so that the user's first connect reports it instead of logging in
        // again.
        aheadFailure_ = finished;
        aheadError_ = GetErrorText();
        DropConnection();
      }
    } else if (connect) {
      result = ConnectAndSync(user, flags, arg);
    }
    // Only a successful attach is added to users_, which decides which Detach is the last one.
    if (result == 0) users_.Add(user);
  }
  if (result != 0) UnlockShared();
  return result;
}

bool AgentServer::ConnectAhead() {
  // Only a free connection slot: waiting for one is ConnectAndSync's.
  if (!AcquireConnection()) return false;
  // From here the slot must be released: DropConnection does so on failure, and DisconnectFrom
  // does so later otherwise.
  holdsConnection_ = 1;
  busy_ = 1;
  NotifyCounters();
  ShowStatus(kStatusConnecting, kStatusProgress);
  uint32_t result = Connect();
  if (result == 0) {
    ShowStatus(kStatusLogin, kStatusProgress);
    result = StartLogin();
  }
  // A failure is kept for ConnectAndSync rather than recorded now; the method still returns true
  // because the attempt was made.
  if (result != 0) {
    aheadFailure_ = result;
    aheadError_ = GetErrorText();
    DropConnection();
  }
  busy_ = 0;
  NotifyCounters();
  // False only when no slot was free. In that case nothing was started, and ConnectAndSync
  // connects in the usual way.
  return true;
}

// Aborts rather than logging out; it is used when the session never got going.
void AgentServer::DropConnection() {
  connectedAhead_ = false;
  if (IsConnected()) Abort();
  if (holdsConnection_ != 0) ReleaseConnection();
  holdsConnection_ = 0;
}

uint32_t AgentServer::Detach(GTask* user, bool forceDisconnect, bool quiet) {
  bool found = false;
  bool last = false;
  uint32_t result = 0;
  {
    GLockGuard hold(Index());
    // Only the first occurrence is removed. An unknown user leaves the shared lock alone below.
    for (int32_t i = 0; i < users_.Count(); ++i) {
      if (users_[i] == user) {
        users_.RemoveAt(i);
        found = true;
        break;
      }
    }
    last = users_.Count() == 0;
    // A failure kept for a session that never synchronised goes with it.
    if (last) aheadFailure_ = 0;
    // The last user's logout is answered while the index is saved: a server
    // may take its time over it (it updates the maildrop), and the saved
    // index does not depend on the answer.
    if (last && !quiet && IsConnected() && StartLogout() == 0) {
      logoutSent_ = true;
      ShowStatus(kStatusDisconnecting, kStatusProgress);
    }
    GString disconnectError;
    // A forced disconnect of a user who is not the last still disconnects at once, with no
    // overlap.
    if ((forceDisconnect || last) && !logoutSent_) {
      result = DisconnectFrom(user, quiet);
      if (result != 0) disconnectError = LastError();
    }
    if (last) {
      // When any cache level is kept, the new count is recounted from the index before it is
      // saved.
      if (mailbox_->cacheDiskLevel != 0 || mailbox_->cacheMemoryLevel != 0) {
        CountNew();
      } else {
        mailbox_->numNewMessages = 0;
      }
      // After a check the cache is brought back to the mailbox's capacity,
      // so that it does not grow check after check.
      uint32_t closed = 0;
      if (reduceOnClose_) {
        reduceOnClose_ = false;
        closed = cache_.ReduceCache(GMailboxCache::kReduceToCapacity, CacheSettings(), *this);
      }
      // A failed Close counts as a failure even if ReduceCache succeeded.
      if (cache_.Close(CacheSettings(), *this) != 0) closed = 1;
      // The error is read now, before DisconnectFrom can record its own over it.
      const GString closeError = closed != 0 ? LastError() : GString();
      if (logoutSent_) {
        result = DisconnectFrom(user, quiet);
        if (result != 0) disconnectError = LastError();
      }
      // Example: a logout error "timeout" and a close error "disk full" are recorded as "timeout;
      // disk full". If only the close failed, its own error stays recorded.
      if (closed != 0) {
        // Both failures matter: an unconfirmed logout and an unsaved index.
        if (result != 0) RecordError(disconnectError + "; " + closeError);
        result = 1;
      }
    }
  }
  ShowStatus("", kStatusFinal);
  NotifyCounters();
  // The closed notice goes out after the index lock is released.
  if (last) NotifyMessage(kNotifyClosed, nullptr);
  // This balances the LockShared of the AttachWith that added the user.
  if (found) UnlockShared();
  return result;
}

uint32_t AgentServer::EnsureConnected(GTask* task, int32_t flags, int32_t arg) {
  GLockGuard hold(Index());
  // Any open connection counts, including one made ahead; ConnectAndSync is reached only when
  // there is none.
  if (IsConnected()) return 0;
  return ConnectAndSync(task, flags, arg);
}

uint32_t AgentServer::ConnectAndSync(GTask* task, int32_t flags, int32_t arg) {
  GLockGuard hold(Index());
  // A new connect clears an earlier Interrupt.
  interrupted_ = false;
  busy_ = 1;
  NotifyCounters();
  // A connection made by AttachConnecting goes on to the synchronisation.
  const bool ahead = connectedAhead_ && IsConnected();
  connectedAhead_ = false;
  // A connection made by an earlier call leaves nothing to do.
  if (IsConnected() && !ahead) {
    busy_ = 0;
    NotifyCounters();
    return 0;
  }
  if (aheadFailure_ != 0) {
    // The connection made while the index was read failed: a log-in is not
    // tried twice.
    const uint32_t failure = aheadFailure_;
    aheadFailure_ = 0;
    RecordError(aheadError_);
    busy_ = 0;
    NotifyCounters();
    return failure;
  }
  uint32_t result = 0;
  bool recorded = false;
  // An ahead connection already holds its slot. Otherwise the slot is polled once a second until
  // it is free or the task is stopped.
  if (!ahead && holdsConnection_ == 0) {
    if (!AcquireConnection()) {
      ShowStatus(kStatusWaiting, kStatusProgress);
      for (;;) {
        if (StopRequested(task)) {
          result = 1;
          break;
        }
        platform::SleepMs(1000);
        if (AcquireConnection()) break;
      }
    }
    if (result == 0) holdsConnection_ = 1;
  }
  if (result == 0 && !ahead) {
    ShowStatus(kStatusConnecting, kStatusProgress);
    result = Connect();
    if (result == 0) {
      ShowStatus(kStatusLogin, kStatusProgress);
      result = Login();
    }
  }
  if (result == 0) {
    ShowStatus(kStatusConnected, kStatusProgress);
    // A negative flags value connects and logs in without synchronising.
    if (flags >= 0) {
      result = Synchronise(task, flags, arg);
      // After a successful full synchronisation, the cache is cut back to capacity when the last
      // user detaches.
      if (result == 0 && (flags & kSyncFull) != 0) reduceOnClose_ = true;
      if (result != 0) {
        RecordLastError();
        recorded = true;
        ShowStatus(kStatusDisconnecting, kStatusProgress);
        // A failed synchronisation closes the session, so the next call starts from a fresh
        // connection with no stale read-ahead.
        Disconnect();
        ResetStreamState();
      }
    }
  }
  if (result != 0) {
    // After an interrupt nothing more is recorded, because Interrupt has already shown its status.
    if (!recorded && !interrupted_) RecordLastError();
    // A connection left open by a failed log-in is dropped with the slot.
    DropConnection();
  }
  busy_ = 0;
  NotifyCounters();
  return result;
}

uint32_t AgentServer::Synchronise(GTask* task, int32_t flags, int32_t arg) {
  GLockGuard hold(Index());
  GMailboxIndex& index = Index();
  ConfigMailbox& mb = *mailbox_;
  // A mailbox never fully synchronised (version 0) gets a full pass unless identifiers are to be
  // kept, and its new count restarts.
  const bool firstEver = mb.version == 0;
  if (firstEver) {
    if ((flags & (kSyncFull | kSyncKeepIds)) == 0) flags |= kSyncFull;
    if ((flags & kSyncFull) != 0) mb.numNewMessages = 0;
  }
  ShowStatus((flags & (kSyncFull | kSyncKeepIds)) != 0 ? kStatusFullSync : kStatusMinimalSync, kStatusProgress);
  // Only on the first pass does the remembered range decide what is new. Later passes give
  // ListRange 0, 0, which marks every message found beyond the index as new.
  const int32_t oldFirst = firstEver ? mb.firstIncoming : 0;
  const int32_t oldLast = firstEver ? mb.lastIncoming : 0;

  uint32_t result = 0;
  bool listed = false;
  ShowStatus(kStatusCheckingCount, kStatusProgress);
  result = EnsureConnected(task, 0, 0);
  if (result == 0) result = ReadStatus(flags);
  if (result != 0) {
    RecordLastError();
  } else {
    // Without cached counters, or when kSyncForgetRange asks for it, the range is forgotten and
    // the whole source is listed again.
    if (mb.cacheCountersLevel == 0 || (flags & kSyncForgetRange) != 0) SetIncoming(0, 0);
    // kSyncLastN with arg n leaves the newest n messages outside the range, so the first pass
    // lists them; a negative arg forgets the range.
    if ((flags & kSyncLastN) != 0) {
      if (arg >= 0) {
        SetIncomingLast(arg);
      } else {
        SetIncoming(0, 0);
      }
    }
    // Ranges from earlier sessions are pulled inside the source's current numbering. Example: with
    // messages 1..40, a remembered lastIncoming of 55 becomes 40.
    if (mb.firstIncoming > 0) mb.firstIncoming = std::clamp(mb.firstIncoming, mb.firstMessage, mb.lastMessage);
    if (mb.lastIncoming > 0) mb.lastIncoming = std::clamp(mb.lastIncoming, mb.firstMessage, mb.lastMessage);
    // A stop request at this point skips both the listing and the removal of stale entries.
    listed = !StopRequested(task);
  }

  if (listed) {
    // Where the index's messages stand at the source now.
    std::vector<Range> known;
    const bool view = IsView();
    const int32_t visible = index.Count();
    const int32_t total = visible + index.HiddenCount();
    bool changed = false;
    // The listing below looks up each listed message among these entries.
    std::optional<IndexIdTable> ids;
    // Only a full pass lists, so only it needs the table. If memory for it runs out, ListRange
    // builds its own table or scans.
    if ((flags & kSyncFull) != 0) {
      ids.emplace(index);
      if (!ids->Reserve(total)) ids.reset();
    }
    // One walk over the visible entries, then the hidden ones, numbers each entry against the
    // source. known gathers the merged numbers, and the gaps between them are what is left to
    // list.
    for (int32_t i = 0; i < total; ++i) {
      // The lock is held: no lock per entry.
      GInternetMessage* m = i < visible ? index.StateAtHeld(i) : index.HiddenStateAtHeld(i - visible);
      if (m == nullptr) continue;
      if (ids) {
        if (i < visible) {
          ids->AddVisible(m->uid, i);
        } else {
          ids->AddHidden(m->uid, i - visible);
        }
      }
      if ((flags & kSyncFull) != 0 && m->state.mark == GMailboxIndex::kMarkNew && !view) {
        m->state.mark = GMailboxIndex::kMarkNone;
        changed = true;
      }
      // An entry the source lacks gets a negative number and is flagged as not on the server; a
      // view keeps its flags.
      const int32_t n = FindMessageNumber(m->uid);
      m->number = n;
      const int32_t onServer = n >= 0 ? 1 : 0;
      if (m->state.onServer != onServer && !view) {
        m->state.onServer = onServer;
        changed = true;
      }
      if (n >= 1) MergeNumber(known, n);
    }
    // Once for the pass (the lock is held throughout).
    if (changed) index.SetDirty(true);

    // Two passes over what is not yet listed: after the incoming range, then
    // before it.
    for (int32_t pass = 0; pass < 2 && result == 0; ++pass) {
      // Example: messages 1..20, incoming [5,10], known [5,10] and [15,16]. Pass 0 lists 11..14,
      // extends the range over 15..16 without listing them, then lists 17..20. Pass 1 lists 1..4
      // and stops at 5.
      int32_t from;
      int32_t to;
      if (pass == 0) {
        from = mb.lastIncoming < 1 ? mb.firstMessage : mb.lastIncoming + 1;
        to = mb.lastMessage;
      } else {
        from = mb.firstMessage;
        to = mb.firstIncoming < 1 ? mb.lastMessage : mb.firstIncoming - 1;
      }
      // Numbering starts at 1, whatever firstMessage holds.
      if (from < 1) from = 1;
      int32_t cur = from;
      const int32_t ranges = static_cast<int32_t>(known.size());
      for (int32_t r = 0; r <= ranges && cur <= to && result == 0; ++r) {
        const bool atEnd = r == ranges;
        const int32_t gapEnd = atEnd ? to : std::min(to, known[static_cast<size_t>(r)].low - 1);
        // A range that ends before cur has already been passed.
        if (!atEnd && known[static_cast<size_t>(r)].high < cur) continue;
        if (cur <= gapEnd) {
          // A minimal pass lists nothing. cur still moves past each gap, and only indexed ranges
          // extend the incoming range.
          if ((flags & kSyncFull) != 0) result = ListRange(task, flags, cur, gapEnd, oldFirst, oldLast, ids ? &*ids : nullptr);
          cur = gapEnd + 1;
        }
        if (!atEnd && result == 0 && cur <= to) {
          const int32_t hi = std::min(to, known[static_cast<size_t>(r)].high);
          // A range already indexed counts as seen without being listed again.
          ExtendIncoming(cur, hi);
          cur = hi + 1;
        }
      }
    }

    // Entries the source no longer has go (a listing cut short leaves the
    // flags step 7 found, which are still right for this connection).
    if (!interrupted_) {
      // Positions are checked against the count after each removal, which
      // tells others and so could change more than the one entry.
      int32_t count = index.Count();
      // The walk runs backwards, so a removal does not shift the positions still to visit.
      for (int32_t i = count - 1; i >= 0; --i) {
        if (i >= count) continue;
        GInternetMessage* m = index.StateAtHeld(i);
        if (m == nullptr || m->state.onServer == 1) continue;
        // An unread entry that is removed no longer counts as new.
        if (m->state.read == 0 && mb.numNewMessages > 0) mb.numNewMessages -= 1;
        // Whoever is told may read any field of it.
        m = index.At(i);
        NotifyMessage(kNotifyRemoved, m);
        cache_.RemoveEntry(i, *this);
        count = index.Count();
      }
      count = index.HiddenCount();
      for (int32_t i = count - 1; i >= 0; --i) {
        if (i >= count) continue;
        GInternetMessage* m = index.HiddenStateAtHeld(i);
        if (m != nullptr && m->state.onServer != 1) {
          // Hidden entries are removed without notices.
          index.RemoveHidden(i);
          count = index.HiddenCount();
        }
      }
    }
    if (result == 0 && (flags & kSyncFull) != 0) {
      // From now on the mailbox is no longer treated as never synchronised.
      if (mb.version == 0) mb.version = 1;
      ShowStatus(GString::Format(Translate(kStatusMessages), index.Count()), kStatusSummary);
      ShowStatus(GString::Format(Translate(kStatusNew), index.CountUnread()), kStatusSummary);
    }
  }
  // A stop during any step aborts the connection and reports the cancel, whatever result the steps
  // had.
  if (StopRequested(task)) {
    Abort();
    result = 1;
    ShowStatus(kTextCancelled, kStatusCancelled);
  }
  NotifyCounters();
  return result;
}

// Up to this many messages in a range are looked up by a scan of the index.
constexpr int32_t kScanLookupLimit = 32;

uint32_t AgentServer::ListRange(GTask* task, int32_t flags, int32_t first, int32_t last, int32_t oldFirst,
                                int32_t oldLast, IndexIdTable* ids) {
  GLockGuard hold(Index());
  GMailboxIndex& index = Index();
  ShowStatus(GString::Format(Translate(kStatusListing), first, last), kStatusProgress);
  // A failed BeginList skips the loop, but EndList still runs.
  uint32_t result = BeginList(flags, first, last);
  const bool view = IsView();
  // With no range from before, every new message counts as new.
  const bool oldEmpty = oldFirst < 1 || oldLast < 1;
  // A few messages are looked up in the index as they come; for more, a
  // table of the index's identifiers is cheaper than a scan for each.
  std::optional<IndexIdTable> own;
  // Example: first 1 and last 40 differ by 39, which is at least 32, so a table is built; a range
  // of 32 messages or fewer uses the index's own lookups.
  if (ids == nullptr && last - first >= kScanLookupLimit) {
    own.emplace(index);
    // If Fill runs out of memory, lookups fall back to the index's scan.
    if (own->Fill()) ids = &*own;
  }
  auto findVisible = [&](const char* id) { return ids != nullptr ? ids->Find(id) : index.Find(id); };
  auto isHidden = [&](const char* id) { return ids != nullptr ? ids->IsHidden(id) : index.FindHidden(id) >= 0; };
  uint32_t lastProgress = platform::MonotonicMs();
  for (int32_t n = first; n <= last && result == 0; ++n) {
    if (StopRequested(task)) break;
    std::unique_ptr<GInternetMessage> message;
    bool stop = false;
    result = NewListItem(flags, first, last, n, message, stop);
    if (result != 0) break;
    // A stop from the item ends the listing and counts n..last as seen, so later passes do not ask
    // for those numbers again.
    if (stop) {
      ExtendIncoming(n, last);
      break;
    }
    // The range grows only when n touches or overlaps it, as ExtendIncoming decides.
    ExtendIncoming(n, message->number);
    const uint32_t now = platform::MonotonicMs();
    if (now - lastProgress >= kProgressIntervalMs) {
      lastProgress = now;
      const int32_t k = n - first + 1;
      // Example: 50 of 200 messages listed gives "25% (50 msg)".
      ShowStatus(GString::Format(Translate(kStatusPercent), 100 * k / (last - first + 1), k), kStatusProgress);
    }
    // The entry keeps the fields; its header lines would only hold memory.
    message->ReleaseParsingState();
    const int32_t old = findVisible(message->uid);
    if (old >= 0) {
      // A known message keeps its local state, such as read flag, mark and cache file; a view
      // takes the source's state instead.
      if (!view) message->state = index.StateAt(old)->state;
      message->state.onServer = 1;
      index.Replace(old, std::move(message));
    } else if (!isHidden(message->uid)) {
      message->state.onServer = 1;
      // A message is new when it lies outside the range remembered before this pass. Example: with
      // an old range of 1..30, n = 31 is new and n = 12 is not.
      const bool isNew = oldEmpty || n < oldFirst || n > oldLast;
      message->state.mark = isNew ? GMailboxIndex::kMarkNew : GMailboxIndex::kMarkNone;
      const bool read = view ? message->state.read != 0 : !isNew;
      // Added as read, so that MarkRead counts an unread one.
      message->state.read = 1;
      GInternetMessage* added = message.get();
      if (index.Add(std::move(message))) {
        // New entries go into the table too, so a duplicate later in the listing finds them.
        if (ids != nullptr) ids->AddVisible(added->uid, index.Count() - 1);
        MarkRead(added, read);
      }
    }
  }
  // EndList runs on every path, but its error counts only if none came first.
  const uint32_t endResult = EndList(flags);
  if (result == 0) result = endResult;
  return result;
}

uint32_t AgentServer::DisconnectFrom(GTask*, bool quiet) {
  GLockGuard hold(Index());
  uint32_t result = 0;
  if (IsConnected()) {
    // A quiet disconnect aborts without a logout.
    if (!quiet) {
      // A logout already sent had its status shown then.
      if (!logoutSent_) ShowStatus(kStatusDisconnecting, kStatusProgress);
      result = Disconnect();
      if (result != 0) RecordLastError();
    } else {
      Abort();
    }
    // Read-ahead from the closed session must not be taken as data for the next one.
    ResetStreamState();
  }
  // These are reset even when not connected, so a later Detach does not wait on a logout from an
  // earlier session.
  logoutSent_ = false;
  connectedAhead_ = false;
  if (holdsConnection_ != 0) {
    ReleaseConnection();
    holdsConnection_ = 0;
  }
  return result;
}

void AgentServer::Interrupt() {
  // Runs beside the operation that holds the index lock: only the flag and
  // the connection are touched here, and the operation, finding both, ends
  // without changing the index further and releases the lock.
  interrupted_ = true;
  ShowStatus(kStatusInterrupting, kStatusProgress);
  Abort();
  // The error flag and busy state clear at once. The running operation sees interrupted_ and
  // records no error of its own (see ConnectAndSync).
  errorFlag_ = 0;
  busy_ = 0;
  ShowStatus(kStatusInterrupted, kStatusFinal);
  NotifyCounters();
}

uint32_t AgentServer::PingServer() {
  // Ping and its answer are shown as plain status text, untranslated.
  ShowStatus("Ping", kStatusProgress);
  if (!Ping()) {
    RecordLastError();
    return 1;
  }
  ShowStatus("Pong", kStatusFinal);
  return 0;
}

// Gives the number of lines to fetch, or -1 for the whole message. Example: a downloadLimit of
// 100000 and a 250000-byte message give 100000 / 50 = 2000, capped at kPreviewLines; a 90000-byte
// message gives -1.
int32_t AgentServer::LineLimitFor(const GInternetMessage& message) const {
  if ((mailbox_->syncOptions & ConfigMailbox::kSyncPreview) != 0) return kPreviewLines;
  const int32_t limit = mailbox_->downloadLimit;
  if (limit > 0 && message.size > limit) return std::min(limit / 50, kPreviewLines);
  return -1;
}

uint32_t AgentServer::RetrieveToCache(GTask* task, GInternetMessage* message, int32_t lines) {
  GLockGuard hold(Index());
  // A message not in the index is refused with 1 before any connecting.
  if (Index().IndexOf(message) < 0) return 1;
  uint32_t result = EnsureConnected(task, 0, 0);
  if (result != 0) return result;
  // Connecting synchronised the index, which may have dropped the message.
  if (Index().IndexOf(message) < 0) return 1;
  // Numbers are only good on the connection that gave them.
  const int32_t n = FindMessageNumber(message->uid);
  if (n < 1) {
    RecordError(GString("The server no longer has message ") + message->uid);
    return 1;
  }
  message->number = n;
  ShowStatus(GString::Format(Translate(kStatusRetrieving), n), kStatusProgress);
  // lines >= 0 asks for the header and that many body lines; 0 asks for the header alone.
  result = lines >= 0 ? RetrievePreview(n, lines) : RetrieveMessage(n);
  if (result != 0) {
    RecordLastError();
    return result;
  }
  int32_t position = -1;
  std::unique_ptr<GFile> file;
  GCacheFolder& folder = cache_.Folder();
  // The cache folder is opened on first use.
  if (!folder.IsOpen() && !folder.Open(cache_.FolderPath())) {
    RecordError(folder.LastErrorText());
    // With nowhere to write, the reply already asked for is aborted, as below.
    Abort();
    return 1;
  }
  if (!folder.NewFile(position, file)) {
    RecordError(folder.LastErrorText());
    // The retrieval in progress cannot be finished cleanly without a reader.
    Abort();
    return 1;
  }
  const GString name = folder.NameAt(position);
  int64_t bytes = 0;
  int32_t bodyLines = 0;
  bool inBody = false;
  bool end = false;
  bool writeFailed = false;
  // Lines keep their length: a binary body may hold NUL bytes.
  GStringBuffer line;
  // The reply is read to its end even after a write failure, so the connection is not left in the
  // middle of it.
  while (true) {
    uint32_t consumed = 0;
    if (!ReadLineBytes(line, end, consumed)) {
      result = 3;
      break;
    }
    if (end) break;
    // Each line counts its bytes plus two for the CRLF the file gets; the total is compared with
    // the indexed size below.
    bytes += line.Length() + 2;
    if (inBody) {
      ++bodyLines;
    } else if (line.IsEmpty()) {
      inBody = true;
    }
    if (!writeFailed) {
      line.Append("\r\n", 2);
      uint32_t written = 0;
      if (!line || !file->Write(line.Buffer(), static_cast<uint32_t>(line.Length()), written)) writeFailed = true;
    }
  }
  // The file is closed before it is kept or deleted.
  file.reset();
  // A read failure (3) takes the source's error text, and a write failure takes the folder's and
  // returns 1. Either way the partial file is deleted and the entry keeps its old cache file.
  if (result != 0 || writeFailed) {
    if (result != 0) {
      RecordLastError();
    } else {
      RecordError(folder.LastErrorText());
      result = 1;
    }
    folder.DeleteFile(name);
    return result;
  }
  // A body not cached yet, or a smaller one, gives way to this one.
  if (!message->state.cacheFile.IsEmpty() && message->state.cacheFile != name)
    folder.DeleteFile(message->state.cacheFile);
  message->state.cacheFile = name;
  int32_t level;
  // Example: asked for 20 lines, a body of only 12 lines read by lines is complete. With all 20
  // lines read and fewer bytes than the indexed size, the level is part.
  if (lines == 0) {
    level = GMailboxIndex::kLevelHeader;
  } else if (lines < 0 || bytes >= message->size || (bodyLines < lines && PreviewIsByLines())) {
    level = GMailboxIndex::kLevelComplete;
  } else {
    level = GMailboxIndex::kLevelPart;
  }
  message->state.cacheLevel = level;
  // Only marked dirty here; the index is saved later.
  Index().SetDirty(true);
  NotifyMessage(kNotifyChanged, message);
  return 0;
}

uint32_t AgentServer::DownloadPass(GTask* task, bool all) {
  GLockGuard hold(Index());
  const int32_t options = mailbox_->syncOptions;
  // Only a mailbox set to download whole messages or previews does anything here.
  if ((options & (ConfigMailbox::kSyncFull | ConfigMailbox::kSyncPreview)) == 0) return 0;
  GMailboxIndex& index = Index();
  uint32_t result = 0;
  uint32_t lastProgress = platform::MonotonicMs();
  const int32_t count = index.Count();
  // PlanDownloads picks the same messages in the same order and hands the list to PlanRetrievals
  // before the first one is fetched.
  PlanDownloads(all);
  // The plan ends with the pass, however it ends.
  struct PlanEnd {
    AgentServer* agent;
    // An empty plan is passed when the pass ends, whether by finishing, a stop or a break.
    ~PlanEnd() { agent->PlanRetrievals({}); }
  } planEnd{this};
  for (int32_t i = 0; i < count; ++i) {
    if (StopRequested(task)) return 1;
    GInternetMessage* m = index.StateAt(i);
    // With all false, only messages the last listing marked new are fetched.
    if (m == nullptr || (!all && m->state.mark != GMailboxIndex::kMarkNew)) continue;
    const int32_t lines = LineLimitFor(*m);
    const int32_t wanted = lines < 0 ? GMailboxIndex::kLevelComplete : GMailboxIndex::kLevelPart;
    // A message already cached at the wanted level or higher is skipped. Example: lines of -1 want
    // kLevelComplete, so a body cached only in part is fetched again whole.
    if (m->state.cacheLevel >= wanted && !m->state.cacheFile.IsEmpty()) continue;
    // The retrieval tells its observers of the whole entry.
    m = index.At(i);
    const uint32_t one = RetrieveToCache(task, m, lines);
    if (one != 0) {
      result = one;
      // One failure ends the pass only if it cost the connection. Otherwise the next message is
      // tried, and the latest failure is returned.
      if (!IsConnected()) break;
    }
    const uint32_t now = platform::MonotonicMs();
    if (now - lastProgress >= kProgressIntervalMs) {
      lastProgress = now;
      // Example: at i = 49 of 200 entries, 25%.
      ShowStatus(GString::Format(Translate(kStatusDownloading), 100 * (i + 1) / count), kStatusProgress);
    }
  }
  return result;
}

void AgentServer::PlanRetrievals(std::vector<PlannedRetrieval>) {}

void AgentServer::PlanDownloads(bool all) {
  // The same choice as the pass makes, in its order.
  std::vector<PlannedRetrieval> plan;
  GMailboxIndex& index = Index();
  const int32_t count = index.Count();
  for (int32_t i = 0; i < count; ++i) {
    GInternetMessage* m = index.StateAt(i);
    if (m == nullptr || (!all && m->state.mark != GMailboxIndex::kMarkNew)) continue;
    const int32_t lines = LineLimitFor(*m);
    const int32_t wanted = lines < 0 ? GMailboxIndex::kLevelComplete : GMailboxIndex::kLevelPart;
    if (m->state.cacheLevel >= wanted && !m->state.cacheFile.IsEmpty()) continue;
    plan.push_back(PlannedRetrieval{m->uid, lines});
  }
  // Only plans of two or more retrievals are passed on; DownloadPass still ends with an empty one.
  if (plan.size() > 1) PlanRetrievals(std::move(plan));
}

// Deletes one number at a time. results[i] answers numbers[i], and the first non-zero result is
// returned.
uint32_t AgentServer::DeleteMessages(const std::vector<int32_t>& numbers, std::vector<uint32_t>& results) {
  uint32_t first = 0;
  results.assign(numbers.size(), 0);
  for (size_t i = 0; i < numbers.size(); ++i) {
    results[i] = DeleteMessage(numbers[i]);
    if (results[i] != 0 && first == 0) first = results[i];
  }
  return first;
}

uint32_t AgentServer::DeleteManyFromMailbox(GTask* task, const std::vector<GInternetMessage*>& messages,
                                            bool atSource) {
  GLockGuard hold(Index());
  // Without deletion at the source, each message is removed from the local index alone.
  if (!atSource || !CanDeleteMessages()) {
    uint32_t first = 0;
    for (GInternetMessage* m : messages) {
      const uint32_t result = DeleteFromMailbox(task, m, false);
      if (result != 0 && first == 0) first = result;
    }
    return first;
  }
  uint32_t result = EnsureConnected(task, 0, 0);
  if (result != 0) return result;
  // Numbers are only good on this connection; connecting may also have
  // dropped some of the messages from the index.
  std::vector<GInternetMessage*> chosen;
  std::vector<int32_t> numbers;
  uint32_t first = 0;
  for (GInternetMessage* m : messages) {
    if (Index().IndexOf(m) < 0) continue;
    const int32_t n = FindMessageNumber(m->uid);
    // A message the source no longer lists counts as a failure of 1 but does not stop the rest.
    if (n < 1) {
      // As DeleteMessageById: the source no longer knows it.
      if (first == 0) first = 1;
      continue;
    }
    chosen.push_back(m);
    numbers.push_back(n);
  }
  std::vector<uint32_t> results;
  const uint32_t deleted = numbers.empty() ? 0 : DeleteMessages(numbers, results);
  if (deleted != 0) RecordLastError();
  if (first == 0) first = deleted;
  // Any result an override did not give is treated as a failure, so that message stays.
  results.resize(chosen.size(), 1);
  // A lost connection voids what the source confirmed before it.
  if (deleted != 0 && !IsConnected()) return first;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (results[i] != 0) continue;
    GInternetMessage* m = chosen[i];
    if (!IsView()) m->state.onServer = 0;
    // Reapplied so that the range is clamped to the source's numbering once more.
    SetIncoming(mailbox_->firstIncoming, mailbox_->lastIncoming);
    if (m->state.read == 0 && mailbox_->numNewMessages > 0) mailbox_->numNewMessages -= 1;
    // Observers are told before the entry is removed, and they may remove it themselves.
    NotifyMessage(kNotifyRemoved, m);
    const int32_t at = Index().IndexOf(m);
    if (at < 0) continue;  // an observer took it already
    const uint32_t removed = cache_.RemoveEntry(at, *this);
    if (removed != 0 && first == 0) first = removed;
  }
  NotifyCounters();
  return first;
}

// ---- counters ----

void AgentServer::SetCounters(int32_t total, int32_t first, int32_t last) {
  GLockGuard hold(Index());
  // A negative total counts as 0, and an empty source has no first or last number.
  mailbox_->numTotalMessages = std::max(total, 0);
  if (mailbox_->numTotalMessages != 0) {
    mailbox_->firstMessage = first;
    mailbox_->lastMessage = last;
  } else {
    mailbox_->firstMessage = 0;
    mailbox_->lastMessage = 0;
  }
  NotifyCounters();
}

void AgentServer::SetIncoming(int32_t first, int32_t last) {
  GLockGuard hold(Index());
  // A zero at either end clears the range, before any clamping.
  if (first == 0 || last == 0) {
    first = last = 0;
  } else {
    // Example: with messages 3..50, SetIncoming(1, 60) gives [3,50], and SetIncoming(0, 9) gives
    // [0,0].
    first = std::max(first, mailbox_->firstMessage);
    last = std::min(last, mailbox_->lastMessage);
    if (first <= 0 || last <= 0) first = last = 0;
  }
  mailbox_->firstIncoming = first;
  // last never ends below first: [12,8] becomes [12,12].
  mailbox_->lastIncoming = std::max(first, last);
  NotifyCounters();
}

// Example: with messages 1..50, n = 5 gives [1,45], leaving 46..50 for the next listing; n of 50
// or more clears the range.
void AgentServer::SetIncomingLast(int32_t n) { SetIncoming(mailbox_->firstMessage, mailbox_->lastMessage - n); }

void AgentServer::ExtendIncoming(int32_t a, int32_t b) {
  GLockGuard hold(Index());
  ConfigMailbox& mb = *mailbox_;
  // With no range yet, everything from the first message up to b counts as seen.
  if (mb.firstIncoming < 1 || mb.lastIncoming < 1) {
    mb.firstIncoming = mb.firstMessage;
    mb.lastIncoming = b;
  } else if (a <= mb.lastIncoming + 1 && b >= mb.firstIncoming - 1) {
    // Otherwise only a stretch that touches or overlaps the range joins it. Example: with [5,10],
    // (11,14) makes [5,14], while (13,14) changes nothing.
    mb.firstIncoming = std::min(mb.firstIncoming, a);
    mb.lastIncoming = std::max(mb.lastIncoming, b);
  }
}

void AgentServer::MarkRead(GInternetMessage* message, bool read) {
  if (message == nullptr) return;
  GLockGuard hold(Index());
  // Nothing happens when the flag already matches, so the count moves once for each real change.
  if ((message->state.read != 0) == read) return;
  if (read) {
    if (mailbox_->numNewMessages > 0) mailbox_->numNewMessages -= 1;
  } else {
    mailbox_->numNewMessages += 1;
  }
  SetMessageRead(*message, read);
  Index().SetDirty(true);
  NotifyMessage(kNotifyChanged, message);
}

void AgentServer::MarkAll(bool read) {
  GLockGuard hold(Index());
  // Each change goes through MarkRead, so numNewMessages follows every entry that flips.
  for (int32_t i = 0; i < Index().Count(); ++i) MarkRead(Index().At(i), read);
  NotifyCounters();
}

void AgentServer::KeepNewest(int32_t n) {
  GLockGuard hold(Index());
  const int32_t count = Index().Count();
  // An n below 0 or above the count leaves every entry unread. Example: with 10 entries and n = 3,
  // entries 0..6 become read and 7..9 unread.
  if (n < 0 || n > count) n = count;
  for (int32_t i = 0; i < count; ++i) MarkRead(Index().At(i), i < count - n);
  NotifyCounters();
}

void AgentServer::SetLabel(GInternetMessage* message, const char* label) {
  if (message == nullptr) return;
  GLockGuard hold(Index());
  const char* text = label != nullptr ? label : "";
  // A null label clears the label; an equal label changes nothing and sends no notice.
  if (message->state.label == text) return;
  message->state.label = text;
  Index().SetDirty(true);
  NotifyMessage(kNotifyChanged, message);
}

void AgentServer::CountNew() {
  GLockGuard hold(Index());
  mailbox_->numNewMessages = Index().CountUnread();
}

void AgentServer::CountTotal() {
  GLockGuard hold(Index());
  mailbox_->numTotalMessages = Index().Count();
  CountNew();
}

int32_t AgentServer::CountNewSinceCheck() { return Index().CountMarkedUnread(); }

int32_t AgentServer::PendingCount() {
  GSharedLockGuard hold(Index());
  const ConfigMailbox& mb = *mailbox_;
  int32_t pending = 0;
  // With counters cached, pending is what lies outside the incoming range. Example: messages
  // 1..100 with range [11,90] give 10 + 10 = 20. Without cached counters, it is the total less the
  // indexed entries, visible and hidden.
  if (mb.cacheCountersLevel != 0) {
    if (mb.firstIncoming > mb.firstMessage) pending += mb.firstIncoming - mb.firstMessage;
    if (mb.lastIncoming < mb.lastMessage) pending += mb.lastMessage - mb.lastIncoming;
  } else {
    pending = mb.numTotalMessages - mb.cacheIndexCount - mb.cacheIndexHiddenCount;
  }
  // The result never falls below 0 or rises above the total.
  return std::clamp(pending, 0, std::max(mb.numTotalMessages, 0));
}

uint32_t AgentServer::DeleteFromMailbox(GTask* task, GInternetMessage* message, bool atSource) {
  GLockGuard hold(Index());
  // A message not in the index is already gone, so 0 is returned without any call.
  if (Index().IndexOf(message) < 0) return 0;
  if (CanDeleteMessages()) {
    if (atSource) {
      uint32_t result = EnsureConnected(task, 0, 0);
      if (result != 0) return result;
      // Connecting synchronises, which may drop the message; that also counts as done.
      if (Index().IndexOf(message) < 0) return 0;
      result = DeleteMessageById(message->uid);
      if (result != 0) {
        RecordLastError();
        return result;
      }
      if (!IsView()) message->state.onServer = 0;
    } else if (message->state.onServer == 0 && mailbox_->numTotalMessages > 0) {
      mailbox_->numTotalMessages -= 1;
    }
    SetIncoming(mailbox_->firstIncoming, mailbox_->lastIncoming);
  }
  // An unread message leaves the new count.
  if (message->state.read == 0 && mailbox_->numNewMessages > 0) mailbox_->numNewMessages -= 1;
  NotifyMessage(kNotifyRemoved, message);
  const int32_t i = Index().IndexOf(message);
  const uint32_t result = cache_.RemoveEntry(i, *this);
  NotifyCounters();
  return result;
}

void AgentServer::RecordError(const char* text) {
  // The text is written under errorLock_, which LastError also takes.
  errorFlag_ = 1;
  {
    GLockGuard hold(errorLock_);
    lastError_ = text != nullptr ? text : "";
  }
  // Every recorded error is also shown as the final status.
  ShowStatus(text, kStatusFinal);
}

void AgentServer::RecordLastError() { RecordError(GetErrorText()); }

GString AgentServer::LastError() const {
  GLockGuard hold(errorLock_);
  return lastError_;
}

uint32_t AgentServer::SaveIndex() { return cache_.SaveIndex(CacheSettings(), *this); }

uint32_t AgentServer::ReduceCache(int32_t flags) {
  GLockGuard hold(Index());
  // With kReduceForgetIncoming set, the next full pass lists the whole source again.
  if ((flags & GMailboxCache::kReduceForgetIncoming) != 0) SetIncoming(0, 0);
  return cache_.ReduceCache(flags, CacheSettings(), *this);
}

// ---- status and notifications ----

void AgentServer::ShowStatus(const char* text, int32_t progress) {
  StatusNotice notice{};
  notice.agent = this;
  notice.progress = progress;
  // Only texts starting with '#' are translated; others are shown as given. A non-empty text is
  // also written to the log, prefixed with the mailbox name.
  GString shown = (text != nullptr && text[0] == '#') ? Translate(text) : GString(text != nullptr ? text : "");
  if (!shown.IsEmpty()) {
    GString line = mailbox_ != nullptr ? mailbox_->name : GString();
    line += ": ";
    line += shown;
    GLogWrite(line);
  }
  // The notice carries at most kMaxStatusLength bytes and a terminating NUL; longer texts are cut.
  const int32_t length = std::min(shown.Length(), kMaxStatusLength);
  std::memcpy(notice.text, shown.Buffer(), static_cast<size_t>(length));
  notice.text[length] = '\0';
  Notify(kNotifyStatus, &notice, sizeof notice);
}

void AgentServer::ShowStatus(const char* text) {
  // A null or empty text ends the status line; any other text is progress.
  ShowStatus(text, text != nullptr && text[0] ? kStatusProgress : kStatusFinal);
}

GString AgentServer::Translate(const char* text) {
  if (application_ != nullptr) return application_->Translate(text);
  // Without the application the built-in text is shown without its key.
  GString result(text != nullptr ? text : "");
  // Example: "#k#Text" becomes "Text"; a text with only its opening '#' stays as it is.
  if (result.StartsWith("#")) {
    const int32_t end = result.Find("#", 1);
    if (end > 0) result = result.Mid(end + 1);
  }
  return result;
}

void AgentServer::NotifyMessage(uint32_t code, GInternetMessage* message) {
  // message may be null, as it is for counters and the closed notice.
  AgentNotice notice{this, message};
  Notify(code, &notice, sizeof notice);
}

void AgentServer::NotifyCounters() { NotifyMessage(kNotifyCounters, nullptr); }

void AgentServer::SetIndexCounts(int32_t visible, int32_t hidden) {
  mailbox_->cacheIndexCount = visible;
  mailbox_->cacheIndexHiddenCount = hidden;
}

void AgentServer::ForgetIncoming() { SetIncoming(0, 0); }

GMailboxCache::Settings AgentServer::CacheSettings() const {
  // A snapshot of the mailbox's cache options for one cache call; numNewMessages is copied as it
  // stands at that moment.
  GMailboxCache::Settings s;
  s.diskLevel = mailbox_->cacheDiskLevel;
  s.memoryLevel = mailbox_->cacheMemoryLevel;
  s.countersLevel = mailbox_->cacheCountersLevel;
  s.capacity = mailbox_->cacheCapacity;
  s.newMessages = mailbox_->numNewMessages;
  s.localFolder = localStore_;
  s.newsgroup = mailbox_->IsNntp();
  return s;
}

bool AgentServer::StopRequested(GTask* task) const {
  // interrupted_ is read atomically, because Interrupt sets it beside the running operation.
  return interrupted_.load() || (task != nullptr && task->IsStopRequested());
}

// ---- the agent as a stream ----

GStream* AgentServer::TransferStream() { return nullptr; }

GStream* AgentServer::ActiveStream() {
  // While an append or update is open, its stream takes all of the agent's reads and writes, ahead
  // of the transfer stream. With neither, the agent's own base is used, where DoRead yields
  // nothing and DoWrite accepts everything.
  return appendStream_ != nullptr ? appendStream_.get() : TransferStream();
}

void AgentServer::ResetStreamState() {
  // The read-ahead of both the base and the transfer stream is dropped; appendStream_ is left
  // alone.
  GStream::DiscardReadAhead();
  if (GStream* s = TransferStream()) s->DiscardReadAhead();
}

bool AgentServer::Read(void* buffer, uint32_t size, uint32_t& received) {
  if (GStream* s = ActiveStream()) return s->Read(buffer, size, received);
  return GStream::Read(buffer, size, received);
}

bool AgentServer::Write(const void* buffer, uint32_t size, uint32_t& written) {
  if (GStream* s = ActiveStream()) return s->Write(buffer, size, written);
  return GStream::Write(buffer, size, written);
}

bool AgentServer::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  if (GStream* s = ActiveStream()) return s->ReadLine(line, endOfStream, bytesConsumed);
  return GStream::ReadLine(line, endOfStream, bytesConsumed);
}

bool AgentServer::ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  if (GStream* s = ActiveStream()) return s->ReadLineBytes(line, endOfStream, bytesConsumed);
  return GStream::ReadLineBytes(line, endOfStream, bytesConsumed);
}

bool AgentServer::WriteLine(const char* text, uint32_t& bytesWritten) {
  if (GStream* s = ActiveStream()) return s->WriteLine(text, bytesWritten);
  return GStream::WriteLine(text, bytesWritten);
}

bool AgentServer::Peek(void* buffer, uint32_t size, uint32_t& received) {
  if (GStream* s = ActiveStream()) return s->Peek(buffer, size, received);
  return GStream::Peek(buffer, size, received);
}

void AgentServer::DiscardReadAhead() {
  if (GStream* s = ActiveStream()) s->DiscardReadAhead();
  // Both the active stream and the base are cleared, since either may hold read-ahead.
  GStream::DiscardReadAhead();
}

int32_t AgentServer::ReadAheadCount() const {
  // ActiveStream is not const, hence the cast; nothing is changed through it here.
  GStream* s = const_cast<AgentServer*>(this)->ActiveStream();
  return s != nullptr ? s->ReadAheadCount() : GStream::ReadAheadCount();
}

bool AgentServer::DoRead(void*, uint32_t, uint32_t& received) {
  // With no active stream, a read of the base ends here: nothing is read, and the call succeeds.
  received = 0;
  return true;
}

bool AgentServer::DoWrite(const void*, uint32_t size, uint32_t& written) {
  // With no active stream, writes are swallowed and every byte counts as written.
  written = size;
  return true;
}
