// GMailboxCache: the cache side of a mailbox agent: the in-memory index, the
// cache folder of message bodies, and the operations an agent runs on them
// when windows attach and detach and when the cache is reduced.
//
// The agent embeds one, gives it the cache folder (GCacheFolder::FolderFor,
// or the folder of a local-folder mailbox) and implements Host, through which
// the cache shows status texts, records errors and updates the mailbox's
// counters. Every operation runs under the index lock (the index itself), so
// Host calls arrive with it held.
#pragma once

#include <cstdint>

#include "agents/GCacheFolder.h"
#include "agents/GMailboxIndex.h"
#include "foundation/GError.h"
#include "foundation/GString.h"

class GMailboxCache {
 public:
  // The mailbox settings the cache reads, as they stand at the call.
  struct Settings {
    int32_t diskLevel = 90;     // CacheDiskLevel: 0 no file, 1..10 compact, 11+ full
    int32_t memoryLevel = 0;    // CacheMemoryLevel: 0 drops the index on the last detach
    int32_t countersLevel = 0;  // CacheCountersLevel: non-zero keeps the incoming range
    int32_t capacity = 0;       // CacheCapacity: entries kept by reduction; negative: no reduction
    int32_t newMessages = 0;    // NumNewMessages
    bool localFolder = false;   // a local folder: the files are the messages, not a cache
    bool newsgroup = false;     // "mb_nntp": identifiers are the Message-IDs
  };

  // What the cache needs of its agent.
  class Host {
   public:
    virtual ~Host() = default;
    // A localised status text ("#id#text"); "" clears the status.
    virtual void ShowStatus(const char* text) = 0;
    // An error for the user (already translated).
    virtual void RecordError(const char* text) = 0;
    virtual GString Translate(const char* text) = 0;
    virtual void NotifyCounters() = 0;
    // CacheIndexCount and CacheIndexHiddenCount.
    virtual void SetIndexCounts(int32_t visible, int32_t hidden) = 0;
    // SetIncoming (0, 0).
    virtual void ForgetIncoming() = 0;
    // NumNewMessages = unread visible entries.
    virtual void CountNew() = 0;
  };

  // ReduceCache flags.
  static constexpr int32_t kReduceForgetIncoming = 1;
  static constexpr int32_t kReduceDeleteFiles = 2;  // afterwards, delete the index and cache files
  static constexpr int32_t kReduceToCapacity = 4;
  static constexpr int32_t kReduceDropReadBodies = 8;  // with kReduceToCapacity
  static constexpr int32_t kReduceDropHidden = 16;     // without kReduceToCapacity

  GMailboxCache() = default;
  GMailboxCache(const GMailboxCache&) = delete;
  GMailboxCache& operator=(const GMailboxCache&) = delete;

  // The cache folder ("" when the mailbox has none: its name is not a valid
  // file name) and the owner handle given to messages read from the file.
  void Init(const char* folder, uint32_t owner);
  const GString& FolderPath() const { return folderPath_; }
  // FolderPath() + "Folder.idx".
  GString IndexPath() const;

  GMailboxIndex& Index() { return index_; }
  const GMailboxIndex& Index() const { return index_; }
  GCacheFolder& Folder() { return folder_; }
  bool IsLoaded() const { return loaded_; }

  // Once after each opening: reads the index file (unless diskLevel < 1),
  // gives newsgroup entries their Message-ID as identifier, and opens the
  // cache folder (its listing error is recorded, not returned). Numbered
  // files that no entry names (bodies of a check that never saved its
  // index) are deleted, except in a local folder and unless the index could
  // be incomplete (a damaged file; an index file left at disk level 0). A damaged
  // file returns its error; the index keeps what could be read and counts as
  // loaded. A file of a newer version returns its error and leaves the
  // cache unloaded: every load refuses it again, and neither the file nor
  // the bodies are written or deleted. Called again while loaded it only
  // notifies the counters.
  GError LoadIndex(const Settings& settings, Host& host);

  // Writes a dirty index (full lines from disk level 11), or, when it holds
  // no entry, deletes the index file and (except for a local folder) the
  // numbered body files. On success the index counts are updated. Nothing
  // happens at disk level 0. Returns 0, or 1 with the error recorded.
  uint32_t SaveIndex(const Settings& settings, Host& host);

  // Appends the entry of message to the index file (full lines from disk
  // level 11), creating the folder when needed. Nothing at disk level 0.
  // Returns 0, or 1 with the error (file and reason) recorded.
  uint32_t AppendEntry(const GInternetMessage& message, const Settings& settings, Host& host);

  // Removes visible entry i with its body file: an entry still on the server
  // becomes hidden (so the next check does not list it again), any other is
  // removed. A body that cannot be deleted keeps its entry: 1, with the
  // system's text recorded.
  uint32_t RemoveEntry(int32_t i, Host& host);

  // Cache reduction by the flags above (see the .cpp for the steps).
  // Returns 0, or 1 when a file could not be written or deleted.
  uint32_t ReduceCache(int32_t flags, const Settings& settings, Host& host);

  // The last user detached: saves, and at memory level 0 drops the index and
  // closes the folder (at disk level 0 with the bodies of its entries, which
  // nothing would name again). An index that could not be saved stays
  // loaded, so its changes are not lost. Pending messages are released.
  uint32_t Close(const Settings& settings, Host& host);

  // Deletes the index file and, except for a local folder, the numbered body
  // files; the index counts become 0. False (error recorded) when a file
  // stayed.
  bool DeleteCacheFiles(const Settings& settings, Host& host);

 private:
  bool OpenFolder();
  // Deletes the numbered files no entry names; false (recorded) on failure.
  bool ReclaimOrphans(Host& host);
  // False (error recorded) when the index file on disk is of a newer version
  // and must not be replaced or deleted.
  bool MayWrite(Host& host);
  // Deletes the body of m; true when it is gone or there was none.
  bool DeleteBody(const GInternetMessage& m);

  GMailboxIndex index_;
  GCacheFolder folder_;
  GString folderPath_;
  uint32_t owner_ = 0;
  bool loaded_ = false;
};
