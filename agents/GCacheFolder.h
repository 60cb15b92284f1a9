// GCacheFolder: a folder of message files named by a positive decimal number
// and ".eml" (17.eml), as the mailbox caches and the local folders keep them.
//
// The object keeps the lowest and highest number in use, a table of the
// folder's ".eml" files and the last system error (errno). Table slots are
// stable while the folder is open: numbered files come first in numeric
// order, then the other ".eml" files by name, and each new file is appended;
// deleting a file empties its slot without moving the others.
//
// Not locked: the owner (the agent) uses it under its index lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/GFile.h"
#include "foundation/GHashtable.h"
#include "foundation/GPointerVector.h"
#include "foundation/GString.h"

class GCacheFolder {
 public:
  static constexpr const char* kIndexFileName = "Folder.idx";
  static constexpr const char* kExtension = ".eml";

  GCacheFolder();
  ~GCacheFolder();
  GCacheFolder(const GCacheFolder&) = delete;
  GCacheFolder& operator=(const GCacheFolder&) = delete;

  // The cache root of a mailbox kind inside the configuration folder:
  // "Orbel.Newsgroups/" for "mb_nntp", "Orbel.RssChannels/" for "mb_rss",
  // "Orbel.Folders/" for "mb_folder" and "Orbel.Mailboxes/" for every other
  // kind (POP3, IMAP4, mbox, DBX and search views).
  static const char* RootFor(const char* kindKey);
  // configFolder (ending in "/") + RootFor(kindKey) + mailboxName + "/".
  // "" when mailboxName is not a valid file name: such a name would point
  // outside the root or share a folder with another mailbox.
  static GString FolderFor(const char* configFolder, const char* kindKey, const char* mailboxName);
  // The leading decimal number of a file name ("17.eml" -> 17); 0 when the
  // name does not start with a digit or the number does not fit 31 bits.
  static int32_t NumberOf(const char* name);

  // Remembers folder (a "/" is added when missing) and lists its ".eml"
  // files. A folder that does not exist opens empty. Any other listing error
  // is kept in LastError() and fails the open (the folder is then closed).
  bool Open(const char* folder);
  // Forgets the folder, its table and its numbers (files stay on disk).
  void Close();
  bool IsOpen() const { return !folder_.IsEmpty(); }
  const GString& Folder() const { return folder_; }

  // Creates the folder, and its parent when that is missing too. False with
  // LastError() set when it cannot be made (or no folder is open).
  bool EnsureFolder();

  int32_t Lowest() const { return lowest_; }
  int32_t Highest() const { return highest_; }
  // The last system error (errno) of a failed call; 0 when none.
  uint32_t LastError() const { return lastError_; }
  GString LastErrorText() const;

  // Table slots, 0-based. Count includes emptied slots; LiveCount does not.
  int32_t Count() const { return slots_.Count(); }
  int32_t LiveCount() const { return liveCount_; }
  // The file name in a slot; "" for an emptied or invalid slot.
  GString NameAt(int32_t slot) const;
  // The slot holding name, or -1.
  int32_t IndexOf(const char* name) const;

  // Creates the next free numbered file exclusively (see the .cpp for the
  // probing) and opens it for writing. On success: its slot in position and
  // the open file in file. On failure: false, LastError() set, nothing
  // created. The folder is created first when missing.
  bool NewFile(int32_t& position, std::unique_ptr<GFile>& file);

  // Folder + n + ".eml".
  GString PathOf(int32_t n) const;
  // Folder + name; "" when no folder is open or name is not a plain file
  // name (a name from an index file must not lead out of the folder).
  GString PathOf(const char* name) const;

  // Deletes file n (or the file name) from disk and empties its slot; the
  // lowest and highest numbers follow a deleted end. A file already gone
  // counts as deleted. On failure: false, LastError() set, table unchanged.
  bool DeleteFile(int32_t n);
  bool DeleteFile(const char* name);
  // Deletes every numbered file of the table (listing the folder first when
  // it is not open). Goes on after a failure; false when any file stayed.
  bool DeleteNumberedFiles();
  // Deletes the numbered files of the table whose names are not in keep
  // (other ".eml" files are not ours and stay); deleted counts them. Goes on
  // after a failure; false (LastError() set) when any of them stayed.
  bool DeleteNumberedFilesExcept(const std::unordered_set<std::string>& keep, int32_t& deleted);

 private:
  struct Slot {
    GString name;
    int32_t number = 0;
    bool live = true;
  };

  bool AddSlot(const char* name, int32_t number, int32_t& position);
  void DropSlot(int32_t slot);
  void NoteNumber(int32_t n);

  GString folder_;
  int32_t lowest_ = 0;
  int32_t highest_ = 0;
  int32_t liveCount_ = 0;
  uint32_t lastError_ = 0;
  GPointerVector<Slot> slots_;
  // Name -> slot; the keys point into the slots' names.
  GHashtable<int32_t> byName_{true, -1};
};
