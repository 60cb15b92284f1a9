// Passwords in the desktop keyring, against a real gnome-keyring-daemon on a
// private session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "config/SecretStore.h"
#include "tests/config/ConfigFixtures.h"
#include "tests/config/ConfigTestHelpers.h"
#include "tests/config/KeyringTestHelpers.h"

using namespace configtest;

namespace {

// The provider and mailbox passwords of the format-50 fixture.
struct KnownPassword {
  // Clear text of the fixture's password, searched for in saved files both as is and in its
  // Encrypted form.
  const char* plain;
  // True selects a provider service record found by name; false selects a mailbox, whose single
  // password needs no service.
  bool provider;
  const char* name;
  // Read only for provider rows; PasswordOf never looks at it for mailboxes.
  ConfigProvider::Service service;
};
// Five rows, three Acme services and two mailboxes, so std::size(kPasswords) is the item count the
// keyring must hold for one folder after a move in.
const KnownPassword kPasswords[] = {
    {"pop-secret", true, "Acme", ConfigProvider::kPop3},   {"smtp-secret", true, "Acme", ConfigProvider::kSmtp},
    {"imap-secret", true, "Acme", ConfigProvider::kImap4}, {"mb-pop-pw", false, "Inbox Anna", ConfigProvider::kPop3},
    {"mb-imap-pw", false, "Work", ConfigProvider::kPop3},
};

// Returns plain as a saved file stores it, encrypted in place with kDefaultConfigurationKey, so
// tests can search raw file bytes for the stored form as well as the clear text.
std::string Encrypted(const char* plain) {
  GString text = plain;
  EncryptConfigValue(text, kDefaultConfigurationKey);
  return text.Buffer();
}

// Returns the password field that known points to, or the static none when the provider or mailbox
// is not found, so a comparison fails with a message instead of dereferencing null; none stays
// valid after return because it is static.
const GString& PasswordOf(const ConfigProfile& profile, const KnownPassword& known) {
  static const GString none;
  if (known.provider) {
    const ConfigProvider* provider = profile.FindProvider(known.name);
    return provider != nullptr ? provider->Get(known.service).password : none;
  }
  const ConfigMailbox* mailbox = profile.FindMailbox(known.name);
  return mailbox != nullptr ? mailbox->password : none;
}

class ConfigKeyringTest : public ::testing::Test {
 protected:
  // Every test is skipped with Missing's reason when the private keyring cannot run here. Only
  // Orbel.cfg is written, so Orbel.ini does not exist and each test starts with no keyring choice
  // recorded.
  void SetUp() override {
    const std::string missing = keyringtest::PrivateKeyring::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    cfg_ = folder_.Path() + "Orbel.cfg";
    ini_ = folder_.Path() + "Orbel.ini";
    WriteFile(cfg_, Bytes(kConfig50Rows));
  }

  // A start failure is recorded with the daemon's error text; callers return early when this gives
  // false.
  bool StartKeyring() {
    std::string error;
    const bool started = keyring_.Start(error);
    EXPECT_TRUE(started) << error;
    return started;
  }

  // A profile of folder as the front ends load it: the choice from Orbel.ini.
  std::unique_ptr<ConfigProfile> Load(const std::string& folder) {
    auto profile = std::make_unique<ConfigProfile>(folder.c_str());
    // The application profile is set before Load, so the keyring choice read from Orbel.ini
    // decides where passwords are looked up during the load.
    profile->SetApplicationProfile((folder + "Orbel.ini").c_str());
    MessageBoxCatcher quiet;
    // A failed load is recorded but the profile is still returned, so the test goes on and reports
    // its later checks too.
    EXPECT_TRUE(profile->Load((folder + "Orbel.cfg").c_str())) << profile->LoadError().Buffer();
    return profile;
  }
  std::unique_ptr<ConfigProfile> Load() { return Load(folder_.Path()); }

  // Wraps profile.Save to path as the save step the move functions call. profile is captured by
  // reference and must outlive the returned function; path is copied.
  ConfigSaveFunction SaveTo(ConfigProfile& profile, const std::string& path) {
    return [&profile, path](GString& error) { return profile.Save(path.c_str(), error); };
  }

  // An empty folder means the fixture's own folder. ASSERT_TRUE here ends only this helper, not
  // the calling test, though the failure is still recorded.
  void MoveIn(const std::string& folder = "") {
    const std::string where = folder.empty() ? folder_.Path() : folder;
    auto profile = Load(where);
    GString error;
    ASSERT_TRUE(MovePasswordsToKeyring(*profile, (where + "Orbel.ini").c_str(), CreateDesktopSecretStore(),
                                       SaveTo(*profile, where + "Orbel.cfg"), error))
        << error.Buffer();
  }

  // Checks both forms for each known password, because a password left in the file would appear
  // there encrypted rather than in clear.
  static void ExpectNoPasswordIn(const std::string& bytes) {
    for (const KnownPassword& known : kPasswords) {
      EXPECT_EQ(bytes.find(known.plain), std::string::npos) << known.plain;
      EXPECT_EQ(bytes.find(Encrypted(known.plain)), std::string::npos) << known.plain;
    }
  }

  static void ExpectAllPasswords(const ConfigProfile& profile) {
    for (const KnownPassword& known : kPasswords) {
      EXPECT_STREQ(PasswordOf(profile, known).Buffer(), known.plain) << known.name;
    }
  }

  // Counts the items the desktop store lists under folder; listing by configuration folder path is
  // what keeps two folders' items apart.
  size_t ItemsOf(const std::string& folder) {
    std::vector<SecretKey> keys;
    GString error;
    EXPECT_EQ(CreateDesktopSecretStore()->List(folder.c_str(), keys, error), SecretResult::kOk) << error.Buffer();
    return keys.size();
  }

  TempFolder folder_;
  std::string cfg_;
  std::string ini_;
  // Private session bus and keyring daemon; StartBus alone gives a bus with no Secret Service on
  // it.
  keyringtest::PrivateKeyring keyring_;
};

TEST_F(ConfigKeyringTest, SavedPasswordsAreInTheKeyringNotInTheFileAndLoadBack) {
  if (!StartKeyring()) return;
  MoveIn();
  // After the move the ini records the keyring as the choice.
  EXPECT_EQ(ReadKeyringChoice(ini_.c_str()), KeyringChoice::kKeyring);
  const std::string bytes = ReadFile(cfg_);
  ExpectNoPasswordIn(bytes);
  // The start-up and relay passwords are no provider's or mailbox's: they stay.
  EXPECT_NE(bytes.find(Encrypted("start-pw")), std::string::npos);
  // One item per row of kPasswords; the start-up and relay passwords add none.
  EXPECT_EQ(ItemsOf(folder_.Path()), std::size(kPasswords));
  for (const KnownPassword& known : kPasswords) {
    auto profile = Load();
    // The key is built by the profile from the loaded record, and the lookup goes straight to the
    // store, so this checks what the keyring holds, not what Load copied into memory.
    const SecretKey key = known.provider ? profile->ProviderSecretKey(*profile->FindProvider(known.name), known.service)
                                         : profile->MailboxSecretKey(*profile->FindMailbox(known.name));
    GString secret, error;
    EXPECT_EQ(CreateDesktopSecretStore()->Lookup(key, secret, error), SecretResult::kOk) << known.plain;
    EXPECT_STREQ(secret.Buffer(), known.plain);
  }
  auto profile = Load();
  // An empty KeyringError means no lookup failed while loading.
  EXPECT_TRUE(profile->KeyringError().IsEmpty()) << profile->KeyringError().Buffer();
  ExpectAllPasswords(*profile);

  // A password changed in memory reaches the keyring, and the file stays without it.
  profile->FindMailbox("Inbox Anna")->password = "changed-pw";
  GString error;
  // With the keyring chosen, Save stores the changed password in the keyring and writes the file
  // without it.
  ASSERT_TRUE(profile->Save(cfg_.c_str(), error)) << error.Buffer();
  EXPECT_EQ(ReadFile(cfg_).find(Encrypted("changed-pw")), std::string::npos);
  // The new value comes back from the keyring on a fresh load.
  EXPECT_STREQ(Load()->FindMailbox("Inbox Anna")->password.Buffer(), "changed-pw");
}

TEST_F(ConfigKeyringTest, MovingInAndOutLosesNoPassword) {
  if (!StartKeyring()) return;
  const std::string original = ReadFile(cfg_);
  MoveIn();
  auto profile = Load();
  ExpectAllPasswords(*profile);

  // A failed save on the way out changes nothing: the keyring still has them.
  GString error;
  // A save step that always fails with a known reason, used to show that a move whose save fails
  // keeps the choice, the keyring items and the file as they were.
  const ConfigSaveFunction failing = [](GString& why) {
    why = "disk full";
    return false;
  };
  EXPECT_FALSE(MovePasswordsToFile(*profile, ini_.c_str(), failing, error));
  // The save step's reason is passed up inside the move's error text.
  EXPECT_NE(std::string(error.Buffer()).find("disk full"), std::string::npos);
  EXPECT_EQ(ReadKeyringChoice(ini_.c_str()), KeyringChoice::kKeyring);
  EXPECT_EQ(ItemsOf(folder_.Path()), std::size(kPasswords));
  ExpectAllPasswords(*Load());

  // With a working save, moving out writes every password back to the file, deletes this folder's
  // items and records the file as the choice.
  ASSERT_TRUE(MovePasswordsToFile(*profile, ini_.c_str(), SaveTo(*profile, cfg_), error)) << error.Buffer();
  EXPECT_EQ(ReadKeyringChoice(ini_.c_str()), KeyringChoice::kFile);
  EXPECT_EQ(ItemsOf(folder_.Path()), 0u);
  const std::string bytes = ReadFile(cfg_);
  for (const KnownPassword& known : kPasswords) {
    // Back in the file, each password is stored encrypted with the default key.
    EXPECT_NE(bytes.find(Encrypted(known.plain)), std::string::npos) << known.plain;
  }
  ExpectAllPasswords(*Load());

  // A failed save on the way in leaves the choice and the file as they were.
  auto again = Load();
  // Moving in with a failing save must leave the ini choice at kFile and the file byte for byte
  // unchanged.
  EXPECT_FALSE(MovePasswordsToKeyring(*again, ini_.c_str(), CreateDesktopSecretStore(), failing, error));
  EXPECT_EQ(ReadKeyringChoice(ini_.c_str()), KeyringChoice::kFile);
  EXPECT_EQ(ReadFile(cfg_), bytes);
  ExpectAllPasswords(*Load());
}

TEST_F(ConfigKeyringTest, WithoutTheChoiceTheFileKeepsItsValuesAsBefore) {
  if (!StartKeyring()) return;
  // Saved with no choice recorded: byte for byte what a save always wrote.
  auto profile = Load();
  GString error;
  // No Orbel.ini exists yet, so this save follows the no-choice path and must leave the keyring
  // empty.
  ASSERT_TRUE(profile->Save(cfg_.c_str(), error));
  const std::string withoutKeyring = ReadFile(cfg_);
  for (const KnownPassword& known : kPasswords) {
    EXPECT_NE(withoutKeyring.find(Encrypted(known.plain)), std::string::npos) << known.plain;
  }
  EXPECT_EQ(ItemsOf(folder_.Path()), 0u);
  // Declined: the same.
  ASSERT_TRUE(WriteKeyringChoice(ini_.c_str(), false, error));
  auto declined = Load();
  ASSERT_TRUE(declined->Save(cfg_.c_str(), error));
  // A declined keyring writes the same bytes as no choice at all.
  EXPECT_EQ(ReadFile(cfg_), withoutKeyring);
  EXPECT_EQ(ItemsOf(folder_.Path()), 0u);
  ExpectAllPasswords(*Load());
}

TEST_F(ConfigKeyringTest, AChosenKeyringThatIsMissingGivesAClearErrorAndLosesNothing) {
  std::string error;
  ASSERT_TRUE(keyring_.StartBus(error)) << error;  // no Secret Service on this bus
  GString why;
  // The keyring is chosen, but the bus has no Secret Service to answer.
  ASSERT_TRUE(WriteKeyringChoice(ini_.c_str(), true, why));
  auto profile = Load();
  // The load reports the missing keyring instead of failing.
  EXPECT_FALSE(profile->KeyringError().IsEmpty());
  // The file's values still win over the missing keyring...
  ExpectAllPasswords(*profile);
  // Loading does not rewrite the file.
  EXPECT_EQ(ReadFile(cfg_), Bytes(kConfig50Rows));
  // ...and a save keeps them in the file, telling why.
  ASSERT_TRUE(profile->Save(cfg_.c_str(), why)) << why.Buffer();
  // The save succeeds and keeps the passwords in the file; KeyringWarning says why they were not
  // moved.
  EXPECT_FALSE(profile->KeyringWarning().IsEmpty());
  ExpectAllPasswords(*Load());
  // Moving in is refused.
  EXPECT_FALSE(MovePasswordsToKeyring(*profile, ini_.c_str(), CreateDesktopSecretStore(), SaveTo(*profile, cfg_), why));
}

TEST_F(ConfigKeyringTest, ALockedKeyringAtLoadLeavesPasswordsEmptyWithAClearCheckError) {
  if (!StartKeyring()) return;
  MoveIn();
  const std::string moved = ReadFile(cfg_);
  // Locks the keyring after the move, so lookups at the next load cannot read the stored
  // passwords.
  ASSERT_TRUE(keyring_.Lock());

  auto profile = Load();
  // KeyringError names the locked state, not a generic lookup failure.
  EXPECT_NE(std::string(profile->KeyringError().Buffer()).find("locked"), std::string::npos)
      << profile->KeyringError().Buffer();
  const ConfigMailbox* pop = profile->FindMailbox("Inbox Anna");
  ASSERT_NE(pop, nullptr);
  // The password is left empty, and passwordUnavailable marks it as unreadable rather than absent,
  // so CommandValueError can report the keyring as the cause.
  EXPECT_TRUE(pop->password.IsEmpty());
  EXPECT_TRUE(pop->passwordUnavailable);
  const GString checkError = pop->CommandValueError();
  EXPECT_NE(std::string(checkError.Buffer()).find("keyring"), std::string::npos) << checkError.Buffer();
  // A locked keyring at load changes nothing in the file.
  EXPECT_EQ(ReadFile(cfg_), moved);

  // A save while locked (another setting changed) removes nothing from the keyring.
  profile->options.checkAllAtStart = !profile->options.checkAllAtStart;
  GString error;
  // This save must not treat the unreadable passwords as cleared and delete their items.
  ASSERT_TRUE(profile->Save(cfg_.c_str(), error));
  ExpectNoPasswordIn(ReadFile(cfg_));
  // Moving out is refused while the keyring's passwords cannot be read.
  EXPECT_FALSE(MovePasswordsToFile(*profile, ini_.c_str(), SaveTo(*profile, cfg_), error));

  // Unlocked again (the daemon restarted with its password): every one is there.
  keyring_.StopKeyring();
  std::string why;
  // The daemon is started again without the lock.
  ASSERT_TRUE(keyring_.StartKeyring(why)) << why;
  auto unlocked = Load();
  EXPECT_TRUE(unlocked->KeyringError().IsEmpty()) << unlocked->KeyringError().Buffer();
  ExpectAllPasswords(*unlocked);
  EXPECT_TRUE(unlocked->FindMailbox("Inbox Anna")->CommandValueError().IsEmpty());
}

TEST_F(ConfigKeyringTest, TwoConfigurationFoldersKeepTheirOwnPasswords) {
  if (!StartKeyring()) return;
  TempFolder other;
  WriteFile(other.Path() + "Orbel.cfg", Bytes(kConfig50Rows));
  {
    // Same record names, another password.
    auto profile = Load(other.Path());
    // The second folder holds the same record names as the first, but a different POP3 password,
    // so a key built from names alone would collide.
    profile->FindProvider("Acme")->Get(ConfigProvider::kPop3).password = "other-pop";
    GString error;
    ASSERT_TRUE(profile->Save((other.Path() + "Orbel.cfg").c_str(), error));
  }
  // Both folders are moved in; each folder's items are separate because keys include the
  // configuration folder.
  MoveIn();
  MoveIn(other.Path());
  EXPECT_STREQ(Load()->FindProvider("Acme")->Get(ConfigProvider::kPop3).password.Buffer(), "pop-secret");
  EXPECT_STREQ(Load(other.Path())->FindProvider("Acme")->Get(ConfigProvider::kPop3).password.Buffer(), "other-pop");

  // Moving one out leaves the other's items.
  auto profile = Load(other.Path());
  GString error;
  // Moving the other folder out must delete only the items listed under its own path.
  ASSERT_TRUE(MovePasswordsToFile(*profile, (other.Path() + "Orbel.ini").c_str(),
                                  SaveTo(*profile, other.Path() + "Orbel.cfg"), error))
      << error.Buffer();
  EXPECT_EQ(ItemsOf(other.Path()), 0u);
  EXPECT_EQ(ItemsOf(folder_.Path()), std::size(kPasswords));
  ExpectAllPasswords(*Load());
}

TEST_F(ConfigKeyringTest, RenamingAndRemovingRecordsKeepsTheKeyringConsistent) {
  if (!StartKeyring()) return;
  MoveIn();
  auto profile = Load();
  // RenameProvider gives an empty error text on success; the rename must carry its keyring items
  // over to the new name.
  ASSERT_TRUE(profile->RenameProvider(*profile->FindProvider("Acme"), "Acme Two").IsEmpty());
  profile->FindMailbox("Work")->name = "Work Two";
  profile->DeleteMailbox(profile->FindMailbox("Inbox Anna"));
  // An emptied password must remove its item rather than store an empty one.
  profile->FindProvider("Acme Two")->Get(ConfigProvider::kImap4).password = "";
  GString error;
  ASSERT_TRUE(profile->Save(cfg_.c_str(), error)) << error.Buffer();

  std::vector<SecretKey> keys;
  ASSERT_EQ(CreateDesktopSecretStore()->List(folder_.Path().c_str(), keys, error), SecretResult::kOk);
  std::vector<std::string> held;
  for (const SecretKey& key : keys) held.push_back(std::string(key.name.Buffer()) + "/" + key.service.Buffer());
  std::sort(held.begin(), held.end());
  // Each key lists as name/service, and a mailbox key has an empty service, as in "Work Two/". The
  // deleted mailbox and the emptied IMAP4 password leave no item, and nothing remains under the
  // old names.
  EXPECT_EQ(held, (std::vector<std::string>{"Acme Two/POP3", "Acme Two/SMTP", "Work Two/"}));
  auto reloaded = Load();
  EXPECT_STREQ(reloaded->FindProvider("Acme Two")->Get(ConfigProvider::kPop3).password.Buffer(), "pop-secret");
  EXPECT_STREQ(reloaded->FindMailbox("Work Two")->password.Buffer(), "mb-imap-pw");
  EXPECT_TRUE(reloaded->FindProvider("Acme Two")->Get(ConfigProvider::kImap4).password.IsEmpty());
}

// Names in another code page than UTF-8 cannot travel as D-Bus strings as they are.
TEST_F(ConfigKeyringTest, NamesThatAreNotUtf8StillFindTheirPassword) {
  if (!StartKeyring()) return;
  MoveIn();
  auto profile = Load();
  // The name holds a byte above 0x7F, not valid UTF-8 on its own, and a literal %41; both must
  // come back unchanged after the round trip through the keyring.
  profile->FindMailbox("Work")->name = "Caf\xE9 %41";
  GString error;
  ASSERT_TRUE(profile->Save(cfg_.c_str(), error)) << error.Buffer();
  // In the keyring, not kept back in the file.
  EXPECT_TRUE(profile->KeyringWarning().IsEmpty()) << profile->KeyringWarning().Buffer();
  // The password was stored in the keyring, not kept encrypted in the file.
  EXPECT_EQ(ReadFile(cfg_).find(Encrypted("mb-imap-pw")), std::string::npos);
  EXPECT_STREQ(Load()->FindMailbox("Caf\xE9 %41")->password.Buffer(), "mb-imap-pw");
}

TEST(ConfigKeyringChoice, TheChoiceIsOneKeyOfTheApplicationProfileAndKeepsTheRest) {
  TempFolder folder;
  const std::string ini = folder.Path() + "Orbel.ini";
  // A missing ini gives kNotChosen.
  EXPECT_EQ(ReadKeyringChoice(ini.c_str()), KeyringChoice::kNotChosen);
  // The section is written "[passwords]" and the key "KEYRING = 0" with spaces, yet it is read as
  // kFile, so section and key are matched ignoring case and the spaces around the equals sign.
  WriteFile(ini, "[Configuration]\r\nEncryptionKey=0x01020304\r\n[passwords]\r\n; note\r\nKEYRING = 0\r\nOther=x\r\n");
  EXPECT_EQ(ReadKeyringChoice(ini.c_str()), KeyringChoice::kFile);
  GString error;
  ASSERT_TRUE(WriteKeyringChoice(ini.c_str(), true, error)) << error.Buffer();
  EXPECT_EQ(ReadKeyringChoice(ini.c_str()), KeyringChoice::kKeyring);
  // Only the key's own line is replaced, with the canonical "Keyring=1"; the comment, the other
  // key, the other section and the CRLF line ends are kept.
  EXPECT_EQ(ReadFile(ini), "[Configuration]\r\nEncryptionKey=0x01020304\r\n[passwords]\r\n; note\r\nKeyring=1\r\nOther=x\r\n");
  // The rewrite leaves the configuration key of the other section readable.
  EXPECT_EQ(ReadConfigurationKey(ini.c_str()), 0x01020304u);

  const std::string other = folder.Path() + "Other.ini";
  WriteFile(other, "[Log]\nSocketTraffic=1\n");
  ASSERT_TRUE(WriteKeyringChoice(other.c_str(), false, error));
  // With no such section, one is appended at the end, following the file's LF line ends.
  EXPECT_EQ(ReadFile(other), "[Log]\nSocketTraffic=1\n[Passwords]\nKeyring=0\n");
}

}  // namespace
