/*
 * Mailbox records: defaults chosen by kind, check-mode helpers, reading every file version,
 * writing the newest layout, and checks on values before they go onto a command line. Read fills
 * in defaults for fields a version lacks, and for versions before 48 takes the later fields from
 * the application profile. It then resolves the provider and tab names against the profile, so the
 * profile's providers and tabs must already be loaded. Write always writes the newest layout, in
 * the same order Read expects for version 50 and later.
 */
#include "config/ConfigMailbox.h"

#include "config/ConfigFileIO.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "config/ConfigTab.h"
#include "foundation/GFile.h"

// The levels 20 and 90 are the defaults that the constructor and Read give folders and other
// kinds.
const ConfigMailbox::CacheLevel ConfigMailbox::kCacheLevels[4] = {
    {0, "#42430#Non conservare lo status", true, true, true},
    {10, "#42435#Conserva solo lo status", true, false, true},
    {20, "#42440#Conserva lo status e l'elenco dei messaggi", true, true, true},
    {90, "#42445#Conserva lo status e i messaggi completi", true, false, false},
};

// These defaults follow the kind given here. When Read later changes the kind (an RSS placeholder,
// or a Type key), they are not chosen again.
ConfigMailbox::ConfigMailbox(const char* kindKey, const char* mailboxName) : ConfigObject(kindKey, mailboxName) {
  manualCheck = IsRss() || NeedsProvider();
  if (IsView()) {
    viewOption1 = 1;
    viewOption2 = 3;
    viewOption3 = false;
  }
  cacheDiskLevel = IsFolder() ? 20 : 90;
  cacheCountersLevel = IsNntp() ? 1 : 0;
}

bool ConfigMailbox::IsKnownKind(const char* kindKey) {
  for (const char* known : {kPop3, kImap4, kNntp, kRss, kFolder, kDbx, kMbox, kView}) {
    if (GString(known) == kindKey) return true;
  }
  return false;
}

// The strongest mode set wins: kSyncFull | kSyncList gives kSyncFull. No mode bit gives 0.
int32_t ConfigMailbox::CheckMode(int32_t syncOptions) {
  if ((syncOptions & kSyncFull) != 0) return kSyncFull;
  if ((syncOptions & kSyncPreview) != 0) return kSyncPreview;
  if ((syncOptions & kSyncList) != 0) return kSyncList;
  return 0;
}

const char* ConfigMailbox::CheckModeText(int32_t syncOptions) {
  switch (CheckMode(syncOptions)) {
    case kSyncFull: return "#42710#Scarica messaggi completi";
    case kSyncPreview: return "#42705#Scarica anteprima messaggi";
    case kSyncList: return "#42700#Scarica elenco messaggi";
    default: return "#42695#Controlla presenza messaggi";
  }
}

// Providers are compared by pointer, so both mailboxes must point at the same provider object.
bool ConfigMailbox::IsSameSource(const ConfigMailbox& other) const {
  return kind == other.kind && provider == other.provider && account == other.account;
}

// configFolder is joined with no separator added. The result always ends with "/".
GString ConfigMailbox::FolderPath(const char* configFolder, const char* mailboxName) {
  return GString(configFolder) + "Orbel.Folders/" + GFile::SanitizeFileName(mailboxName) + "/";
}

// With 10 messages and 3 new: first 1, last 10, firstIncoming 1, lastIncoming 7. With 3 and 3,
// both incoming bounds are 0. With an unknown total of -1, lastMessage is -1 and lastIncoming is
// -1 minus the new count.
void ConfigMailbox::DeriveCounters() {
  firstMessage = numTotalMessages > 0 ? 1 : 0;
  lastMessage = numTotalMessages;
  firstIncoming = numTotalMessages > numNewMessages ? 1 : 0;
  lastIncoming = numTotalMessages - numNewMessages;
}

// The bounds keep DeriveCounters inside int32: the lowest lastIncoming, -1 - 0x7FFFFFFE, is
// -0x7FFFFFFF. Only cacheCapacity may reach 0x7FFFFFFF.
bool ConfigMailbox::SoundCounts() const {
  return IsStoredCount(numTotalMessages, -1) && IsStoredCount(numNewMessages) && IsStoredCount(cacheIndexCount) &&
         IsStoredCount(cacheIndexHiddenCount) && IsStoredCount(cacheCapacity, -1, 0x7FFFFFFF) &&
         IsStoredCount(firstMessage, -1) && IsStoredCount(lastMessage, -1) && IsStoredCount(firstIncoming, -1) &&
         IsStoredCount(lastIncoming, -1);
}

// Fields from the first version are always read; each later block is read only when the version
// has it and is otherwise set to its default.
bool ConfigMailbox::Read(ConfigReader& r, ConfigProfile& profile) {
  const int32_t v = r.version;
  GString providerName, tabName;
  if (!r.Str(kind) || !r.Str(name) || !r.Str(providerName) || !r.Int32(checkInterval) || !r.Str(account) ||
      !r.EncStr(password)) {
    return false;
  }
  // Before version 48, an RSS feed was marked by a placeholder provider; it becomes an RSS mailbox
  // with no provider.
  if (v < 48 && providerName == ConfigProvider::kRssPlaceholderName) {
    providerName = "";
    kind = kRss;
  }
  if (v >= 3) {
    if (!r.Int32(numTotalMessages) || !r.Int32(numNewMessages)) return false;
  } else {
    // -1 marks the total as unknown.
    numTotalMessages = -1;
    numNewMessages = 0;
  }
  if (v >= 12) {
    if (!r.Bool8(manualCheck) || !r.Bool8(active)) return false;
  } else {
    manualCheck = !IsFolder();
    active = true;
  }
  // Reset first so files before version 16 get false.
  downloadToFolder = false;
  if (v >= 16 && !r.Bool8(downloadToFolder)) return false;
  if (v >= 17) {
    if (!r.Bool8(deleteFromServer) || !r.Str(downloadFolder) || !r.Bool8(receivedFolder)) return false;
  } else {
    deleteFromServer = IsRemoteMail();
    downloadFolder = "";
    receivedFolder = false;
  }
  if (v >= 21) {
    if (!r.Int32(downloadLimit)) return false;
  } else {
    // Before version 21, remote mail gets a limit of 65536 and other kinds none.
    downloadLimit = IsRemoteMail() ? 65536 : 0;
  }
  if (v >= 22 && !r.Str(tabName)) return false;
  if (v >= 46) {
    if (!r.Int32(viewOption1) || !r.Int32(viewOption2) || !r.Bool8(viewOption3) || !r.Int32(flags)) return false;
  } else {
    viewOption1 = 0;
    viewOption2 = -1;
    viewOption3 = true;
    flags = 0;
  }
  // Damaged counts would overflow the derivation.
  if (!SoundCounts()) return false;
  // From version 48 these derived values are overwritten by the stored ones. For older files they
  // become the fallbacks of the profile keys below.
  DeriveCounters();
  if (v >= 48) {
    if (!r.Str(serverMailbox) || !r.Int32(showWhat) || !r.Int32(cacheDiskLevel) || !r.Int32(cacheMemoryLevel) ||
        !r.Int32(cacheCountersLevel) || !r.Int32(cacheCapacity) || !r.Int32(cacheIndexCount) ||
        !r.Int32(cacheIndexHiddenCount) || !r.Int32(syncOptions) || !r.Int32(filterOptions) || !r.Str(uri) ||
        !r.Int32(version) || !r.Int32(firstMessage) || !r.Int32(lastMessage) || !r.Int32(firstIncoming) ||
        !r.Int32(lastIncoming)) {
      return false;
    }
  } else {
    // Older files kept these in the application profile.
    const ConfigAppProfile app(profile.appProfilePath_);
    const GString section = GString("Mailbox.") + name;
    const GString type = app.String(section, "Type", "");
    // A Type key replaces the kind, and the kind-based fallbacks below follow the new kind.
    if (!type.IsEmpty()) kind = type;
    serverMailbox = app.String(section, "ServerMailbox", "");
    showWhat = app.Int(section, "ShowWhat", 0);
    cacheDiskLevel = app.Int(section, "CacheDiskLevel", IsFolder() ? 20 : 90);
    cacheMemoryLevel = app.Int(section, "CacheMemoryLevel", 0);
    cacheCountersLevel = app.Int(section, "CacheCountersLevel", IsNntp() ? 1 : 0);
    cacheCapacity = app.Int(section, "CacheCapacity", 0);
    cacheIndexCount = app.Int(section, "CacheIndexCount", 0);
    cacheIndexHiddenCount = app.Int(section, "CacheIndexHiddenCount", 0);
    // Only version 47 build 3 or later kept the check modes in the profile.
    const bool hasCheckModes = v == 47 && r.build >= 3;
    syncOptions = hasCheckModes ? app.Int(section, "SyncOptions", 0) : 0;
    filterOptions = hasCheckModes ? app.Int(section, "FilterOptions", 0) : 0;
    uri = app.String(section, "URI", "");
    version = app.Int(section, "Version", 1);
    numTotalMessages = app.Int(section, "NumTotalMessages", numTotalMessages);
    numNewMessages = app.Int(section, "NumNewMessages", numNewMessages);
    firstMessage = app.Int(section, "FirstMessage", firstMessage);
    lastMessage = app.Int(section, "LastMessage", lastMessage);
    firstIncoming = app.Int(section, "FirstIncoming", firstIncoming);
    lastIncoming = app.Int(section, "LastIncoming", lastIncoming);
  }
  // Checked again, since values taken from the file or profile after the first check are
  // unchecked.
  if (!SoundCounts()) return false;
  sender = "";
  saveCopyIn = "";
  // Reset so files before version 50 start with both empty.
  if (v >= 50 && (!r.Str(sender) || !r.Str(saveCopyIn))) return false;

  // In files before version 47 build 5, the mark-read option is cleared whenever
  // download-unfiltered is set.
  if ((v < 47 || (v == 47 && r.build < 5)) && (filterOptions & kFilterDownloadUnfiltered) != 0) {
    filterOptions &= ~kFilterMarkUnfilteredRead;
  }
  provider = providerName.IsEmpty() ? nullptr : profile.FindProvider(providerName);
  if (v >= 22) {
    tab = nullptr;
    if (!tabName.IsEmpty()) {
      tab = profile.FindTab(tabName);
      // An unknown tab name falls back to the first tab. An empty name leaves the mailbox with no
      // tab.
      if (tab == nullptr && profile.tabs.Count() > 0) tab = profile.tabs[0];
    }
  } else {
    // Before version 22, active mailboxes go to the first tab and inactive ones to the second, if
    // it exists.
    const int32_t index = active ? 0 : 1;
    tab = index < profile.tabs.Count() ? profile.tabs[index] : nullptr;
  }
  if (IsFolder()) {
    // A folder's location is always rebuilt from the configuration folder and its name; Write
    // stores it as "".
    uri = FolderPath(profile.ConfigFolder(), name);
    if (!receivedFolder) numNewMessages = 0;
  }
  return true;
}

// Provider and tab are stored by name, so Read can find them again.
bool ConfigMailbox::Write(ConfigWriter& w) const {
  return w.Str(kind) && w.Str(name) && w.Str(provider != nullptr ? provider->name.Buffer() : "") &&
         w.Int32(checkInterval) && w.Str(account) && w.EncStr(password) && w.Int32(numTotalMessages) &&
         w.Int32(numNewMessages) && w.Bool8(manualCheck) && w.Bool8(active) && w.Bool8(downloadToFolder) &&
         w.Bool8(deleteFromServer) && w.Str(downloadFolder) && w.Bool8(receivedFolder) && w.Int32(downloadLimit) &&
         w.Str(tab != nullptr ? tab->name.Buffer() : "") && w.Int32(viewOption1) && w.Int32(viewOption2) &&
         w.Bool8(viewOption3) && w.Int32(flags) && w.Str(serverMailbox) && w.Int32(showWhat) &&
         w.Int32(cacheDiskLevel) && w.Int32(cacheMemoryLevel) && w.Int32(cacheCountersLevel) &&
         w.Int32(cacheCapacity) && w.Int32(cacheIndexCount) && w.Int32(cacheIndexHiddenCount) &&
         w.Int32(syncOptions) && w.Int32(filterOptions) && w.Str(IsFolder() ? "" : uri.Buffer()) &&
         w.Int32(version) && w.Int32(firstMessage) && w.Int32(lastMessage) && w.Int32(firstIncoming) &&
         w.Int32(lastIncoming) && w.Str(sender) && w.Str(saveCopyIn);
}

// Reports the first unsafe field in this order. The URL is checked only for RSS.
const char* ConfigMailbox::CommandUnsafeField() const {
  if (!ConfigProvider::IsCommandSafe(account)) return "account";
  if (!ConfigProvider::IsCommandSafe(password)) return "password";
  if (!ConfigProvider::IsCommandSafe(serverMailbox)) return "server-mailbox";
  if (IsRss() && !ConfigProvider::IsCommandSafe(uri)) return "url";
  return nullptr;
}

// An empty result means nothing blocks the command. Mailbox fields are checked first, then an
// unreadable keyring password, then the provider's service.
GString ConfigMailbox::CommandValueError() const {
  if (const char* field = CommandUnsafeField()) {
    return GString("field \"") + field + "\" " + ConfigProvider::kCommandUnsafeText;
  }
  if (IsRemoteMail() && password.IsEmpty() && passwordUnavailable) {
    return GString("the password of mailbox \"") + name + "\" " + kKeyringUnreadableText;
  }
  if (provider == nullptr || !NeedsProvider()) return GString();
  // Any kind that is neither POP3 nor IMAP4 reaching this line uses the NNTP service.
  const ConfigProvider::Service service = IsPop3()    ? ConfigProvider::kPop3
                                          : IsImap4() ? ConfigProvider::kImap4
                                                      : ConfigProvider::kNntp;
  // A newsgroup's account is its name: the log-in is always the service's.
  const bool ownLogin = IsRemoteMail();
  const ConfigProvider::ServiceRecord& used = provider->Get(service);
  // The provider's password is used when the mailbox has none, and always for newsgroups. Only
  // then does its unreadable keyring copy block the command.
  if ((!ownLogin || password.IsEmpty()) && used.password.IsEmpty() && used.passwordUnavailable) {
    return GString("the ") + ConfigProvider::ServiceName(service) + " password of provider \"" + provider->name +
           "\" " + kKeyringUnreadableText;
  }
  // A non-empty account or password of a remote mailbox replaces the provider's, so the provider's
  // field is checked only when it would be used.
  const char* field =
      provider->CommandUnsafeField(service, !ownLogin || account.IsEmpty(), !ownLogin || password.IsEmpty());
  if (field == nullptr) return GString();
  return GString("field \"") + field + "\" of provider \"" + provider->name + "\" " +
         ConfigProvider::kCommandUnsafeText;
}
