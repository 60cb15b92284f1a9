/*
 * Keeps a table of the .eml files in one cache folder and creates new numbered ones. Open lists
 * the folder and loads its files into slots, numbered files first in numeric order; byName_ maps
 * each live name to its slot, and the numbers set the lowest_..highest_ range. NewFile creates the
 * folder if needed, picks a free number, opens the file and adds its slot. DeleteFile removes the
 * file and its slot and narrows the range. Slots are never reused or shifted, because a deleted
 * slot is only marked not live, so the positions handed out stay valid. Failures leave an errno
 * code in lastError_.
 */
#include "agents/GCacheFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/File.h"

namespace {

bool HasEmlExtension(const std::string& name) {
  const size_t n = std::strlen(GCacheFolder::kExtension);
  // At least one character must come before the extension, so a file named only the extension is
  // skipped.
  return name.size() > n && name.compare(name.size() - n, n, GCacheFolder::kExtension) == 0;
}

// Only a name that stays inside the folder: no separator, not "." or "..".
bool IsPlainFileName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  if (std::strchr(name, '/') != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Creates one folder level; with createParent also the level above it when
// that is what is missing.
bool MakeFolder(const GString& path, bool createParent) {
  if (platform::CreateDirectory(path)) return true;
  // Only ENOENT, a missing parent, is worth a second attempt; any other error fails.
  if (!createParent || platform::LastError() != ENOENT) return false;
  const int32_t cut = path.FindLast("/");
  // Only one level above is created, so a path missing two levels fails.
  if (cut <= 0) return false;
  if (!platform::CreateDirectory(path.Left(cut))) return false;
  return platform::CreateDirectory(path);
}

}  // namespace

GCacheFolder::GCacheFolder() = default;

GCacheFolder::~GCacheFolder() = default;

const char* GCacheFolder::RootFor(const char* kindKey) {
  const GString kind(kindKey);
  if (kind == "mb_nntp") return "Orbel.Newsgroups/";
  if (kind == "mb_rss") return "Orbel.RssChannels/";
  if (kind == "mb_folder") return "Orbel.Folders/";
  // Any other kind key falls to the mailbox root.
  return "Orbel.Mailboxes/";
}

GString GCacheFolder::FolderFor(const char* configFolder, const char* kindKey, const char* mailboxName) {
  // An unusable mailbox name gives an empty path, which Open rejects with EINVAL.
  if (!GFile::IsValidFileName(mailboxName)) return GString();
  GString path(configFolder);
  if (!path.IsEmpty() && !path.EndsWith("/")) path += "/";
  // The result is the config folder with a trailing slash, the kind's root, the name and a final
  // slash; an empty configFolder gives a relative path.
  return path + RootFor(kindKey) + mailboxName + "/";
}

int32_t GCacheFolder::NumberOf(const char* name) {
  if (name == nullptr) return 0;
  int64_t value = 0;
  const char* p = name;
  // Only the leading digits are read: "12.eml" gives 12, "a.eml" gives 0, and a value past
  // INT32_MAX gives 0, so that name counts as unnumbered.
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

bool GCacheFolder::Open(const char* folder) {
  // Reopening first discards the previous table and error.
  Close();
  if (folder == nullptr || *folder == 0) {
    lastError_ = EINVAL;
    return false;
  }
  folder_ = folder;
  if (!folder_.EndsWith("/")) folder_ += "/";

  std::vector<std::string> names;
  if (!platform::ListFolder(folder_, names)) {
    const uint32_t error = platform::LastError();
    // A missing folder is an empty cache, not an error; EnsureFolder creates it on the first
    // NewFile.
    if (error == ENOENT) return true;  // nothing cached yet
    lastError_ = error;
    return false;
  }
  struct Found {
    int32_t number;
    const std::string* name;
  };
  std::vector<Found> found;
  found.reserve(names.size());
  for (const std::string& name : names) {
    if (!HasEmlExtension(name)) continue;
    if (platform::IsDirectory((folder_ + name.c_str()).Buffer())) continue;
    found.push_back({NumberOf(name.c_str()), &name});
  }
  // Numbered files in numeric order first (the order they were made in),
  // then the others by name; names arrive sorted already.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Positive numbers sort before unnumbered names, and the stable sort keeps the listing order
    // among unnumbered ones, giving for example 2.eml, 10.eml, x.eml.
    if ((a.number > 0) != (b.number > 0)) return a.number > 0;
    return a.number < b.number;
  });
  for (const Found& f : found) {
    int32_t position = -1;
    if (!AddSlot(f.name->c_str(), f.number, position)) {
      lastError_ = ENOMEM;
      return false;
    }
    if (f.number > 0) NoteNumber(f.number);
  }
  return true;
}

void GCacheFolder::Close() {
  byName_.RemoveAll();
  slots_.RemoveAll();
  folder_ = "";
  lowest_ = 0;
  highest_ = 0;
  liveCount_ = 0;
  lastError_ = 0;
}

bool GCacheFolder::EnsureFolder() {
  if (folder_.IsEmpty()) {
    lastError_ = EINVAL;
    return false;
  }
  if (platform::IsDirectory(folder_)) return true;
  // The trailing slash is dropped for the create call.
  if (MakeFolder(folder_.Left(folder_.Length() - 1), true)) return true;
  lastError_ = platform::LastError();
  return false;
}

GString GCacheFolder::LastErrorText() const {
  char buffer[256];
  return GString(platform::ErrorText(lastError_, buffer, sizeof buffer));
}

GString GCacheFolder::NameAt(int32_t slot) const {
  if (slot < 0 || slot >= slots_.Count()) return GString();
  const Slot* s = slots_[slot];
  // A deleted slot keeps its position but reads as an empty name.
  return s->live ? s->name : GString();
}

int32_t GCacheFolder::IndexOf(const char* name) const { return name != nullptr ? byName_.Get(name) : -1; }

bool GCacheFolder::NewFile(int32_t& position, std::unique_ptr<GFile>& file) {
  position = -1;
  file.reset();
  if (!EnsureFolder()) return false;

  // Sequential when the highest number is known. Otherwise probe 1, 2, 4 ...
  // until a number is free, then halve the gap between the last number in
  // use (low) and the last free one (high) until they meet: a folder filled
  // 1..n by another writer costs about 2 log n probes, not n.
  enum class Mode { kSequential, kProbing, kBisecting };
  // Example with 1..10 on disk and highest_ 0: probes 1, 2, 4 and 8 exist and 16 is free (high
  // 15); 11 is free (high 10); 9 exists (low 9); the midpoint 9 equals the candidate, so the
  // search turns sequential, finds 10 taken and creates 11.
  Mode mode = highest_ > 0 ? Mode::kSequential : Mode::kProbing;
  int64_t low = highest_;
  int64_t high = INT32_MAX;
  int64_t candidate = mode == Mode::kSequential ? low + 1 : 1;
  for (;;) {
    // Reached only in sequential mode once INT32_MAX itself is in use; probing and bisecting stay
    // at or below it.
    if (candidate > INT32_MAX) {
      lastError_ = EOVERFLOW;
      return false;
    }
    const GString path = PathOf(static_cast<int32_t>(candidate));
    if (platform::FileExists(path)) {
      low = candidate;
    } else if (mode != Mode::kSequential) {
      high = candidate - 1;
      mode = Mode::kBisecting;
    } else {
      std::unique_ptr<GFile> opened(new (std::nothrow) GFile);
      if (opened == nullptr) {
        lastError_ = ENOMEM;
        return false;
      }
      if (opened->Open(path, 4)) {
        const int32_t n = static_cast<int32_t>(candidate);
        if (!AddSlot(GString(n) + kExtension, n, position)) {
          // Keep the promise that nothing is left behind on failure.
          opened->Close();
          platform::DeleteFile(path);
          lastError_ = ENOMEM;
          return false;
        }
        NoteNumber(n);
        file = std::move(opened);
        return true;
      }
      const uint32_t error = platform::LastError();
      // If the path exists now, another writer took it and the search goes on; otherwise the open
      // error is returned.
      if (!platform::FileExists(path)) {
        lastError_ = error;
        return false;
      }
      low = candidate;  // another writer took it first
    }

    if (mode == Mode::kSequential) {
      candidate = low + 1;
    } else if (mode == Mode::kProbing) {
      candidate *= 2;
      // Doubling past INT32_MAX switches to bisecting between low and the INT32_MAX ceiling.
      if (candidate > INT32_MAX) {
        mode = Mode::kBisecting;
        candidate = (low + high) / 2;
      }
    } else {
      const int64_t mid = (low + high) / 2;
      // A number at or below low is known to be in use: the gap is closed.
      if (mid == candidate || mid == 0 || mid <= low) {
        mode = Mode::kSequential;
        candidate = low + 1;
      } else {
        candidate = mid;
      }
    }
  }
}

GString GCacheFolder::PathOf(int32_t n) const { return folder_ + GString(n) + kExtension; }

GString GCacheFolder::PathOf(const char* name) const {
  // A name with a slash, or "." or "..", gets an empty path, which DeleteFile reports as EINVAL.
  if (folder_.IsEmpty() || !IsPlainFileName(name)) return GString();
  return folder_ + name;
}

bool GCacheFolder::DeleteFile(int32_t n) { return DeleteFile(GString(n) + kExtension); }

bool GCacheFolder::DeleteFile(const char* name) {
  const GString path = PathOf(name);
  if (path.IsEmpty()) {
    lastError_ = EINVAL;
    return false;
  }
  // A file that is already gone still has its slot cleared, so the table follows the disk.
  if (!platform::DeleteFile(path)) {
    const uint32_t error = platform::LastError();
    if (error != ENOENT) {
      lastError_ = error;
      return false;
    }
  }
  const int32_t slot = IndexOf(name);
  if (slot >= 0) DropSlot(slot);
  const int32_t n = NumberOf(name);
  if (n > 0) {
    // Only the ends of the range move: deleting 5 from 3..8 leaves 3..8, and deleting 8 gives 3..7
    // even if 7 is gone too.
    if (n == lowest_) ++lowest_;
    if (n == highest_) --highest_;
    // When the last number goes, the range resets to 0, which makes NewFile probe again.
    if (lowest_ > highest_) lowest_ = highest_ = 0;
  }
  return true;
}

bool GCacheFolder::DeleteNumberedFiles() {
  bool allGone = true;
  // Slots are only marked not live, so the count stays fixed while this loop deletes.
  for (int32_t slot = 0; slot < slots_.Count(); ++slot) {
    const Slot* s = slots_[slot];
    if (!s->live || s->number <= 0) continue;
    // The name is copied because DeleteFile marks the slot and removes its name from byName_ while
    // it still uses the name.
    const GString name = s->name;
    if (!DeleteFile(name)) allGone = false;
  }
  return allGone;
}

bool GCacheFolder::DeleteNumberedFilesExcept(const std::unordered_set<std::string>& keep, int32_t& deleted) {
  // deleted counts only successful deletions; a failure does not stop the loop.
  deleted = 0;
  bool allGone = true;
  for (int32_t slot = 0; slot < slots_.Count(); ++slot) {
    const Slot* s = slots_[slot];
    // keep holds file names such as "12.eml"; unnumbered files are always kept.
    if (!s->live || s->number <= 0 || keep.count(s->name.Buffer()) != 0) continue;
    const GString name = s->name;
    if (DeleteFile(name)) {
      ++deleted;
    } else {
      allGone = false;
    }
  }
  return allGone;
}

bool GCacheFolder::AddSlot(const char* name, int32_t number, int32_t& position) {
  // A file made again under a name the table still holds (it was deleted
  // behind our back) takes a new slot; the stale one is emptied.
  const int32_t stale = IndexOf(name);
  if (stale >= 0) DropSlot(stale);
  Slot* slot = new (std::nothrow) Slot;
  if (slot == nullptr) return false;
  slot->name = name;
  slot->number = number;
  // The slot owns its name, and byName_ maps that name to the position.
  position = slots_.Add(slot);
  if (position < 0) {
    delete slot;
    return false;
  }
  if (byName_.Put(slot->name, position) < 0) {
    // Undoes the Add so the slots and the name map stay in step.
    slots_.RemoveAt(position);
    delete slot;
    position = -1;
    return false;
  }
  ++liveCount_;
  return true;
}

void GCacheFolder::DropSlot(int32_t slot) {
  Slot* s = slots_[slot];
  // A slot that is already dead changes nothing, so liveCount_ never drops twice for one slot.
  if (!s->live) return;
  byName_.Remove(s->name);
  s->live = false;
  --liveCount_;
}

void GCacheFolder::NoteNumber(int32_t n) {
  // A lowest_ of 0 means no numbered file is known yet.
  if (lowest_ == 0 || n < lowest_) lowest_ = n;
  if (n > highest_) highest_ = n;
}
