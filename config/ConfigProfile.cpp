/*
 * Loads, saves and edits the whole configuration: tabs, providers, mailboxes, senders, the named
 * references among them, options, filters and the proxy block. Load reads the file into memory,
 * and LoadBytes recognises the header shape, copies an older file aside and calls ReadBody.
 * ReadBody reads the sections in a fixed order and fails with a numbered phase; then
 * AfterOldVersion migrates old settings and FillPasswordsFromStore fills passwords from a desktop
 * secret store. Save runs the reverse: StorePasswords first, then WriteBody into memory, a
 * ".backup" file moved over the path, and finally removal of stale store items. The editing
 * methods keep names unique and clear pointers to a record through ClearReferencesTo before the
 * record is deleted.
 */
#include "config/ConfigProfile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigFileIO.h"
#include "config/ConfigKeyring.h"
#include "config/ConfigNewsgroupList.h"
#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "foundation/GStringStream.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kCaption = "Orbel";

// Smallest records of the file, to refuse counts the rest cannot hold.
constexpr int64_t kMinTabBytes = 8;
// Each minimum is passed to the reader's Count together with the count read, so the reader can
// refuse a count that the bytes left could not hold.
constexpr int64_t kMinProviderBytes = 8 + 3 * 9;
constexpr int64_t kMinMailboxBytes = 24;
constexpr int64_t kMinSenderBytes = 12;
constexpr int64_t kMinFilterBytes = 24;
constexpr int64_t kMinProxyItemBytes = 33;

// The leading decimal number of a version text ("1.1" gives 1).
int32_t DecimalValue(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  int64_t value = 0;
  // Digits are added only while the value is below 0x7FFFFFFF, and the int64 cannot overflow:
  // "99999999999" stops growing at 9999999999, and the clamp below turns that into 2147483647.
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value < 0x7FFFFFFF) value = value * 10 + (*p - '0');
  }
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  // Parsing stops at the first non-digit: "1.1" gives 1, "-3" gives -3, and "" or "-" give 0.
  return static_cast<int32_t>(negative ? -value : value);
}

// The version text as a file-name suffix: kept when it is digits and points,
// else the decimal number, so text from the file cannot steer the path.
GString VersionSuffix(const GString& versionText, int32_t version) {
  // For example, "1.1" stays "1.1", while "47/x" contains a slash and becomes "47", the decimal
  // value of that text.
  if (versionText.IsEmpty()) return GString(version);
  for (const char* p = versionText.Buffer(); *p != 0; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return GString(version);
  }
  return versionText;
}

// Files older than 48 may end with "BETA" and three digits: the build.
int32_t BetaBuild(const ConfigReader& reader) {
  // The tail is the last 7 bytes of the whole file, whatever the read position is: a file ending
  // in "BETA003" gives build 3, and one ending in "BETA0x3" gives 0.
  if (reader.Size() < 7) return 0;
  const char* tail = reader.Data() + reader.Size() - 7;
  if (std::memcmp(tail, "BETA", 4) != 0) return 0;
  for (int i = 4; i < 7; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return 0;
  }
  return (tail[4] - '0') * 100 + (tail[5] - '0') * 10 + (tail[6] - '0');
}

GString StripTextKey(const char* text) {
  // "#id#text" without a language loaded shows the built-in text.
  if (text == nullptr) return GString();
  // "#12#Main" gives "Main". Text such as "##Main" (no digits) or "#12Main" (no second "#") is
  // returned whole.
  if (text[0] == '#') {
    const char* p = text + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '#' && p > text + 1) return GString(p + 1);
  }
  return GString(text);
}

}  // namespace

// ResetToDefaults assigns a fresh ConfigOptions, so these notice and style values come back on
// every reset and at every Load before the file is read.
ConfigOptions::ConfigOptions() {
  notices[2].showWindow = false;
  notices[3].showWindow = false;
  styles[1] = GFont(true, 0xC80000);
  styles[2] = GFont(true, 0x646464);
  styles[3] = GFont(true, 0x646400);
}

// A null folder becomes "". The defaults are set here, so a profile for which no file is ever
// loaded is still complete; key_ is the key used by Encrypt and Decrypt.
ConfigProfile::ConfigProfile(const char* configFolder, uint32_t key)
    : ConfigObject(kKindKey, ""), configFolder_(configFolder != nullptr ? configFolder : ""), key_(key) {
  ResetToDefaults();
}

ConfigProfile::~ConfigProfile() {
  // Mailboxes point at providers and tabs: drop them first.
  mailboxes.RemoveAll();
}

// A failed encryption becomes an error with a fixed text; a default GError means success.
GError ConfigProfile::Encrypt(GString& text) {
  if (!EncryptConfigValue(text, key_)) return GError::FromText("The configuration key is not valid.");
  return GError();
}

GError ConfigProfile::Decrypt(GString& text) {
  if (!DecryptConfigValue(text, key_)) return GError::FromText("The value is not encrypted with this key.");
  return GError();
}

// With no language texts loaded, a "#id#text" key shows its built-in text.
GString ConfigProfile::Localise(const char* text) const {
  return texts_ != nullptr ? texts_->Translate(text) : StripTextKey(text);
}

void ConfigProfile::ResetToDefaults() {
  // References are cleared before the vectors they point into are emptied, and mailboxes go before
  // the providers and tabs they point at.
  defaultMailSender = defaultNewsSender = nullptr;
  mainMailProvider = mainNewsProvider = nullptr;
  archiveFolder = sentFolder = outboxFolder = trashFolder = draftsFolder = nullptr;
  mailboxes.RemoveAll();
  senders.RemoveAll();
  providers.RemoveAll();
  {
    // Filters are emptied under their own lock, the same lock ReadBody and WriteBody hold.
    GLockGuard hold(filters);
    filters.RemoveAll();
  }
  tabs.RemoveAll();
  // A reset profile always has exactly one tab, the localised main tab, at position 0.
  tabs.Add(new ConfigTab(Localise(ConfigTab::kTextMain), 0));
  ConfigLabel::RebuildDefaults(labels);
  // The rebuilt labels hold text keys, which are replaced here by their localised texts.
  for (ConfigLabel* label : labels) label->text = Localise(label->text);
  flags = 1;
  options = ConfigOptions();
  options.mediaPlaylist = configFolder_ + "Orbel.pl";
  options.savedMoment = platform::CurrentLocalTime();
  {
    // The proxy settings are changed under the proxy's lock, which WriteProxyBlock and
    // ReadProxyBlock take too.
    GLockGuard hold(*proxy_);
    proxy_->RemoveAllItems();
    proxy_->enabled = 0;
    proxy_->autoSelectAtStart = 0;
    proxy_->setWindowsProxy = 0;
    proxy_->relayEnabled = 0;
    proxy_->relayUrl = "";
    proxy_->relayUser = "";
    proxy_->relayPassword = "";
  }
  // A reset profile counts as current, so nothing treats it as old.
  fileVersion_ = kFormatVersion;
  fileBuild_ = kBuild;
}

// ---------------------------------------------------------------------------
// Loading

bool ConfigProfile::Fail(int32_t phase, uint32_t systemError) {
  // The message combines the phase number with the system error's text, or with the unknown-error
  // text when systemError is 0. It is shown at once, and false is returned so callers can write
  // "return Fail(n)".
  loadPhase_ = phase;
  loadError_ = GString::Format(Localise(kTextPhaseError), phase,
                               systemError != 0 ? GError::FromSystem(systemError).Text() : Localise(kTextUnknownError));
  platform::ShowMessageBox(loadError_, kCaption, platform::MessageBoxIcon::Error);
  return false;
}

bool ConfigProfile::Load(const char* path) {
  loadPhase_ = 0;
  loadError_ = "";
  keyringError_ = "";
  ResetToDefaults();
  // Unless SetSecretStore or TakeSecretStore has fixed the store, each Load decides again: a
  // desktop store is used only when the application profile's keyring choice asks for one.
  if (!storeChosen_) {
    store_.reset();
    if (!appProfilePath_.IsEmpty() && ReadKeyringChoice(appProfilePath_) == KeyringChoice::kKeyring) {
      store_ = CreateDesktopSecretStore();
    }
  }
  GFile file;
  if (!file.Open(path, 0)) {
    const uint32_t error = platform::LastError();
    // Only a missing file means "no settings yet": one that is there but
    // cannot be read would otherwise be replaced by defaults at the next save.
    if (!platform::FileExists(path)) return true;
    return Fail(1, error);
  }
  // The whole file is read first: parsing from memory saves a system call
  // per value and lets every count be checked against what is left.
  GStringBuffer bytes;
  // The buffer lives on the stack; each read appends up to 64 KiB to bytes.
  char chunk[65536];
  for (;;) {
    uint32_t got = 0;
    if (!file.Read(chunk, sizeof chunk, got)) {
      const uint32_t error = platform::LastError();
      file.Close();
      return Fail(1, error);
    }
    if (got == 0) break;
    const int32_t before = bytes.Length();
    // Lengths are int32, so input beyond 0x7FFFFFF0 bytes is refused as EFBIG before anything is
    // appended.
    if (static_cast<int64_t>(before) + got > 0x7FFFFFF0) {
      file.Close();
      return Fail(1, EFBIG);
    }
    bytes.Append(chunk, static_cast<int32_t>(got));
    // If the length did not grow by got, the append failed for lack of memory.
    if (bytes.Length() != before + static_cast<int32_t>(got)) {
      file.Close();
      return Fail(1, ENOMEM);
    }
  }
  file.Close();
  return LoadBytes(bytes, path);
}

bool ConfigProfile::LoadBytes(GStringBuffer& bytes, const char* path) {
  ConfigReader r(bytes, *this);
  GString first, header, versionText;
  if (!r.Str(first)) return Fail(1);
  // There are three header shapes. A first string shorter than 3 characters means there is no
  // header, so it is read again as body with version "0.0". "1.0" or "1.1" is the version itself
  // under the implied header. Anything else is the header, with the version text following it.
  if (first.Length() < 3) {
    // A file from before headers: its first value belongs to the body.
    r.Rewind();
    header = kHeader;
    versionText = "0.0";
  } else if (first == "1.0" || first == "1.1") {
    header = kHeader;
    versionText = first;
  } else {
    header = first;
    if (!r.Str(versionText)) return Fail(1);
  }
  r.version = DecimalValue(versionText);
  // From version 48 the build is an Int32 after the version text; older files carry it only as a
  // "BETAnnn" tail, or not at all, which gives 0.
  if (r.version >= 48) {
    if (!r.Int32(r.build)) return Fail(1);
  } else {
    r.build = BetaBuild(r);
  }
  // The header is checked only after the version and build have been read, because the shapes
  // above decide where they are.
  if (header != kHeader) return Fail(2);
  if (r.version > kFormatVersion) return Fail(3);
  // An older file is first copied to path plus "." plus the version suffix (for example
  // "x.cfg.47"), readable only by its owner. If the copy fails, phase 4 stops the load before any
  // body value is read.
  if (r.version < kFormatVersion) {
    const GString copy = GString(path) + "." + VersionSuffix(versionText, r.version);
    if (!platform::CopyFile(path, copy, true)) return Fail(4, platform::LastError());
    platform::MakeOwnerOnly(copy);
  }
  // While the body is read and migrated, these hold the file's version and build; afterwards they
  // are set to the current ones.
  fileVersion_ = r.version;
  fileBuild_ = r.build;
  // ReadBody has already shown its phase message through Fail.
  if (!ReadBody(r)) return false;
  if (r.version < kFormatVersion) AfterOldVersion(r);
  fileVersion_ = kFormatVersion;
  fileBuild_ = kBuild;
  // Passwords come from the store only after the body is read, because a password found in the
  // file wins over the store.
  FillPasswordsFromStore();
  return true;
}

// A reference is stored as the record's name; callers resolve it with the Find methods once the
// records it can name are in place.
bool ConfigProfile::ReadNameRef(ConfigReader& reader, GString& refName) { return reader.Str(refName); }

bool ConfigProfile::ReadTabs(ConfigReader& r) {
  tabs.RemoveAll();
  // Files before version 22 hold no tabs; they get an "active" tab at position 0 and an "inactive"
  // tab at position 1.
  if (r.version < 22) {
    tabs.Add(new ConfigTab(Localise(ConfigTab::kTextActive), 0));
    tabs.Add(new ConfigTab(Localise(ConfigTab::kTextInactive), 1));
    return true;
  }
  int32_t count = 0;
  // From version 46 each tab record also carries an Int32 of flags, so its minimum grows by 4
  // bytes.
  if (!r.Count(count, kMinTabBytes + (r.version >= 46 ? 4 : 0))) return false;
  // Slots are indexed by position, so tabs come out in position order whatever the record order.
  // For example, records A at 2, B at 0 and C at 2 fill slots [B, -, A], and C is dropped.
  std::vector<std::unique_ptr<ConfigTab>> places(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto tab = std::make_unique<ConfigTab>();
    if (!r.Str(tab->name) || !r.Int32(tab->position)) return false;
    if (r.version >= 46 && !r.Int32(tab->flags)) return false;
    // A position outside the count, or one already taken, drops the record.
    if (tab->position < 0 || tab->position >= count) continue;
    auto& place = places[static_cast<size_t>(tab->position)];
    if (!place) place = std::move(tab);
  }
  for (auto& place : places) {
    if (place) tabs.Add(place.release());
  }
  // If every record was dropped, or the count was 0, a main tab is added so that at least one tab
  // always exists.
  if (tabs.Count() == 0) tabs.Add(new ConfigTab(Localise(ConfigTab::kTextMain), 0));
  // Gaps left by dropped positions close up: in the example above, B gets 0 and A gets 1.
  RenumberTabs();
  return true;
}

bool ConfigProfile::ReadNotice(ConfigReader& r, ConfigNotice& notice) {
  if (!r.Int32(notice.beeps) || !r.Bool8(notice.playFile) || !r.Str(notice.file) || !r.Bool8(notice.showWindow)) {
    return false;
  }
  // From version 34 the balloon value is an Int32; in 32 and 33 it is a Bool8 mapped to 0 or 1;
  // before that it keeps its default.
  if (r.version >= 34) {
    if (!r.Int32(notice.balloon)) return false;
  } else if (r.version >= 32) {
    bool balloon = false;
    if (!r.Bool8(balloon)) return false;
    notice.balloon = balloon ? 1 : 0;
  }
  return r.version < 46 || r.Int32(notice.further);
}

bool ConfigProfile::ReadPlacement(ConfigReader& r, ConfigPlacement& p) {
  // Files before version 41 hold no length value, and 44 is used instead. The field order that
  // follows matches WriteBody's writePlacement.
  p.length = 44;
  if (r.version >= 41 && !r.Int32(p.length)) return false;
  return r.Int32(p.flags) && r.Int32(p.maxX) && r.Int32(p.maxY) && r.Int32(p.minX) && r.Int32(p.minY) &&
         r.Int32(p.bottom) && r.Int32(p.left) && r.Int32(p.right) && r.Int32(p.top) && r.Int32(p.showCommand);
}

bool ConfigProfile::ReadProxyBlock(ConfigReader& r) {
  int32_t blockVersion = 0, reserved = 0, count = 0, selected = -1;
  bool enabled = false, autoSelect = false, setSystem = false, relay = false;
  GString url, user, password;
  // Only block version 1 is accepted; a reserved Int32 follows it.
  if (!r.Int32(blockVersion) || blockVersion != 1 || !r.Int32(reserved) || !r.Bool8(enabled) ||
      !r.Count(count, kMinProxyItemBytes)) {
    return false;
  }
  // Items are collected here and reach proxy_ only after the whole block has been read, so a
  // failed read leaves the reset proxy settings untouched.
  GPointerVector<GProxyConfigItem> items;
  for (int32_t i = 0; i < count; ++i) {
    auto* item = new GProxyConfigItem();
    int32_t itemVersion = 0, itemReserved = 0, kind = 0, port = 0;
    bool authenticate = false;
    // The item is added before its fields are read, so the early returns below leave it in items,
    // which holds it until the block has been read in full.
    if (items.Add(item) < 0) {
      delete item;
      return false;
    }
    if (!r.Int32(itemVersion) || !r.Int32(itemReserved) || !r.Str(item->name) || !r.Int32(kind) ||
        !r.Str(item->host) || !r.Int32(port) || !r.Bool8(authenticate) || !r.Str(item->user) ||
        !r.EncStr(item->password)) {
      return false;
    }
    // The file stores kind and port as Int32 values; they are reinterpreted as unsigned without a
    // range check.
    item->kind = static_cast<uint32_t>(kind);
    item->port = static_cast<uint32_t>(port);
    item->authenticate = authenticate ? 1 : 0;
  }
  // The relay password is read as an encrypted value: older files hold it
  // as typed, which does not decrypt and is kept as read.
  if (!r.Int32(selected) || !r.Bool8(autoSelect) || !r.Bool8(setSystem) || !r.Bool8(relay) || !r.Str(url) ||
      !r.Str(user) || !r.EncStr(password)) {
    return false;
  }
  GLockGuard hold(*proxy_);
  proxy_->RemoveAllItems();
  for (int32_t i = 0; i < items.Count(); ++i) proxy_->items.Add(items[i]);
  // The pointers now belong to proxy_, so items gives up ownership and does not free them when it
  // goes out of scope.
  items.SetOwnsItems(false);
  // An index outside the list selects nothing.
  proxy_->current = selected >= 0 && selected < proxy_->items.Count() ? proxy_->items[selected] : nullptr;
  proxy_->enabled = enabled ? 1 : 0;
  proxy_->autoSelectAtStart = autoSelect ? 1 : 0;
  proxy_->setWindowsProxy = setSystem ? 1 : 0;
  proxy_->relayEnabled = relay ? 1 : 0;
  proxy_->relayUrl = url;
  proxy_->relayUser = user;
  proxy_->relayPassword = password;
  return true;
}

bool ConfigProfile::ReadBody(ConfigReader& r) {
  ConfigOptions& o = options;
  // Phase numbers follow the read order and name in the load error where reading stopped: 5 for
  // tabs, 6 for providers, 7 for mailboxes and so on.
  if (!ReadTabs(r)) return Fail(5);

  int32_t count = 0;
  if (!r.Count(count, kMinProviderBytes)) return Fail(6);
  for (int32_t i = 0; i < count; ++i) {
    auto* provider = new ConfigProvider();
    const ConfigAppProfile app(appProfilePath_);
    if (!provider->Read(r, app)) {
      delete provider;
      return Fail(6);
    }
    // Before version 48, a provider with the placeholder RSS name is dropped after its bytes have
    // been read, so the rest of the file stays in step.
    if (r.version < 48 && provider->name == ConfigProvider::kRssPlaceholderName) {
      delete provider;
      continue;
    }
    providers.Add(provider);
  }

  if (!r.Count(count, kMinMailboxBytes)) return Fail(7);
  for (int32_t i = 0; i < count; ++i) {
    // Mailboxes are read after tabs and providers so that their references can be resolved through
    // this profile.
    auto* mailbox = new ConfigMailbox("", "");
    if (!mailbox->Read(r, *this)) {
      delete mailbox;
      return Fail(7);
    }
    mailboxes.Add(mailbox);
  }

  if (!r.Count(count, kMinSenderBytes)) return Fail(8);
  for (int32_t i = 0; i < count; ++i) {
    auto* sender = new ConfigSignature();
    bool ok = r.Str(sender->name) && r.Str(sender->fullName) && r.Str(sender->email);
    if (ok && r.version >= 18) ok = r.Bool8(sender->autoSignature) && r.Str(sender->signature);
    if (ok && r.version >= 46) ok = r.Int32(sender->flags);
    if (ok && r.version >= 49) ok = r.Str(sender->provider);
    if (!ok) {
      delete sender;
      return Fail(8);
    }
    senders.Add(sender);
  }

  GString ref;
  if (!ReadNameRef(r, ref)) return Fail(9);
  // Each reference is resolved right after it is read, against the records already loaded.
  defaultMailSender = FindSender(ref);
  if (!ReadNameRef(r, ref)) return Fail(10);
  defaultNewsSender = FindSender(ref);
  if (!ReadNameRef(r, ref)) return Fail(11);
  mainMailProvider = FindProvider(ref);
  if (!ReadNameRef(r, ref)) return Fail(12);
  mainNewsProvider = FindProvider(ref);
  // The four folder references are phases 13 to 16; the drafts folder comes much later, as phase
  // 41.
  ConfigMailbox** folders[] = {&archiveFolder, &sentFolder, &outboxFolder, &trashFolder};
  for (int32_t i = 0; i < 4; ++i) {
    if (!ReadNameRef(r, ref)) return Fail(13 + i);
    *folders[i] = FindMailbox(ref);
  }

  for (int32_t i = 0; i < 4; ++i) {
    if (!ReadNotice(r, o.notices[i])) return Fail(18 + i);
  }
  if (!ReadPlacement(r, o.placements[0])) return Fail(22);
  // Files before version 13 lack this flag, and it is set to true for them.
  if (r.version >= 13) {
    if (!r.Bool8(o.checkAllAtStart)) return Fail(23);
  } else {
    o.checkAllAtStart = true;
  }
  for (GFont& style : o.styles) {
    if (!style.Read(r)) return Fail(28);
  }
  if (!o.extraStyle.Read(r)) return Fail(29);
  if (!r.Bool8(o.askPasswordAtStart) || !r.EncStr(o.startPassword)) return Fail(30);
  // This order of the eleven option bytes must match WriteBody's optionBytes, or every later value
  // would be read out of place.
  bool* optionBytes[] = {&o.checkDefaultMailProgram, &o.showMainWindowAtStart, &o.mailboxUseTrash,
                         &o.mailboxConfirmDelete,    &o.folderUseTrash,        &o.folderConfirmDelete,
                         &o.newsUseTrash,            &o.newsConfirmDelete,     &o.notificationIcon,
                         &o.hideOnClose,             &o.hideOnMinimise};
  for (bool* option : optionBytes) {
    if (!r.Bool8(*option)) return Fail(31);
  }
  if (!r.Int32(o.logOperations)) return Fail(32);

  {
    GLockGuard hold(filters);
    if (!r.Count(count, kMinFilterBytes)) return Fail(33);
    for (int32_t i = 0; i < count; ++i) {
      auto* filter = new ConfigFilter();
      if (!filter->Read(r) || filters.Add(filter) < 0) {
        delete filter;
        // All filters or none: a list cut short would let the rest of the
        // program run with some of them silently missing.
        filters.RemoveAll();
        return Fail(33);
      }
    }
  }

  // Placement 0 was read earlier with the notices; placements 1 to 7 come here, after the filters.
  for (int32_t i = 1; i < 8; ++i) {
    if (!ReadPlacement(r, o.placements[i])) return Fail(34);
  }
  for (int32_t& value : o.virusWarnings) {
    if (!r.Int32(value)) return Fail(35);
  }
  for (bool& option : o.generalOptions) {
    if (!r.Bool8(option)) return Fail(36);
  }
  if (!r.Str(o.generalText)) return Fail(37);
  // These three values are read into the options, but WriteBody writes them from proxy_'s SOCKS
  // proxy instead.
  if (!r.Int32(o.singleProxyInUse) || !r.Str(o.singleProxyHost) || !r.Int32(o.singleProxyPort)) return Fail(38);
  if (!r.Int32(o.mediaValue) || !r.Str(o.mediaText)) return Fail(39);
  if (!r.Str(o.mediaPlaylist) || !r.Str(o.mediaDevice) || !r.Bool8(o.mediaOption)) return Fail(40);
  if (!ReadNameRef(r, ref)) return Fail(41);
  draftsFolder = FindMailbox(ref);
  if (!r.Int32(flags)) return Fail(42);
  if (!r.Bool8(o.language1InUse) || !r.Str(o.language1File) || !r.Bool8(o.language2InUse) ||
      !r.Str(o.language2File)) {
    return Fail(43);
  }
  // From version 48 these values are in the file. Older profiles take them from the application
  // profile, with the current values as defaults.
  if (r.version >= 48) {
    if (!r.Int32(o.textInsteadOfImages) || !r.Int32(o.acousticSignals) || !r.Bool8(o.mainShowStatusBar) ||
        !r.Int32(o.emptyDeletedFolderOption) || !r.Int32(o.errorNoticeSuppress) ||
        !r.Bool8(o.listShowStatusBar) || !r.Int32(o.previewDelay) || !r.Int32(o.markAsReadDelay) ||
        !r.Int32(o.previewMode) || !r.Int32(o.recipientPanelStyle) || !r.Int32(o.optionPanelStyle) ||
        !r.Int32(o.attachmentPanelStyle) || !r.Int32(o.attachmentPanelWidth) ||
        !r.Bool8(o.messageShowStatusBar)) {
      return Fail(44);
    }
  } else {
    const ConfigAppProfile app(appProfilePath_);
    o.textInsteadOfImages = app.Int("Easy", "EnableTextImages", o.textInsteadOfImages);
    o.acousticSignals = app.Int("Easy", "EnableSounds", o.acousticSignals);
    o.mainShowStatusBar = app.Bool("MainWindow", "ShowStatusBar", o.mainShowStatusBar);
    o.emptyDeletedFolderOption = app.Int("MainWindow", "EmptyDeletedFolderOptions", o.emptyDeletedFolderOption);
    o.errorNoticeSuppress = app.Int("MainWindow", "DisplayErrorsOptions", o.errorNoticeSuppress);
    o.listShowStatusBar = app.Bool("MessageListWindow", "ShowStatusBar", o.listShowStatusBar);
    o.previewDelay = app.Int("MessageListWindow", "PreviewDelayTime", o.previewDelay);
    o.markAsReadDelay = app.Int("MessageListWindow", "MarkAsReadDelayTime", o.markAsReadDelay);
    o.previewMode = app.Int("MessageListWindow", "PreviewMode", o.previewMode);
    o.recipientPanelStyle = app.Int("MessageWindow", "RecipientPanelStyle", o.recipientPanelStyle);
    o.optionPanelStyle = app.Int("MessageWindow", "OptionPanelStyle", o.optionPanelStyle);
    o.attachmentPanelStyle = app.Int("MessageWindow", "AttachmentPanelStyle", o.attachmentPanelStyle);
    o.attachmentPanelWidth = app.Int("MessageWindow", "AttachmentPanelWidth", o.attachmentPanelWidth);
    o.messageShowStatusBar = app.Bool("MessageWindow", "ShowStatusBar", o.messageShowStatusBar);
  }
  if (!r.Time(o.savedMoment) || !r.Int32(o.counter1) || !r.Int32(o.counter2)) return Fail(45);
  // A stored counter1 below 19 is raised to 19 and counter2 is zeroed: (5, 7) becomes (19, 0).
  if (o.counter1 < 19) {
    o.counter1 = 19;
    o.counter2 = 0;
  }
  // The proxy block is the last section, so a load succeeds only once it has been read.
  if (!ReadProxyBlock(r)) return Fail(46);
  return true;
}

void ConfigProfile::AfterOldVersion(const ConfigReader& r) {
  const int32_t v = r.version;
  // Migration is keyed on version and build. For example, a version 45 file with no "BETA" tail
  // has build 0, so it gets the RSS notice copy, rebuilt check modes with beforeBuild2, no cache
  // preparation, and the language migration.
  if (v < 47 || (v == 47 && r.build < 4)) options.notices[kNoticeRss] = options.notices[kNoticeNewsgroups];
  if (v < 47 || (v == 47 && r.build < 3)) RebuildCheckModes(r.build < 2);
  // Only files of version 47 build 1 get their cache directories made here, with warnings shown.
  if (v == 47 && r.build == 1) PrepareCaches(true);
  MigrateLanguages();
}

void ConfigProfile::RebuildCheckModes(bool beforeBuild2) {
  for (ConfigMailbox* m : mailboxes) {
    bool filtered = false;
    {
      GLockGuard hold(filters);
      // A mailbox counts as filtered when any filter applies to its name; the scan holds the
      // filter lock.
      for (const ConfigFilter* filter : filters) filtered = filtered || filter->AppliesTo(m->name);
    }
    // A mailbox that downloads to a folder gets kSyncFull when no folder is named and kSyncList
    // otherwise; the other mailboxes get kSyncList when filtered and 1 when not.
    if (m->downloadToFolder) {
      m->syncOptions = m->downloadFolder.IsEmpty() ? ConfigMailbox::kSyncFull : ConfigMailbox::kSyncList;
    } else {
      m->syncOptions = filtered ? ConfigMailbox::kSyncList : 1;
    }
    int32_t bits = 0;
    if (filtered) {
      bits |= ConfigMailbox::kFilterApply;
      if (beforeBuild2) bits |= ConfigMailbox::kFilterMarkFilteredRead;
      // bits holds only kFilterApply and perhaps kFilterMarkFilteredRead at this point, so every
      // filtered newsgroup gets kFilterMarkUnfilteredRead.
      if (m->IsNntp() && (bits & ConfigMailbox::kFilterDownloadUnfiltered) == 0) {
        bits |= ConfigMailbox::kFilterMarkUnfilteredRead;
      }
    }
    m->filterOptions = bits;
    // This is cleared after syncOptions was chosen from it, so the mode above still reflects the
    // old setting.
    if (m->downloadFolder.IsEmpty()) m->downloadToFolder = false;
  }
}

void ConfigProfile::PrepareCaches(bool showMessages) {
  for (ConfigMailbox* m : mailboxes) {
    if (m->IsFolder()) continue;
    // The name becomes a directory name. A mailbox whose name cannot be one is made inactive, gets
    // no directory, and keeps its cache level.
    if (!GFile::IsValidFileName(m->name)) {
      m->active = false;
      if (showMessages) {
        platform::ShowMessageBox(GString::Format(Localise(kTextInvalidMailboxName), m->name), kCaption,
                                 platform::MessageBoxIcon::Warning);
      }
      continue;
    }
    // Newsgroups, RSS channels and all other non-folder kinds each have their own root under the
    // configuration folder.
    const char* root = m->IsNntp() ? "Orbel.Newsgroups/" : m->IsRss() ? "Orbel.RssChannels/" : "Orbel.Mailboxes/";
    const GString rootPath = configFolder_ + root;
    platform::CreateDirectory(rootPath);
    platform::CreateDirectory(rootPath + m->name);
    // Level 20, the folder default, is raised to 90, the default of the other kinds.
    if (m->cacheDiskLevel == 20) m->cacheDiskLevel = 90;
  }
}

void ConfigProfile::MigrateLanguages() {
  ConfigOptions& o = options;
  auto isEnglish = [](const GString& file) {
    GString lower = file;
    lower.ToLower();
    return lower.Find(".english.") >= 0;
  };
  // For example, language 1 "a.French.lng" in use gets English as language 2. If language 1 is
  // unused and language 2 is "a.French.lng", that file moves to language 1 and English becomes
  // language 2. The check for English ignores case.
  if (o.language1InUse && !o.language1File.IsEmpty()) {
    if (!isEnglish(o.language1File)) {
      o.language2InUse = true;
      o.language2File = kEnglishLanguageFile;
    }
  } else if (o.language2InUse && !o.language2File.IsEmpty() && !isEnglish(o.language2File)) {
    o.language1InUse = true;
    o.language1File = o.language2File;
    o.language2InUse = true;
    o.language2File = kEnglishLanguageFile;
  }
}

// ---------------------------------------------------------------------------
// Passwords in the secret store

void ConfigProfile::SetSecretStore(std::unique_ptr<SecretStore> store) {
  // storeChosen_ makes later Loads keep this store instead of choosing one from the keyring
  // setting.
  store_ = std::move(store);
  storeChosen_ = true;
}

std::unique_ptr<SecretStore> ConfigProfile::TakeSecretStore() {
  // This leaves store_ null and chosen, so later Loads and Saves use no store: passwords stay in
  // the file.
  storeChosen_ = true;
  return std::move(store_);
}

SecretKey ConfigProfile::ProviderSecretKey(const ConfigProvider& provider, ConfigProvider::Service service) const {
  // Keys begin with the configuration folder, so profiles in different folders keep separate
  // items, and List finds only this profile's items.
  return SecretKey{configFolder_, ConfigProvider::kKindKey, provider.name, ConfigProvider::ServiceName(service)};
}

SecretKey ConfigProfile::MailboxSecretKey(const ConfigMailbox& mailbox) const {
  return SecretKey{configFolder_, "mailbox", mailbox.name, ""};
}

void ConfigProfile::FillPasswordsFromStore() {
  if (store_ == nullptr) return;
  std::vector<SecretKey> held;
  GString error;
  // The store is listed once. Only keys found in the list are looked up, which saves a lookup for
  // each password that was never stored.
  const SecretResult listed = store_->List(configFolder_, held, error);
  auto fill = [&](GString& password, bool& unavailable, const SecretKey& key) {
    unavailable = false;
    // A value in the file wins: it was written when the store refused it.
    if (!password.IsEmpty()) return;
    // When the listing failed, every empty password is marked unavailable, because a stored value
    // cannot be ruled out.
    if (listed != SecretResult::kOk) {
      unavailable = true;
      return;
    }
    bool there = false;
    for (const SecretKey& k : held) there = there || k == key;
    // A key that is not in the store leaves the password empty and available.
    if (!there) return;
    GString secret, why;
    const SecretResult found = store_->Lookup(key, secret, why);
    if (found == SecretResult::kOk) {
      password = secret;
    } else if (found != SecretResult::kNotFound) {
      unavailable = true;
      if (error.IsEmpty()) error = why;
    }
  };
  for (ConfigProvider* provider : providers) {
    for (int32_t s = 0; s < ConfigProvider::kServiceCount; ++s) {
      const auto service = static_cast<ConfigProvider::Service>(s);
      ConfigProvider::ServiceRecord& record = provider->Get(service);
      fill(record.password, record.passwordUnavailable, ProviderSecretKey(*provider, service));
    }
  }
  for (ConfigMailbox* mailbox : mailboxes) fill(mailbox->password, mailbox->passwordUnavailable, MailboxSecretKey(*mailbox));
  if (!error.IsEmpty()) {
    keyringError_ = GString("The passwords kept in the desktop keyring cannot be read: ") + error;
  }
}

void ConfigProfile::StorePasswords(std::vector<const char*>& keptOut, std::vector<SecretKey>& keep, bool& prune) {
  // prune starts true and is cleared whenever an item must outlive this save. Save removes
  // unlisted items only while it stays true.
  prune = true;
  auto store = [&](const GString& password, bool unavailable, const SecretKey& key, const GString& label) {
    // An empty password that is still available has no item to keep, so its old item, if any, is
    // pruned.
    if (password.IsEmpty()) {
      // Still in a keyring that could not be read: its item must stay.
      if (unavailable) {
        keep.push_back(key);
        prune = false;
      }
      return;
    }
    GString secret, error;
    // The item already holds it: nothing to write.
    SecretResult result = store_->Lookup(key, secret, error);
    // When the store already holds the same value, nothing is written and the password counts as
    // stored.
    if (result != SecretResult::kOk || secret != password) {
      result = store_->Store(key, label, password, error);
      // Only a password read back from the store leaves the file.
      if (result == SecretResult::kOk) result = store_->Lookup(key, secret, error);
      if (result == SecretResult::kOk && secret != password) {
        result = SecretResult::kUnavailable;
        error = "the password read back differs from the one stored";
      }
    }
    if (result == SecretResult::kOk) {
      // keptOut holds pointers into the passwords' own buffers; they must not change before Save's
      // WriteBody, which leaves these values out of the file.
      keptOut.push_back(password.Buffer());
      keep.push_back(key);
      return;
    }
    // Kept in the file; its item (an older value) must not outlive it there.
    prune = false;
    // Each refused password adds "label: reason"; the entries are joined with "; " and prefixed
    // once at the end.
    if (!keyringWarning_.IsEmpty()) keyringWarning_ += "; ";
    keyringWarning_ += label + ": " + error;
  };
  for (const ConfigProvider* provider : providers) {
    for (int32_t s = 0; s < ConfigProvider::kServiceCount; ++s) {
      const auto service = static_cast<ConfigProvider::Service>(s);
      const ConfigProvider::ServiceRecord& record = provider->Get(service);
      store(record.password, record.passwordUnavailable, ProviderSecretKey(*provider, service),
            GString("Orbel: provider ") + provider->name + " " + ConfigProvider::ServiceName(service));
    }
  }
  for (const ConfigMailbox* mailbox : mailboxes) {
    store(mailbox->password, mailbox->passwordUnavailable, MailboxSecretKey(*mailbox),
          GString("Orbel: mailbox ") + mailbox->name);
  }
  if (!keyringWarning_.IsEmpty()) {
    keyringWarning_ = GString("These passwords stay in the configuration file: the desktop keyring did not take them: ") +
                      keyringWarning_;
  }
}

void ConfigProfile::RemoveStaleItems(const std::vector<SecretKey>& keep) {
  std::vector<SecretKey> held;
  GString error;
  // If the store cannot be listed, nothing is removed. Any listed item of this folder that is not
  // in keep is removed, and a failed removal does not stop the rest.
  if (store_->List(configFolder_, held, error) != SecretResult::kOk) return;
  for (const SecretKey& key : held) {
    bool kept = false;
    for (const SecretKey& k : keep) kept = kept || k == key;
    if (!kept) store_->Remove(key, error);
  }
}

// ---------------------------------------------------------------------------
// Saving

bool ConfigProfile::WriteProxyBlock(ConfigWriter& w) const {
  GLockGuard hold(*proxy_);
  const GProxyConfig& p = *proxy_;
  // Block version 1 and reserved 0 are written, the values ReadProxyBlock requires.
  if (!w.Int32(1) || !w.Int32(0) || !w.Bool8(p.enabled != 0) || !w.Int32(p.items.Count())) return false;
  int32_t selected = -1;
  for (int32_t i = 0; i < p.items.Count(); ++i) {
    const GProxyConfigItem* item = p.items[i];
    // The selected index is found by comparing pointers; a current item that is not in the list,
    // or none, is written as -1.
    if (item == p.current) selected = i;
    if (!w.Int32(1) || !w.Int32(0) || !w.Str(item->name) || !w.Int32(static_cast<int32_t>(item->kind)) ||
        !w.Str(item->host) || !w.Int32(static_cast<int32_t>(item->port)) || !w.Bool8(item->authenticate != 0) ||
        !w.Str(item->user) || !w.EncStr(item->password)) {
      return false;
    }
  }
  return w.Int32(selected) && w.Bool8(p.autoSelectAtStart != 0) && w.Bool8(p.setWindowsProxy != 0) &&
         w.Bool8(p.relayEnabled != 0) && w.Str(p.relayUrl) && w.Str(p.relayUser) && w.EncStr(p.relayPassword);
}

bool ConfigProfile::WriteBody(ConfigWriter& w) const {
  const ConfigOptions& o = options;
  auto nameOf = [](const ConfigObject* record) { return record != nullptr ? record->name.Buffer() : ""; };
  // The header shape written is always the version 48 one: header text, version as text, build as
  // an Int32. Every field is written, including those that older files lack.
  if (!w.Str(kHeader) || !w.Str(GString(kFormatVersion)) || !w.Int32(kBuild)) return false;

  if (!w.Int32(tabs.Count())) return false;
  for (const ConfigTab* tab : tabs) {
    if (!w.Str(tab->name) || !w.Int32(tab->position) || !w.Int32(tab->flags)) return false;
  }
  if (!w.Int32(providers.Count())) return false;
  for (const ConfigProvider* provider : providers) {
    if (!provider->Write(w)) return false;
  }
  if (!w.Int32(mailboxes.Count())) return false;
  for (const ConfigMailbox* mailbox : mailboxes) {
    if (!mailbox->Write(w)) return false;
  }
  if (!w.Int32(senders.Count())) return false;
  for (const ConfigSignature* s : senders) {
    if (!w.Str(s->name) || !w.Str(s->fullName) || !w.Str(s->email) || !w.Bool8(s->autoSignature) ||
        !w.Str(s->signature) || !w.Int32(s->flags) || !w.Str(s->provider)) {
      return false;
    }
  }
  // This order must match the reads of phases 9 to 16 in ReadBody. A null reference is written as
  // "".
  const ConfigObject* refs[] = {defaultMailSender, defaultNewsSender, mainMailProvider, mainNewsProvider,
                                archiveFolder,     sentFolder,        outboxFolder,     trashFolder};
  for (const ConfigObject* ref : refs) {
    if (!w.Str(nameOf(ref))) return false;
  }
  for (const ConfigNotice& n : o.notices) {
    if (!w.Int32(n.beeps) || !w.Bool8(n.playFile) || !w.Str(n.file) || !w.Bool8(n.showWindow) ||
        !w.Int32(n.balloon) || !w.Int32(n.further)) {
      return false;
    }
  }
  auto writePlacement = [&w](const ConfigPlacement& p) {
    return w.Int32(p.length) && w.Int32(p.flags) && w.Int32(p.maxX) && w.Int32(p.maxY) && w.Int32(p.minX) &&
           w.Int32(p.minY) && w.Int32(p.bottom) && w.Int32(p.left) && w.Int32(p.right) && w.Int32(p.top) &&
           w.Int32(p.showCommand);
  };
  if (!writePlacement(o.placements[0]) || !w.Bool8(o.checkAllAtStart)) return false;
  for (const GFont& style : o.styles) {
    if (!style.Write(w)) return false;
  }
  if (!o.extraStyle.Write(w) || !w.Bool8(o.askPasswordAtStart) || !w.EncStr(o.startPassword)) return false;
  const bool optionBytes[] = {o.checkDefaultMailProgram, o.showMainWindowAtStart, o.mailboxUseTrash,
                              o.mailboxConfirmDelete,    o.folderUseTrash,        o.folderConfirmDelete,
                              o.newsUseTrash,            o.newsConfirmDelete,     o.notificationIcon,
                              o.hideOnClose,             o.hideOnMinimise};
  for (bool option : optionBytes) {
    if (!w.Bool8(option)) return false;
  }
  if (!w.Int32(o.logOperations)) return false;
  {
    GLockGuard hold(filters);
    if (!w.Int32(filters.Count())) return false;
    for (const ConfigFilter* filter : filters) {
      if (!filter->Write(w)) return false;
    }
  }
  for (int32_t i = 1; i < 8; ++i) {
    if (!writePlacement(o.placements[i])) return false;
  }
  for (int32_t value : o.virusWarnings) {
    if (!w.Int32(value)) return false;
  }
  for (bool option : o.generalOptions) {
    if (!w.Bool8(option)) return false;
  }
  GString socksHost;
  uint32_t socksPort = 0;
  // These three values come from proxy_'s SOCKS proxy, not from the options read in phase 38.
  // Without one, 0, "" and 1080 are written.
  const bool socks = proxy_->SocksProxy(socksHost, socksPort);
  if (!w.Str(o.generalText) || !w.Int32(socks ? 1 : 0) || !w.Str(socks ? socksHost.Buffer() : "") ||
      !w.Int32(socks ? static_cast<int32_t>(socksPort) : 1080)) {
    return false;
  }
  if (!w.Int32(o.mediaValue) || !w.Str(o.mediaText) || !w.Str(o.mediaPlaylist) || !w.Str(o.mediaDevice) ||
      !w.Bool8(o.mediaOption) || !w.Str(nameOf(draftsFolder)) || !w.Int32(flags)) {
    return false;
  }
  if (!w.Bool8(o.language1InUse) || !w.Str(o.language1File) || !w.Bool8(o.language2InUse) ||
      !w.Str(o.language2File)) {
    return false;
  }
  if (!w.Int32(o.textInsteadOfImages) || !w.Int32(o.acousticSignals) || !w.Bool8(o.mainShowStatusBar) ||
      !w.Int32(o.emptyDeletedFolderOption) || !w.Int32(o.errorNoticeSuppress) || !w.Bool8(o.listShowStatusBar) ||
      !w.Int32(o.previewDelay) || !w.Int32(o.markAsReadDelay) || !w.Int32(o.previewMode) ||
      !w.Int32(o.recipientPanelStyle) || !w.Int32(o.optionPanelStyle) || !w.Int32(o.attachmentPanelStyle) ||
      !w.Int32(o.attachmentPanelWidth) || !w.Bool8(o.messageShowStatusBar)) {
    return false;
  }
  if (!w.Time(o.savedMoment) || !w.Int32(o.counter1) || !w.Int32(o.counter2)) return false;
  // The proxy block is written last, as it is read last.
  return WriteProxyBlock(w);
}

bool ConfigProfile::Save(const char* path, GString& error) {
  error = "";
  keyringWarning_ = "";
  // Into the store first, checked; the file drops them only then.
  std::vector<const char*> keptOut;
  std::vector<SecretKey> keep;
  bool prune = false;
  // With no store, keptOut stays empty and prune false, so every password goes into the file and
  // no item is touched.
  if (store_ != nullptr) StorePasswords(keptOut, keep, prune);
  const GString backup = GString(path) + ".backup";
  uint32_t systemError = 0;
  // errno is cleared so that ENOMEM, set below, is the only code this step leaves behind.
  errno = 0;
  GFile file;
  // A backup left by an earlier run may have another mode: the one written
  // now is a new file, private from the start.
  if (platform::FileExists(backup)) platform::DeleteFile(backup);
  bool ok = file.Create(backup);
  if (ok) {
    // Put together in memory, written in one go: the writer's many small
    // values would each be a system call.
    GStringBuffer bytes;
    GStringStream memory(&bytes);
    ConfigWriter writer(memory, *this);
    // The passwords that the store has taken and read back are left out of the written file.
    writer.KeepOut(keptOut);
    ok = WriteBody(writer);
    // A buffer that failed to grow counts as out of memory, even though every write reported
    // success.
    if (ok && !bytes) {
      ok = false;
      errno = ENOMEM;
    }
    if (ok) {
      const auto size = static_cast<uint32_t>(bytes.Length());
      uint32_t written = 0;
      // A partial write counts as a failure.
      ok = file.Write(bytes.Buffer(), size, written) && written == size;
    }
    file.Close();
  }
  if (!ok) systemError = platform::LastError();
  if (ok && platform::FileExists(path)) {
    // The backup replaces the file only where the file itself may be
    // written, so a file the user made read-only stays as it is.
    GFile target;
    if (!target.Open(path, 1)) {
      ok = false;
      systemError = platform::LastError();
    }
  }
  // A rename swaps the complete new file in at once: a failure leaves the old one.
  if (ok && !platform::MoveFile(backup, path, true)) {
    ok = false;
    systemError = platform::LastError();
  }
  // The backup is removed whether the save worked or not.
  if (platform::FileExists(backup)) platform::DeleteFile(backup);
  if (!ok) error = systemError != 0 ? GError::FromSystem(systemError).Text() : Localise(kTextUnknownError);
  // Old items go only once the file that no longer needs them is in place.
  if (ok && store_ != nullptr && prune) RemoveStaleItems(keep);
  return ok;
}

// ---------------------------------------------------------------------------
// Lookups and editing

ConfigTab* ConfigProfile::FindTabByPosition(int32_t position) const {
  GLockGuard hold(tabs);
  for (ConfigTab* tab : tabs) {
    if (tab->position == position) return tab;
  }
  return nullptr;
}

ConfigTab* ConfigProfile::TabOf(const ConfigMailbox& mailbox) const {
  // A mailbox whose tab is null or no longer in the list falls back to the first tab; the result
  // is null only when there are no tabs.
  if (mailbox.tab != nullptr && tabs.IndexOf(mailbox.tab) >= 0) return mailbox.tab;
  return tabs.Count() > 0 ? tabs[0] : nullptr;
}

void ConfigProfile::RenumberTabs() {
  GLockGuard hold(tabs);
  // Positions become 0 to n-1 in vector order.
  for (int32_t i = 0; i < tabs.Count(); ++i) tabs[i]->position = i;
}

ConfigTab* ConfigProfile::AddTab(const char* tabName) {
  // The new tab goes at the end: with 3 tabs it gets position 3. If adding fails, it is freed and
  // null is returned.
  auto* tab = new ConfigTab(tabName, tabs.Count());
  if (tabs.Add(tab) < 0) {
    delete tab;
    return nullptr;
  }
  return tab;
}

// Addresses are compared, so any record kind can be passed. This clears the profile's references,
// drafts included, and each mailbox's provider and tab; mailboxes' sender names are left alone.
void ConfigProfile::ClearReferencesTo(const void* record) {
  if (defaultMailSender == record) defaultMailSender = nullptr;
  if (defaultNewsSender == record) defaultNewsSender = nullptr;
  if (mainMailProvider == record) mainMailProvider = nullptr;
  if (mainNewsProvider == record) mainNewsProvider = nullptr;
  ConfigMailbox** folders[] = {&archiveFolder, &sentFolder, &outboxFolder, &trashFolder, &draftsFolder};
  for (ConfigMailbox** folder : folders) {
    if (*folder == record) *folder = nullptr;
  }
  for (ConfigMailbox* m : mailboxes) {
    if (m->provider == record) m->provider = nullptr;
    if (m->tab == record) m->tab = nullptr;
  }
}

const char* ConfigProfile::MissingNameText(const char* kindKey) {
  const GString kind(kindKey);
  if (kind == ConfigMailbox::kNntp) return "#42110#Inserire il nome del newsgroup";
  if (kind == ConfigMailbox::kRss) return "#42395#Inserire il nome del canale RSS";
  if (kind == ConfigMailbox::kFolder) return "#42125#Inserire il nome della cartella";
  // Every kind not named above, views and files among them, gets the mailbox text. The results are
  // "#id#" keys for the caller to localise.
  return "#42095#Inserire il nome della casella";
}

// An empty result means the provider was added and the profile holds it. On an error it is not
// added, and the caller still has it.
GString ConfigProfile::AddProvider(ConfigProvider* provider) {
  if (provider == nullptr) return GString("No provider.");
  if (!GFile::IsValidFileName(provider->name)) {
    return GString("The provider name \"") + provider->name + "\" cannot be used as a file name.";
  }
  if (FindProvider(provider->name) != nullptr) {
    return GString("A provider named \"") + provider->name + "\" already exists.";
  }
  if (providers.Add(provider) < 0) return GString("Out of memory.");
  return GString();
}

GString ConfigProfile::RenameProvider(ConfigProvider& provider, const char* newName) {
  const GString oldName = provider.name;
  // Only an identical name skips the rest. A change of case alone is allowed, because FindProvider
  // then finds this provider itself.
  if (oldName == newName) return GString();
  if (!GFile::IsValidFileName(newName)) {
    return GString("The provider name \"") + newName + "\" cannot be used as a file name.";
  }
  ConfigProvider* other = FindProvider(newName);
  if (other != nullptr && other != &provider) {
    return GString("A provider named \"") + newName + "\" already exists.";
  }
  // The list files are moved before the name changes, so a failed move leaves the provider under
  // its old name.
  if (!configFolder_.IsEmpty() && !ConfigNewsgroupList::RenameFiles(configFolder_, oldName, newName)) {
    return GError::FromSystem(platform::LastError()).Text();
  }
  provider.name = newName;
  // Mailboxes refer to the provider by pointer and follow the rename; senders store its name, so
  // they are updated here, ignoring case.
  for (ConfigSignature* sender : senders) {
    if (sender->provider.EqualsNoCase(oldName)) sender->provider = newName;
  }
  return GString();
}

GString ConfigProfile::DeleteProvider(ConfigProvider* provider) {
  const int32_t index = providers.IndexOf(provider);
  if (index < 0) return Localise(kTextProviderNotFound);
  for (const ConfigMailbox* m : mailboxes) {
    // A provider that any mailbox still uses is not deleted, so no mailbox is left without its
    // server.
    if (m->provider == provider) return Localise(kTextProviderInUse);
  }
  for (ConfigSignature* sender : senders) {
    // Senders tied to this provider by name lose the tie before the record goes.
    if (sender->provider.EqualsNoCase(provider->name)) sender->provider = "";
  }
  ClearReferencesTo(provider);
  providers.DeleteAt(index);
  return GString();
}

GString ConfigProfile::AddMailbox(ConfigMailbox* mailbox) {
  if (mailbox == nullptr) return GString("No mailbox.");
  if (mailbox->name.IsEmpty()) return Localise(MissingNameText(mailbox->kind));
  if (!ConfigMailbox::IsKnownKind(mailbox->kind)) {
    return GString("Unknown mailbox kind \"") + mailbox->kind + "\".";
  }
  // The name becomes the name of the mailbox's cache or folder directory.
  if (!GFile::IsValidFileName(mailbox->name)) {
    return GString("The mailbox name \"") + mailbox->name + "\" cannot be used as a file name.";
  }
  if (FindMailbox(mailbox->name) != nullptr) {
    return GString("A mailbox named \"") + mailbox->name + "\" already exists.";
  }
  if (mailbox->NeedsProvider() && (mailbox->provider == nullptr || providers.IndexOf(mailbox->provider) < 0)) {
    return Localise(kTextProviderNotFound);
  }
  // A local folder's location is always derived from its name here, whatever the caller put in
  // uri.
  if (mailbox->IsFolder()) mailbox->uri = ConfigMailbox::FolderPath(configFolder_, mailbox->name);
  if (mailboxes.Add(mailbox) < 0) return GString("Out of memory.");
  return GString();
}

void ConfigProfile::DeleteMailbox(ConfigMailbox* mailbox) {
  const int32_t index = mailboxes.IndexOf(mailbox);
  // A mailbox not in the list is ignored; otherwise every reference to it is cleared before it is
  // deleted.
  if (index < 0) return;
  ClearReferencesTo(mailbox);
  mailboxes.DeleteAt(index);
}

GString ConfigProfile::AddSender(ConfigSignature* sender) {
  if (sender == nullptr || sender->name.IsEmpty()) return GString("A sender needs an alias.");
  // Aliases must be unique; FindSender is used for the check, as for providers.
  if (FindSender(sender->name) != nullptr) return GString("A sender named \"") + sender->name + "\" already exists.";
  if (senders.Add(sender) < 0) return GString("Out of memory.");
  return GString();
}

GString ConfigProfile::RenameSender(ConfigSignature& sender, const char* newAlias) {
  const GString oldAlias = sender.name;
  if (oldAlias == newAlias) return GString();
  // A null or empty alias is refused, so every sender keeps one.
  if (newAlias == nullptr || *newAlias == 0) return GString("A sender needs an alias.");
  ConfigSignature* other = FindSender(newAlias);
  if (other != nullptr && other != &sender) return GString("A sender named \"") + newAlias + "\" already exists.";
  sender.name = newAlias;
  // Mailboxes store the sender's alias, so every match (ignoring case) follows the new alias.
  for (ConfigMailbox* m : mailboxes) {
    if (m->sender.EqualsNoCase(oldAlias)) m->sender = newAlias;
  }
  return GString();
}

void ConfigProfile::DeleteSender(ConfigSignature* sender) {
  const int32_t index = senders.IndexOf(sender);
  if (index < 0) return;
  for (ConfigMailbox* m : mailboxes) {
    // Mailboxes naming this alias are cleared while sender is still valid, before it is deleted.
    if (m->sender.EqualsNoCase(sender->name)) m->sender = "";
  }
  ClearReferencesTo(sender);
  senders.DeleteAt(index);
}
