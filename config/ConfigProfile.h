// ConfigProfile: every setting of the user, held in memory and stored in one
// file of typed values, Orbel.cfg. The file has no keys and no record
// lengths: its meaning is the position of each value, fixed by the format
// version near its start (current version 50; older ones are read and
// converted, newer ones refused).
//
// Load shows its own error ("#42190#Configurazione: fase {1}. Errore: {2}")
// and never changes the file it reads; before reading an older version it
// copies the file to its name + "." + version. Save writes path + ".backup"
// and puts it in place of path only when every write worked, so a failed
// save leaves the previous file as it was and no ".backup" behind.
//
// Passwords are plain in memory and encrypted in the file with the key given
// to the profile (a setting of the application profile; see IGEncryption.h).
// With a secret store (the desktop keyring, chosen in the application
// profile: ConfigKeyring.h), the passwords of providers and mailboxes live
// there instead: Save stores each one, reads it back, and only then writes
// its field empty (a password the store refuses stays in the file); Load
// fills the empty fields from the store, and a file value wins over the
// store's. Items of records renamed or removed, or of passwords cleared, are
// removed from the store after the file is written.
// The file and its copies are made readable by their owner only.
#pragma once

#include <cstdint>
#include <memory>

#include "config/ConfigFilter.h"
#include "config/ConfigLabel.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigObject.h"
#include "config/ConfigProvider.h"
#include "config/ConfigSignature.h"
#include "config/ConfigTab.h"
#include "config/GFont.h"
#include "config/IGEncryption.h"
#include "config/SecretStore.h"
#include "foundation/GBabele.h"
#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "net/GProxyConfig.h"
#include "platform/Time.h"

class ConfigReader;
class ConfigWriter;
class GStringBuffer;

// New-message notice settings of one kind of mailbox.
struct ConfigNotice {
  int32_t beeps = 3;
  bool playFile = false;
  GString file;
  bool showWindow = true;
  int32_t balloon = 1;  // 0 never, 1 when the main window is not active, 2 always
  int32_t further = 0;
};

// A window placement, eleven Int32 in the file in this order.
struct ConfigPlacement {
  int32_t length = 44;
  int32_t flags = 0;
  int32_t maxX = 0;
  int32_t maxY = 0;
  int32_t minX = 0;
  int32_t minY = 0;
  int32_t bottom = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t showCommand = 0;
};

// Every plain setting of the profile, in file order; a default-constructed
// value is what a missing file gives (except the two that depend on the
// folder and the clock, set by ConfigProfile::ResetToDefaults).
struct ConfigOptions {
  ConfigOptions();

  // Notice records of kinds 0 to 3: general, mailboxes, newsgroups, RSS.
  ConfigNotice notices[4];
  ConfigPlacement placements[8];  // [0] is the main window's
  bool checkAllAtStart = false;
  GFont styles[4];  // the text areas' styles
  GFont extraStyle;
  bool askPasswordAtStart = false;
  GString startPassword;
  // The eleven option bytes.
  bool checkDefaultMailProgram = true;
  bool showMainWindowAtStart = true;
  bool mailboxUseTrash = false;
  bool mailboxConfirmDelete = true;
  bool folderUseTrash = true;
  bool folderConfirmDelete = true;
  bool newsUseTrash = true;
  bool newsConfirmDelete = true;
  bool notificationIcon = true;
  bool hideOnClose = false;
  bool hideOnMinimise = false;
  int32_t logOperations = 0;
  // Virus-protection warnings (attachments, links, external mail program),
  // then two further values.
  int32_t virusWarnings[5] = {1, 1, 1, 0, 0};
  bool generalOptions[3] = {true, false, false};
  GString generalText;
  // The single proxy as the file holds it; Save writes it from the proxy
  // settings.
  int32_t singleProxyInUse = 0;
  GString singleProxyHost;
  int32_t singleProxyPort = 1080;
  // Media player.
  int32_t mediaValue = 0;
  GString mediaText;
  GString mediaPlaylist;
  GString mediaDevice = "cdaudio";
  bool mediaOption = true;
  // Language files.
  bool language1InUse = false;
  GString language1File;
  bool language2InUse = false;
  GString language2File;
  // Display settings.
  int32_t textInsteadOfImages = 2;
  int32_t acousticSignals = 2;
  bool mainShowStatusBar = true;
  int32_t emptyDeletedFolderOption = 0;
  int32_t errorNoticeSuppress = 0;  // 1 mailboxes, 2 newsgroups, 4 RSS
  bool listShowStatusBar = true;
  int32_t previewDelay = 200;
  int32_t markAsReadDelay = 5000;
  int32_t previewMode = 0;
  int32_t recipientPanelStyle = 0;
  int32_t optionPanelStyle = 0;
  int32_t attachmentPanelStyle = 0;
  int32_t attachmentPanelWidth = 0;
  bool messageShowStatusBar = true;
  // A saved moment and two counters.
  platform::SystemTime savedMoment;
  int32_t counter1 = 19;
  int32_t counter2 = 0;
};

class ConfigProfile : public ConfigObject, public IGEncryption {
 public:
  static constexpr const char* kKindKey = "profile";
  static constexpr const char* kHeader = "Corvastel.Orbel.Configuration";
  static constexpr const char* kFileName = "Orbel.cfg";
  static constexpr int32_t kFormatVersion = 50;
  static constexpr int32_t kBuild = 1;

  // Notice record kinds (the position of the record).
  enum NoticeKind { kNoticeGeneral = 0, kNoticeMailboxes = 1, kNoticeNewsgroups = 2, kNoticeRss = 3 };

  // Texts.
  static constexpr const char* kTextPhaseError = "#42190#Configurazione: fase {1}. Errore: {2}";
  static constexpr const char* kTextUnknownError = "#42325#Errore sconosciuto";
  static constexpr const char* kTextDeleteProviderQuestion = "#42055#Vuoi eliminare il provider selezionato?";
  static constexpr const char* kTextProviderInUse =
      "#42050#Il provider è associato ad una o più caselle. Impossibile eliminarlo.";
  static constexpr const char* kTextProviderNotFound = "#42100#Provider non trovato.";
  static constexpr const char* kTextInvalidMailboxName =
      "#42765#La casella {1} non ha un nome valido. Cambiare il nome della casella. La cache è andata persa e la "
      "casella è stata disattivata.";
  static constexpr const char* kEnglishLanguageFile = "Orbel.Language.English.txt";

  // configFolder ends with "/" (it may be empty for a profile never stored).
  explicit ConfigProfile(const char* configFolder = "", uint32_t key = kDefaultConfigurationKey);
  ~ConfigProfile() override;

  // IGEncryption with the profile's key.
  GError Encrypt(GString& text) override;
  GError Decrypt(GString& text) override;

  uint32_t Key() const { return key_; }
  void SetKey(uint32_t key) { key_ = key; }
  const GString& ConfigFolder() const { return configFolder_; }
  // The application profile, read only for values older files kept there.
  void SetApplicationProfile(const char* profilePath) { appProfilePath_ = profilePath; }
  // The texts "#id#text" are shown in the language of texts; without a table
  // the built-in text after the key is used.
  void SetTexts(const GBabele* texts) { texts_ = texts; }
  GString Localise(const char* text) const;
  // The proxy settings Load fills and Save stores: the profile's own until
  // another (the process-wide one) is attached.
  void AttachProxySettings(GProxyConfig* settings) { proxy_ = settings != nullptr ? settings : &ownProxy_; }
  GProxyConfig& ProxySettings() { return *proxy_; }
  const GProxyConfig& ProxySettings() const { return *proxy_; }

  // Reads the whole file. A file that does not exist leaves the defaults and
  // succeeds. On failure shows the phase message and returns false; the phase
  // and the message stay available.
  bool Load(const char* path);
  // Writes the whole profile; on failure error holds the system's text.
  bool Save(const char* path, GString& error);

  // The secret store that keeps the passwords of providers and mailboxes, or
  // null for the file. Until one is set, Load takes the application
  // profile's choice (the desktop keyring, or none).
  void SetSecretStore(std::unique_ptr<SecretStore> store);
  // Takes the store away (the passwords then go to the file at the next save).
  std::unique_ptr<SecretStore> TakeSecretStore();
  SecretStore* PasswordStore() const { return store_.get(); }
  // Set by Load: why passwords kept in the store could not be read (they are
  // then empty and marked unavailable, and a check of their mailbox fails).
  const GString& KeyringError() const { return keyringError_; }
  // Set by Save: the passwords the store did not take, which went to the file.
  const GString& KeyringWarning() const { return keyringWarning_; }
  // The key under which the store keeps a provider service's or a mailbox's password.
  SecretKey ProviderSecretKey(const ConfigProvider& provider, ConfigProvider::Service service) const;
  SecretKey MailboxSecretKey(const ConfigMailbox& mailbox) const;

  int32_t LoadPhase() const { return loadPhase_; }
  const GString& LoadError() const { return loadError_; }
  int32_t FileVersion() const { return fileVersion_; }
  int32_t FileBuild() const { return fileBuild_; }

  // Every setting back to what a missing file gives, with the default tab.
  void ResetToDefaults();

  // Lookups; names compare ignoring ASCII case.
  ConfigTab* FindTab(const char* tabName) const { return FindConfigObject(tabs, tabName); }
  ConfigTab* FindTabByPosition(int32_t position) const;
  ConfigProvider* FindProvider(const char* providerName) const { return FindConfigObject(providers, providerName); }
  ConfigMailbox* FindMailbox(const char* mailboxName) const { return FindConfigObject(mailboxes, mailboxName); }
  ConfigSignature* FindSender(const char* alias) const { return FindConfigObject(senders, alias); }
  ConfigLabel* FindLabel(const char* key) const { return FindConfigObject(labels, key); }
  ConfigFilter* FindFilter(const char* filterName) const { return FindConfigObject(filters, filterName); }
  // The filters that match a message of mailboxName, in list order, and the
  // largest result code seen; the scan stops after the first match unless
  // that filter lets later ones be tried. With subset, only those filters
  // are tried and the mailbox name is not compared.
  int32_t MatchingFilters(const char* mailboxName, const FilterInput& input, const FilterContext& context,
                          std::vector<ConfigFilter*>& matching, const std::vector<ConfigFilter*>* subset = nullptr);
  // The list-filter actions (codes 13, 16, 17, 18, 19, 20): adds to the
  // filter named filterName (ignoring case) the rule made from message, or
  // with remove takes the equal rules away. False when there is no such filter.
  bool ApplyListAction(const char* filterName, int32_t code, const GInternetMessage& message, bool remove = false);
  // The predefined filters of the first-run wizard, each kept when mask has
  // its bit: 64 anti-virus, 1 blocked mail senders, 2 unknown mail senders,
  // 4 blocked news senders, 8 replies to my news posts, 16 threads to
  // follow, 32 threads to ignore. Every active mailbox whose check mode
  // downloads something is put in their mailbox lists (POP3 and IMAP4 in the
  // mail filters, newsgroups in the news filters). A filter whose name is
  // taken already stays as it is. Returns how many were added.
  int32_t CreatePredefinedFilters(int32_t mask);
  static constexpr int32_t kPredefinedAll = 127;
  // Renames filter and every reference to it: the kind-23 rules and the
  // list actions that name it. "" on success, else the reason.
  GString RenameFilter(ConfigFilter& filter, const char* newName);
  // The names of the filters whose rules refer to filterName (kind 23).
  void FiltersReferringTo(const char* filterName, GStringVector& names) const;
  // The texts of the rules a list action adds.
  static constexpr const char* kTextSenderRule = "#72185#Mittente: {1}";
  static constexpr const char* kTextThreadRule = "#72180#Discussione: {1}";
  static constexpr const char* kTextBranchRule = "#72175#Ramo discussione: {1}";
  ConfigSignature* FindSenderByAddress(const char* fullName, const char* address) const {
    return ConfigSignature::FindByAddress(senders, fullName, address);
  }
  // The tab a mailbox is shown in: its own, else the first.
  ConfigTab* TabOf(const ConfigMailbox& mailbox) const;

  // Editing. Each returns "" on success, else the (localised) reason.
  // A provider's name must be a valid file name (its list files carry it).
  GString AddProvider(ConfigProvider* provider);
  // Renames the provider's list files and updates the senders that name it.
  GString RenameProvider(ConfigProvider& provider, const char* newName);
  // Refused while a mailbox names the provider; clears the references to it.
  GString DeleteProvider(ConfigProvider* provider);
  // Checks the name (kind-specific text when empty, a valid file name,
  // unique) and the provider of the server kinds, then adds.
  GString AddMailbox(ConfigMailbox* mailbox);
  // Clears every reference to the mailbox, then deletes it.
  void DeleteMailbox(ConfigMailbox* mailbox);
  GString AddSender(ConfigSignature* sender);
  // Updates the mailboxes that name the sender.
  GString RenameSender(ConfigSignature& sender, const char* newAlias);
  void DeleteSender(ConfigSignature* sender);
  // Appends a tab at the next position.
  ConfigTab* AddTab(const char* tabName);

  // The text a creation dialog shows for a mailbox of kind without a name.
  static const char* MissingNameText(const char* kindKey);

  // Record vectors, in file order.
  GPointerVector<ConfigTab> tabs;
  GPointerVector<ConfigProvider> providers;
  GPointerVector<ConfigMailbox> mailboxes;
  GPointerVector<ConfigSignature> senders;
  GPointerVector<ConfigLabel> labels;
  GPointerVector<ConfigFilter> filters;  // its lock guards lookups and saving

  // References into the vectors, or null.
  ConfigSignature* defaultMailSender = nullptr;
  ConfigSignature* defaultNewsSender = nullptr;
  ConfigProvider* mainMailProvider = nullptr;
  ConfigProvider* mainNewsProvider = nullptr;
  ConfigMailbox* archiveFolder = nullptr;
  ConfigMailbox* sentFolder = nullptr;
  ConfigMailbox* outboxFolder = nullptr;
  ConfigMailbox* trashFolder = nullptr;
  ConfigMailbox* draftsFolder = nullptr;

  ConfigOptions options;

 private:
  friend class ConfigMailbox;

  bool LoadBytes(GStringBuffer& bytes, const char* path);
  bool ReadBody(ConfigReader& reader);
  bool ReadTabs(ConfigReader& reader);
  bool ReadNameRef(ConfigReader& reader, GString& refName);
  bool ReadNotice(ConfigReader& reader, ConfigNotice& notice);
  bool ReadPlacement(ConfigReader& reader, ConfigPlacement& placement);
  bool ReadProxyBlock(ConfigReader& reader);
  // The conversions of a file older than the current format.
  void AfterOldVersion(const ConfigReader& reader);
  void MigrateLanguages();
  void RebuildCheckModes(bool beforeBuild2);
  void PrepareCaches(bool showMessages);
  // Records the phase and the message, shows it, and returns false.
  bool Fail(int32_t phase, uint32_t systemError = 0);
  bool WriteBody(ConfigWriter& writer) const;
  bool WriteProxyBlock(ConfigWriter& writer) const;
  void ClearReferencesTo(const void* record);
  void RenumberTabs();
  void FillPasswordsFromStore();
  // Stores the passwords in the store; buffers of the ones stored (to write
  // empty), keys to keep, and whether stale items may be removed.
  void StorePasswords(std::vector<const char*>& keptOut, std::vector<SecretKey>& keep, bool& prune);
  void RemoveStaleItems(const std::vector<SecretKey>& keep);

  GString configFolder_;
  uint32_t key_;
  GString appProfilePath_;
  const GBabele* texts_ = nullptr;
  GProxyConfig ownProxy_;
  GProxyConfig* proxy_ = &ownProxy_;
  int32_t fileVersion_ = kFormatVersion;
  int32_t fileBuild_ = kBuild;
  int32_t loadPhase_ = 0;
  GString loadError_;
  std::unique_ptr<SecretStore> store_;
  bool storeChosen_ = false;  // set by SetSecretStore / TakeSecretStore
  GString keyringError_;
  GString keyringWarning_;
};
