// Where the passwords of providers and mailboxes are kept: in the
// configuration file (encrypted with the configuration key, as always) or in
// the desktop keyring. The choice lives in the application profile, Orbel.ini:
//
//   [Passwords]
//   Keyring=1      (1: the desktop keyring; 0: the file, the user declined;
//                   missing: never chosen, the file)
//
// Moving the passwords either way loses none, whatever step fails:
// - into the keyring: the choice is written first (a file value still wins
//   over the keyring's at the next load), then the configuration is saved
//   with the store, which stores and reads back each password before it
//   writes the field empty;
// - out of the keyring: the configuration is saved with the values first,
//   then the choice is written, and only then are the keyring's items removed.
// The command line and the Passwords window both move through these.
#pragma once

#include <functional>
#include <memory>

#include "config/SecretStore.h"
#include "foundation/GString.h"

class ConfigProfile;

enum class KeyringChoice { kNotChosen, kFile, kKeyring };

constexpr const char* kKeyringSection = "Passwords";
constexpr const char* kKeyringKey = "Keyring";

KeyringChoice ReadKeyringChoice(const char* iniPath);
// Sets the key in the application profile, keeping every other line; the
// file is replaced whole (a new file renamed over it).
bool WriteKeyringChoice(const char* iniPath, bool keyring, GString& error);
// Sets key=value in section of an .ini file (sections and keys ignore case).
bool WriteProfileValue(const char* iniPath, const char* section, const char* key, const char* value, GString& error);

// Saves the configuration; error set on failure (the file stays the previous one).
using ConfigSaveFunction = std::function<bool(GString& error)>;

// How many provider and mailbox passwords are set in memory.
int32_t CountPasswords(const ConfigProfile& profile);

// Moves the passwords of profile (loaded from the file, without a store) into
// store, which the profile keeps. False with error when the keyring cannot
// take passwords or the save failed (the choice is then put back); a save that
// worked but left some passwords in the file returns false too, with the
// profile's KeyringWarning as error (those passwords are safe in the file).
bool MovePasswordsToKeyring(ConfigProfile& profile, const char* iniPath, std::unique_ptr<SecretStore> store,
                            const ConfigSaveFunction& save, GString& error);

// Moves the passwords of profile (loaded with its store) back to the file and
// removes the keyring's items of the configuration. Refused while some
// password could not be read from the keyring (it would be lost).
bool MovePasswordsToFile(ConfigProfile& profile, const char* iniPath, const ConfigSaveFunction& save,
                         GString& error);
