// ConfigMailbox: anything the program checks or shows as a message list: a
// POP3 or IMAP4 account, a newsgroup, an RSS channel, a local folder, an mbox
// or DBX file, or a saved search view. The kind key tells which. A mailbox
// refers to its provider and its tab; the profile clears those references
// when the provider or tab goes away.
//
// File record, in this order (versions where a field appeared in brackets):
// Str kind, Str name, NameRef provider, Int32 check interval (seconds),
// Str account, EncStr password, Int32 total and new message counts [3],
// Bool8 manual check and active [12], Bool8 download-to-folder [16],
// Bool8 delete-from-server, Str download folder, Bool8 received folder [17],
// Int32 download limit in bytes [21], NameRef tab [22], Int32 view option 1,
// Int32 view option 2, Bool8 view option 3, Int32 flags [46], then [48]
// Str server mailbox, Int32 show-what, the cache levels disk, memory,
// counters, Int32 cache capacity, index count and hidden count, Int32 sync
// options, Int32 filter options, Str URI, Int32 cache version and the four
// cache counters, then [50] Str sender and Str save-copy-in folder.
#pragma once

#include <cstdint>

#include "config/ConfigObject.h"

class ConfigProfile;
class ConfigProvider;
class ConfigReader;
class ConfigTab;
class ConfigWriter;

class ConfigMailbox : public ConfigObject {
 public:
  static constexpr const char* kPop3 = "mb_pop";
  static constexpr const char* kImap4 = "mb_imap";
  static constexpr const char* kNntp = "mb_nntp";
  static constexpr const char* kRss = "mb_rss";
  static constexpr const char* kFolder = "mb_folder";
  static constexpr const char* kDbx = "mb_dbx";
  static constexpr const char* kMbox = "mb_mbox";
  static constexpr const char* kView = "mb_view";

  // Check-mode bits of syncOptions; with several set, full wins over
  // preview and preview over list. No bit: only look for messages.
  static constexpr int32_t kSyncList = 2;
  static constexpr int32_t kSyncFull = 4;
  static constexpr int32_t kSyncPreview = 8;

  // Filter-option bits.
  static constexpr int32_t kFilterApply = 1;
  static constexpr int32_t kFilterDownloadUnfiltered = 2;
  static constexpr int32_t kFilterMarkFilteredRead = 4;
  static constexpr int32_t kFilterMarkUnfilteredRead = 8;

  // Bit of flags: do not post through the main news provider.
  static constexpr int32_t kFlagNoMainNewsProvider = 1;

  // The cache levels offered by the settings dialog.
  struct CacheLevel {
    int32_t level;
    const char* text;
    bool disk;
    bool memory;
    bool folders;
  };
  static const CacheLevel kCacheLevels[4];

  // A new mailbox of kind with the creation defaults of that kind: version 1,
  // zero counters, active; view options 0, -1, true (1, 3, false for views);
  // manual check on for RSS and the server kinds, off for folders, files and
  // views; disk cache level 20 for folders and 90 otherwise; counters used
  // for newsgroups.
  ConfigMailbox(const char* kindKey, const char* mailboxName);

  bool IsPop3() const { return IsKind(kPop3); }
  bool IsImap4() const { return IsKind(kImap4); }
  bool IsNntp() const { return IsKind(kNntp); }
  bool IsRss() const { return IsKind(kRss); }
  bool IsFolder() const { return IsKind(kFolder); }
  bool IsDbx() const { return IsKind(kDbx); }
  bool IsMbox() const { return IsKind(kMbox); }
  bool IsView() const { return IsKind(kView); }
  bool IsRemoteMail() const { return IsPop3() || IsImap4(); }
  bool IsNewsLike() const { return IsNntp() || IsRss(); }
  // Whether the kind connects to a provider's server.
  bool NeedsProvider() const { return IsRemoteMail() || IsNntp(); }
  static bool IsKnownKind(const char* kindKey);

  // The check mode that wins among the set bits: 4, 8, 2 or 0.
  static int32_t CheckMode(int32_t syncOptions);
  // The localised text of that mode.
  static const char* CheckModeText(int32_t syncOptions);

  // The engine's notion of the same source: kind, provider and account.
  bool IsSameSource(const ConfigMailbox& other) const;

  // The first of this record's values that go into commands to a server
  // (account, password, server mailbox, an RSS channel's address) that is
  // not command-safe (ConfigProvider::IsCommandSafe), named as the orbel
  // command's option: "account", "password", "server-mailbox" or "url";
  // nullptr when all are.
  const char* CommandUnsafeField() const;
  // What a connection of this mailbox would send: its own values, then the
  // host, user and password of its provider's service for its kind (the
  // mailbox's account and password win over the service's). "" when every
  // one is command-safe, else an error naming the field (and the provider
  // for one of its fields), never the value. A password kept in a desktop
  // keyring that could not be read is an error too: no log-in without it.
  GString CommandValueError() const;
  static constexpr const char* kKeyringUnreadableText =
      "is kept in the desktop keyring, which could not be read (locked or not available); unlock the keyring "
      "and start Orbel again";

  // A local folder's directory: configFolder + "Orbel.Folders/" + the name
  // (made safe as a file name) + "/"; its cache index is "Folder.idx" there.
  static GString FolderPath(const char* configFolder, const char* mailboxName);

  // Reads one record of reader's version; references are resolved through
  // profile (whose tabs and providers are already read).
  bool Read(ConfigReader& reader, ConfigProfile& profile);
  bool Write(ConfigWriter& writer) const;

  // Counters 33 to 36 as derived from the message counts (which must be
  // sound: SoundCounts).
  void DeriveCounters();
  // Whether every count and counter lies in its range: a total of -1 means
  // unknown, a capacity of -1 all messages, a counter of -1 none derived.
  bool SoundCounts() const;

  ConfigProvider* provider = nullptr;
  int32_t checkInterval = 0;  // seconds; 0 = never
  GString account;            // user name, or the newsgroup's name
  GString password;           // plain in memory
  // The password is kept in the desktop keyring, which could not be read
  // when the configuration was loaded: the empty password is not the real one.
  bool passwordUnavailable = false;
  int32_t numTotalMessages = 0;
  int32_t numNewMessages = 0;
  bool manualCheck = true;
  bool active = true;
  bool downloadToFolder = false;
  bool deleteFromServer = false;
  GString downloadFolder;
  bool receivedFolder = false;
  int32_t downloadLimit = 0;  // bytes; 0 = no limit
  ConfigTab* tab = nullptr;
  int32_t viewOption1 = 0;
  int32_t viewOption2 = -1;
  bool viewOption3 = true;
  GString serverMailbox;
  int32_t showWhat = 0;
  int32_t cacheDiskLevel = 90;
  int32_t cacheMemoryLevel = 0;
  int32_t cacheCountersLevel = 0;
  int32_t cacheCapacity = 0;
  int32_t cacheIndexCount = 0;
  int32_t cacheIndexHiddenCount = 0;
  int32_t syncOptions = 0;
  int32_t filterOptions = 0;
  GString uri;
  int32_t version = 1;
  int32_t firstMessage = 0;
  int32_t lastMessage = 0;
  int32_t firstIncoming = 0;
  int32_t lastIncoming = 0;
  GString sender;      // alias of the sender to write as
  GString saveCopyIn;  // folder for copies of written messages
};
