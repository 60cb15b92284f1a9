#include "agents/GMailboxCache.h"

#include <cerrno>
#include <string>
#include <unordered_set>

#include "foundation/GLock.h"
#include "platform/File.h"

namespace {

constexpr const char* kStatusReading = "#106095#Lettura indice";
constexpr const char* kStatusWriting = "#106100#Scrittura indice";
constexpr const char* kStatusDeleting = "#106110#Eliminazione indice";
constexpr const char* kStatusClosing = "#106140#Chiusura indice";
constexpr const char* kStatusRemoving = "#106165#Rimozione cache";
constexpr const char* kErrorWriting = "#106170#Errore scrivendo indice:";
constexpr const char* kStatusReducing = "#106570#Riduzione cache";

GString SystemText(uint32_t code) {
  char buffer[256];
  return GString(platform::ErrorText(code, buffer, sizeof buffer));
}

bool IsNewerVersion(const GError& error) {
  return error.kind == GError::kText && error.code == GMailboxIndex::kErrorNewerVersion;
}

}  // namespace

void GMailboxCache::Init(const char* folder, uint32_t owner) {
  GLockGuard hold(index_);
  folderPath_ = folder != nullptr ? folder : "";
  if (!folderPath_.IsEmpty() && !folderPath_.EndsWith("/")) folderPath_ += "/";
  owner_ = owner;
}

GString GMailboxCache::IndexPath() const {
  return folderPath_.IsEmpty() ? GString() : folderPath_ + GCacheFolder::kIndexFileName;
}

bool GMailboxCache::OpenFolder() {
  if (folder_.IsOpen()) return true;
  return folder_.Open(folderPath_);
}

GError GMailboxCache::LoadIndex(const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  if (loaded_) {
    host.NotifyCounters();
    return GError();
  }
  if (folderPath_.IsEmpty()) {
    // Without a folder every file operation would land in the working folder.
    return GError::FromText("The mailbox name is not a valid file name: the mailbox has no cache.");
  }
  GError result;
  const GString indexPath = IndexPath();
  if (settings.diskLevel >= 1 && platform::FileExists(indexPath)) {
    host.ShowStatus(kStatusReading);
    result = index_.Read(indexPath, owner_);
    if (IsNewerVersion(result)) {
      // Not opened at all: nothing may rewrite that file or its bodies.
      host.ShowStatus("");
      host.NotifyCounters();
      return result;
    }
    if (!result && settings.newsgroup) {
      for (int32_t i = 0; i < index_.Count(); ++i) {
        GInternetMessage* m = index_.At(i);
        m->uid = m->messageId;
      }
    }
    host.ShowStatus("");
  }
  loaded_ = true;
  // Opened even after a failed read: the entries that were read still name
  // their body files, and new bodies must land in the right folder.
  if (!OpenFolder()) {
    host.RecordError(SystemText(folder_.LastError()));
  } else if (!settings.localFolder) {
    // Only an index known to be whole can tell which bodies are orphans.
    const bool whole = settings.diskLevel >= 1 ? !result : !platform::FileExists(indexPath);
    if (whole) ReclaimOrphans(host);
  }
  host.NotifyCounters();
  return result;
}

bool GMailboxCache::ReclaimOrphans(Host& host) {
  // A folder without a single body file has no orphan: the index need not be walked.
  if (folder_.LiveCount() == 0) return true;
  std::unordered_set<std::string> named;
  auto note = [&](const GInternetMessage* m) {
    if (m != nullptr && !m->state.cacheFile.IsEmpty()) named.insert(m->state.cacheFile.Buffer());
  };
  const int32_t visible = index_.Count();
  const int32_t hidden = index_.HiddenCount();
  for (int32_t i = 0; i < visible; ++i) note(index_.StateAt(i));
  for (int32_t i = 0; i < hidden; ++i) note(index_.HiddenStateAt(i));
  int32_t deleted = 0;
  if (folder_.DeleteNumberedFilesExcept(named, deleted)) return true;
  host.RecordError(folderPath_ + ": " + folder_.LastErrorText());
  return false;
}

uint32_t GMailboxCache::SaveIndex(const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  if (settings.diskLevel <= 0) return 0;
  // An index never loaded and not changed says nothing about the file; its
  // counts must stay as they were.
  if (!loaded_ && !index_.IsDirty()) return 0;
  if (!MayWrite(host)) return 1;
  if (index_.IsDirty()) {
    if (index_.Count() + index_.HiddenCount() == 0) {
      host.ShowStatus(kStatusDeleting);
      if (!DeleteCacheFiles(settings, host)) return 1;
      index_.SetDirty(false);
      return 0;
    }
    host.ShowStatus(kStatusWriting);
    GError error;
    GString failed = IndexPath();
    if (!OpenFolder() || !folder_.EnsureFolder()) {
      error = GError::FromSystem(folder_.LastError());
      failed = folderPath_;
    } else {
      error = index_.Save(IndexPath(), settings.diskLevel >= 11);
    }
    if (error) {
      host.RecordError(host.Translate(kErrorWriting) + " " + failed + ": " + error.Text());
      return 1;
    }
  }
  host.SetIndexCounts(index_.Count(), index_.HiddenCount());
  return 0;
}

uint32_t GMailboxCache::AppendEntry(const GInternetMessage& message, const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  if (settings.diskLevel <= 0) return 0;
  GError error;
  GString failed = IndexPath();
  if (!OpenFolder() || !folder_.EnsureFolder()) {
    error = GError::FromSystem(folder_.LastError());
    failed = folderPath_;
  } else {
    error = index_.AppendEntry(IndexPath(), message, settings.diskLevel >= 11);
  }
  if (!error) return 0;
  // A refused file names itself in its text.
  if (error.kind == GError::kText) {
    host.RecordError(error.Text());
  } else {
    host.RecordError(host.Translate(kErrorWriting) + " " + failed + ": " + error.Text());
  }
  return 1;
}

bool GMailboxCache::DeleteBody(const GInternetMessage& m) {
  if (m.state.cacheFile.IsEmpty()) return true;
  if (!OpenFolder() && !folder_.IsOpen()) return false;
  // A name that would lead out of the folder never named one of our files.
  const GString path = folder_.PathOf(m.state.cacheFile);
  if (path.IsEmpty() || !platform::FileExists(path)) return true;
  return folder_.DeleteFile(m.state.cacheFile);
}

uint32_t GMailboxCache::RemoveEntry(int32_t i, Host& host) {
  GLockGuard hold(index_);
  GInternetMessage* m = index_.StateAt(i);
  if (m == nullptr) return 1;
  if (!DeleteBody(*m)) {
    host.RecordError(folder_.LastErrorText());
    return 1;
  }
  if (!m->state.cacheFile.IsEmpty()) {
    m->state.cacheFile = "";
    index_.SetDirty(true);
  }
  const bool kept = m->state.onServer == 1 ? index_.Hide(i) : index_.Remove(i);
  return kept ? 0 : 1;
}

bool GMailboxCache::MayWrite(Host& host) {
  // A file read at the load is one this program reads; one never read may be
  // of a newer version.
  if (loaded_) return true;
  const GError error = GMailboxIndex::CheckVersion(IndexPath());
  if (!error) return true;
  host.RecordError(error.Text());
  return false;
}

bool GMailboxCache::DeleteCacheFiles(const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  const GString indexPath = IndexPath();
  if (indexPath.IsEmpty()) return true;
  if (!MayWrite(host)) return false;
  if (!platform::DeleteFile(indexPath) && platform::LastError() != ENOENT) {
    host.RecordError(indexPath + ": " + SystemText(platform::LastError()));
    return false;
  }
  host.SetIndexCounts(0, 0);
  if (settings.localFolder) return true;
  if (!OpenFolder() || !folder_.DeleteNumberedFiles()) {
    host.RecordError(folderPath_ + ": " + folder_.LastErrorText());
    return false;
  }
  return true;
}

// 1. Flag 1 forgets the incoming range.
// 2. Without flag 4: flag 16 loads the index and drops the hidden entries;
//    no flag 16 clears the whole index (its files go with the save).
// 3. With flag 4: counters kept, capacity 0 and nothing new drops the whole
//    cache; a negative capacity reduces nothing; otherwise, hidden entries
//    first, then visible ones, while there are more than the capacity: a
//    hidden entry goes when counters are kept, a read visible entry is
//    removed with its body (hidden when still on the server).
// 4. Flag 8 (with 4): read visible entries lose their body files.
// 5. Release, save, recount; flag 2 then deletes the files.
uint32_t GMailboxCache::ReduceCache(int32_t flags, const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  uint32_t result = 0;
  host.ShowStatus(kStatusReducing);
  if ((flags & kReduceForgetIncoming) != 0) host.ForgetIncoming();

  if ((flags & kReduceToCapacity) == 0) {
    if ((flags & kReduceDropHidden) != 0) {
      if (!LoadIndex(settings, host)) {
        while (index_.HiddenCount() > 0) index_.RemoveHidden(index_.HiddenCount() - 1);
      }
    } else {
      host.ShowStatus(kStatusRemoving);
      index_.Clear();
    }
  } else if (settings.countersLevel != 0 && settings.capacity == 0 && settings.newMessages == 0) {
    index_.Clear();
    if (!DeleteCacheFiles(settings, host)) result = 1;
  } else if (settings.capacity >= 0 && !LoadIndex(settings, host)) {
    auto total = [&] { return index_.Count() + index_.HiddenCount(); };
    // Only read visible entries (and hidden ones when counters are kept)
    // can go: when there are none, the passes below would change nothing,
    // and a check of a large mailbox need not walk it.
    const int32_t readVisible = index_.Count() - index_.CountUnread();
    const bool removable =
        total() > settings.capacity && (readVisible > 0 || (settings.countersLevel != 0 && index_.HiddenCount() > 0));
    if (removable && settings.countersLevel != 0) {
      while (index_.HiddenCount() > 0 && total() > settings.capacity) index_.RemoveHidden(0);
    }
    for (int32_t i = 0; removable && i < index_.Count() && total() > settings.capacity;) {
      GInternetMessage* m = index_.StateAt(i);
      if (m->state.read != 0) {
        if (RemoveEntry(i, host) != 0) result = 1;
        if (index_.StateAt(i) == m) ++i;  // its body could not be deleted
      } else {
        ++i;
      }
    }
    if ((flags & kReduceDropReadBodies) != 0 && readVisible > 0) {
      for (int32_t i = 0; i < index_.Count(); ++i) {
        GInternetMessage* m = index_.StateAt(i);
        if (m->state.read == 0 || m->state.cacheFile.IsEmpty()) continue;
        if (!DeleteBody(*m)) {
          host.RecordError(folder_.LastErrorText());
          result = 1;
          continue;
        }
        m->state.cacheFile = "";
        m->state.cacheLevel = GMailboxIndex::kLevelSummary;
        index_.SetDirty(true);
      }
    }
  }

  index_.ReleasePending();
  if (SaveIndex(settings, host) != 0) result = 1;
  host.ShowStatus("");
  host.CountNew();
  if ((flags & kReduceDeleteFiles) != 0 && !DeleteCacheFiles(settings, host)) result = 1;
  host.NotifyCounters();
  return result;
}

uint32_t GMailboxCache::Close(const Settings& settings, Host& host) {
  GLockGuard hold(index_);
  uint32_t result = SaveIndex(settings, host);
  if (settings.memoryLevel == 0 && settings.diskLevel <= 0 && !settings.localFolder && result == 0) {
    // Without an index file these bodies would be orphans from now on.
    for (int32_t i = 0; i < index_.Count() + index_.HiddenCount(); ++i) {
      GInternetMessage* m = i < index_.Count() ? index_.StateAt(i) : index_.HiddenStateAt(i - index_.Count());
      if (!DeleteBody(*m)) {
        host.RecordError(folderPath_ + ": " + folder_.LastErrorText());
        result = 1;
      }
    }
  }
  if (settings.memoryLevel == 0 && result == 0) {
    host.ShowStatus(kStatusClosing);
    index_.Clear();
    index_.SetDirty(false);
    loaded_ = false;
    folder_.Close();
  }
  index_.ReleasePending();
  return result;
}
