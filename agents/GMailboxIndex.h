// GMailboxIndex: one mailbox's message index, the list the message window
// shows, kept across runs in the index file "Folder.idx".
//
// Three lists of messages: visible (shown, in arrival order), hidden (removed
// locally but still at the source, remembered so that a check does not list
// them again) and released (taken out of the other two, destroyed only by
// ReleasePending, because a window may still show them until it is told).
// The index owns every message in its lists. Each entry carries an arrival
// sequence number (1 for the first, previous + 1 after), not stored in the
// file.
//
// The index is its agent's index lock: every call takes it, lookups shared.
// A caller that keeps a message pointer or a position between calls holds
// the lock exclusively meanwhile; a thread that holds it only shared must
// not call a changing operation (the lock cannot be upgraded).
//
// Index file, a text file of CR LF lines:
//   "V2"                       format version ("V1", or no "V" line at all
//                              for the oldest files, is read but not written)
//   count                      visible + hidden entries; a hint only
//   one line per entry         visible entries, then hidden ones
// An entry line is a row of fields, each followed by one TAB. Fields escape
// "\" "\t" CR LF as "\\" "\t" "\r" "\n". Texts with a charset (GText) are
// written as they are when in "us-ascii", else as one Q encoded word that
// keeps their charset. Fields: identifier, mark, read, cache level (0 in a
// compact index), on-server flag, cache file, label, size; when the cache
// level is 5 or more and the index is written in full, the header summary
// follows (Subject, From, To, CC, BCC, Reply-To, Newsgroups, Date,
// Message-ID, References, multipart flag, charset, disposition,
// Disposition-Notification-To, transfer encoding, priority, Reply-To again,
// Return-Receipt-To, content subtype, content class, Followup-To).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/GError.h"
#include "foundation/GLock.h"
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GVector.h"
#include "message/GInternetMessage.h"
#include "message/GText.h"
#include "platform/Memory.h"

class GStream;
class IndexLineSource;
class IndexTextArena;

class GMailboxIndex : public GLock {
 public:
  static constexpr int32_t kFormatVersion = 2;
  // The code of the text error that refuses a file of a newer version.
  static constexpr uint32_t kErrorNewerVersion = 0x4944;

  // MessageState::mark
  static constexpr int32_t kMarkNone = 0;
  static constexpr int32_t kMarkNew = 1;  // new since the previous check
  static constexpr int32_t kMarkHidden = 2;

  // MessageState::cacheLevel
  static constexpr int32_t kLevelStatus = 0;    // only the status is known
  static constexpr int32_t kLevelSummary = 5;   // header summary known
  static constexpr int32_t kLevelHeader = 10;   // header cached
  static constexpr int32_t kLevelPart = 20;     // part of the message cached
  static constexpr int32_t kLevelComplete = 30; // whole message cached

  GMailboxIndex();
  ~GMailboxIndex() override;
  GMailboxIndex(const GMailboxIndex&) = delete;
  GMailboxIndex& operator=(const GMailboxIndex&) = delete;

  // Lookups. A position out of range gives nullptr (or 0 for a sequence).
  int32_t Count() const;
  int32_t HiddenCount() const;
  GInternetMessage* At(int32_t i) const;
  GInternetMessage* HiddenAt(int32_t i) const;
  // The entry at i for its identifier (uid), size and state only: unlike At
  // and HiddenAt, these need not decode the header summary of an entry read
  // from the file, so a pass over every entry that needs no more stays
  // cheap. The entry's other fields are undefined until At or HiddenAt
  // gives it.
  GInternetMessage* StateAt(int32_t i) const;
  GInternetMessage* HiddenStateAt(int32_t i) const;
  int32_t SequenceAt(int32_t i) const;
  int32_t HiddenSequenceAt(int32_t i) const;
  // Position in visible of that very message, or -1.
  int32_t IndexOf(const GInternetMessage* message) const;
  // First visible (hidden) entry whose identifier (the message's uid) equals
  // id, with or without case as CaseSensitive() says; -1 when none.
  int32_t Find(const char* id) const;
  int32_t FindHidden(const char* id) const;
  // First visible entry whose Message-ID equals text exactly, or -1.
  int32_t FindByMessageId(const char* text) const;
  // Visible entries with read 0; and with mark 1 and read 0.
  int32_t CountUnread() const;
  int32_t CountMarkedUnread() const;

  // Changes; each marks the index dirty. False (message destroyed) only
  // when memory runs out, or for a position out of range.
  //
  // Add: drops a hidden entry with the same identifier, then appends to
  // visible with the next sequence number.
  bool Add(std::unique_ptr<GInternetMessage> message);
  // Appends to hidden with the next sequence number of hidden.
  bool AddHidden(std::unique_ptr<GInternetMessage> message);
  // Puts message in place of visible entry i, keeping its sequence number;
  // the old message is released.
  bool Replace(int32_t i, std::unique_ptr<GInternetMessage> message);
  // Moves visible entry i to hidden. With OwnsState: cache level 0, mark 2,
  // read 1 and no label first.
  bool Hide(int32_t i);
  // Takes the entry out and releases it.
  bool Remove(int32_t i);
  bool RemoveHidden(int32_t i);
  // Releases every visible and hidden entry.
  void Clear();
  // Destroys the released messages. Messages read from the file live in one
  // block, which goes once no list holds any of them.
  void ReleasePending();
  int32_t PendingCount() const;

  bool IsDirty() const;
  void SetDirty(bool dirty);
  bool CaseSensitive() const;
  void SetCaseSensitive(bool caseSensitive);
  bool OwnsState() const;
  void SetOwnsState(bool ownsState);
  // 2 for a fresh index; the version of the file last read.
  int32_t FormatVersion() const;

  // Reads the index file (see above) into an emptied index; every message
  // gets owner. A file that does not exist or cannot be opened fails with
  // the system error. A damaged file (bad version or count line, a line that
  // does not parse) fails with an error text naming the first bad line; every
  // readable entry is still loaded, and when there is one the index is left
  // dirty so that the next save rewrites the file. A file of a newer version
  // is refused (code kErrorNewerVersion; the index is left empty and clean).
  // A version 1 file is copied to its name + ".1" and the index is then
  // dirty so that the next save writes version 2; when the copy fails, the
  // read fails with its system error and the index stays clean.
  // Success leaves the index clean.
  GError Read(const char* path, uint32_t owner);
  // A file of a newer version gives the error Read would give; any other
  // file (missing, unreadable, older, damaged) gives none here.
  static GError CheckVersion(const char* path);
  // As Read, from a stream; name is used in error texts. sizeHint (bytes,
  // -1 when unknown) bounds the preallocation that the count line asks for.
  GError ReadFrom(GStream& in, uint32_t owner, int64_t sizeHint = -1, const char* name = "Folder.idx");

  // Writes the whole index as version 2, every entry in full (full) or
  // compact form. The file is written beside the target and moved over it
  // only when complete, so a failed write leaves the old file as it was.
  // Success leaves the index clean.
  GError Write(const char* path, bool full);
  // The same lines on a stream; false at the first write error.
  bool WriteTo(GStream& out, bool full) const;

  // Leaves the file as Write would, writing only what changed when that is
  // little: when the file holds exactly the lines Write would write except
  // for entries missing at its end and number fields that differ in one
  // digit each (a mark, a read flag, the count line), the missing entries
  // are appended and those digits written in place. Every state a crash can
  // leave between those writes is a file any reader takes whole (at worst a
  // torn last line, reported as damage with every other entry kept). Any
  // other difference, or a file that cannot be opened for update, rewrites
  // the file as Write does. updatedInPlace (optional) tells which was done.
  GError Save(const char* path, bool full, bool* updatedInPlace = nullptr);

  // Appends the entry of one message to the file instead of rewriting it.
  // An empty or missing file gets "V2" and the count 1 first; a file of an
  // older version is converted to version 2 (in full form when full is set)
  // before the entry is appended; a newer version is refused. The dirty flag
  // is left as it is.
  GError AppendEntry(const char* path, const GInternetMessage& message, bool full);

  // One entry line without its line end. A hidden entry is written with
  // mark 2 whatever its mark says, so it comes back hidden.
  static void FormatEntry(const GInternetMessage& message, bool full, bool hidden, GStringBuffer& out);
  // Parses one entry line of format version 1 or 2 into message (whose
  // fields not in the line keep their values). False with the reason.
  static bool ParseEntry(const char* line, int32_t version, GInternetMessage& message, GString& reason);
  // One form of the reader's line scan over n bytes at p (0 byte by byte,
  // 1 16 bytes a step, 2 AVX2, 3 AVX-512), for the tests that compare them:
  // end receives the offset of the first CR, LF or NUL (-1 when none),
  // tabs the TAB positions before it (tabCount -1 when more than capacity;
  // tabs has room for 64 more), escapes whether a backslash came before it.
  // False when the form does not run on this CPU or for n bytes.
  static bool ScanLineForm(int form, const char* p, size_t n, int32_t* tabs, int32_t capacity, int64_t& end,
                           int32_t& tabCount, bool& escapes);

  // Field escaping, appended to out / decoded into out. Unescape fails on a
  // backslash that is not one of the four escapes.
  static void EscapeField(const char* text, int32_t length, GStringBuffer& out);
  static bool UnescapeField(const char* text, int32_t length, GString& out);
  // A GText field: the text itself when the charset is "us-ascii" (and the
  // text holds no "=?"), else "=?" charset "?Q?" Q-encoded text "?=" with
  // "_" as "=5F", space as "_" and "?" as "=3F".
  static GString EncodeTextField(const GText& text);
  // The inverse; a field that is one encoded word gives back its charset and
  // bytes as they were (Q or B encoding); other encoded words are decoded as
  // in a header.
  static GText DecodeTextField(const char* field);

  // StateAt / HiddenStateAt for a caller that holds the lock exclusively
  // (a pass over every entry would otherwise take it once per entry); i
  // unchecked, in 0..Count-1 (0..HiddenCount-1).
  GInternetMessage* StateAtHeld(int32_t i) const { return visible_.begin()[i].message; }
  GInternetMessage* HiddenStateAtHeld(int32_t i) const { return hidden_.begin()[i].message; }

 private:
  // The stored fields of an entry line: mark, read, cache level, on-server
  // flag, size; multipart flag, disposition, transfer encoding, priority,
  // content class (0 in a line without the header summary).
  static constexpr int32_t kNumberFields = 10;

  // Where an entry's line lies in the index file, and what it holds: its
  // number fields as written, and either the line as read or a hash of
  // everything but the numbers. A save that finds the same numbers and
  // texts knows the line on disk is what Write would write for it, without
  // formatting it.
  struct DiskLine {
    int64_t offset = -1;  // -1: no line of this entry known in the file
    int32_t length = 0;   // without the CR LF
    // When kept is null: the hash of the texts the line was written from.
    uint64_t hash = 0;
    int32_t numbers[kNumberFields] = {};
    // The line as read (length bytes in keptLines_), whose texts the read
    // lent the entry from arena_: while the entry still holds exactly those
    // borrowed texts (a borrowed string never changes them), the line is
    // what Write would write for them and numbers. nullptr: not kept.
    const char* kept = nullptr;
  };

  struct Entry {
    GInternetMessage* message = nullptr;
    int32_t sequence = 0;
    DiskLine disk;
    // A full line read whose header summary is not decoded yet (length
    // bytes in keptLines_): the message holds its identifier, size, state
    // and number fields only until DecodeDeferred. Read and cleared under
    // deferredLock_ as well as the index lock, since the first At of an
    // entry may come from threads that share the lock.
    mutable const char* deferred = nullptr;
    int32_t deferredLength = 0;
  };

  // The file the DiskLine records describe, as it stood after this index
  // last read or wrote it.
  struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;
  };

  enum class Update { kDone, kRewrite, kUnknown };

  bool Append(GVector<Entry>& list, GInternetMessage* message, const DiskLine* disk = nullptr);
  void Release(GInternetMessage* message);
  void ReleaseAll(GVector<Entry>& list);
  bool InBlock(const GInternetMessage* message) const;
  void DestroyMessage(GInternetMessage* message);
  int32_t FindIn(const GVector<Entry>& list, const char* id) const;
  // The entry's message, its header summary decoded first if still deferred.
  GInternetMessage* Decoded(const Entry& e) const;
  void DecodeDeferred(const Entry& e) const;
  // tracked (optional): set when every entry line was recorded in its DiskLine
  // and the file is one Write could have written, header included.
  GError ReadUnlocked(IndexLineSource& in, uint32_t owner, int64_t sizeHint, const char* name, bool* tracked);
  bool UpdateInPlace(const char* path, bool full);
  // Brings the file to what Write would write from the DiskLine records:
  // appends new entries, writes changed digits in place. kUnknown when the
  // records cannot vouch for the file (then UpdateInPlace compares it);
  // kRewrite when the file must be written whole.
  Update UpdateTracked(const char* path, bool full);
  void ForgetDisk();

  GVector<Entry> visible_;
  GVector<Entry> hidden_;
  GVector<GInternetMessage*> released_;
  uint8_t dirty_ = 0;
  uint8_t caseSensitive_ = 1;
  uint8_t ownsState_ = 1;
  // Messages read from the file: built in one block of memory, destroyed
  // together. For a large block a thread of its own builds messages a little
  // ahead of the read, so that the read seldom pays for fresh memory and
  // constructors; the read never waits for it, but builds a message itself
  // when none is ready, and passes one the thread is still building.
  class MessageBlock {
   public:
    MessageBlock() = default;
    ~MessageBlock() { Reset(); }
    MessageBlock(const MessageBlock&) = delete;
    MessageBlock& operator=(const MessageBlock&) = delete;
    // Room for capacity messages, to be built with owner; false when memory
    // runs out.
    bool Allocate(int32_t capacity, uint32_t owner);
    // The next message, built with owner; nullptr when the room is used up.
    GInternetMessage* Build(uint32_t owner);
    bool Holds(const GInternetMessage* message) const;
    // Destroys the messages built and frees the room.
    void Reset();

   private:
    GInternetMessage* At(int32_t i) const;
    void BuildAhead();

    // What became of each place of the block.
    enum Slot : uint8_t { kFree, kBuilding, kReady, kTaken };

    platform::LargeBlock memory_;
    int32_t capacity_ = 0;
    int32_t next_ = 0;  // the place Build looks at next
    uint32_t owner_ = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> slots_;  // only with a builder
    // Build's place, and how far the builder may run beyond it: a count
    // line that lies costs no more than that.
    std::atomic<int32_t> reached_{0};
    std::atomic<int32_t> limit_{0};
    std::atomic<bool> stop_{false};
    std::thread builder_;
  };
  MessageBlock block_;
  // The bytes of the file last read whole, which the entries' DiskLine
  // records point into; freed with the block.
  platform::LargeBlock keptLines_;
  // The texts of the entries read, which their strings borrow; freed with
  // the block.
  std::unique_ptr<IndexTextArena> arena_;
  // Serialises decoding deferred summaries into arena_.
  mutable std::mutex deferredLock_;
  int32_t formatVersion_ = kFormatVersion;
  // The file the entries' DiskLine records describe ("" when none).
  GString diskPath_;
  FileStamp diskStamp_;
  int32_t diskCount_ = 0;  // the count line's value in that file
};
