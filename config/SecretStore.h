// SecretStore: where passwords live when the user keeps them out of the
// configuration file: the desktop keyring (the freedesktop Secret Service,
// through libsecret). An item is found by its key: the configuration folder
// (two configurations never share a password), the record kind ("provider"
// or "mailbox"), the record name and, for a provider, the service ("POP3",
// "IMAP4", "SMTP", "NNTP"; empty for a mailbox).
//
// No call ever asks the user to unlock the keyring: a locked keyring is
// reported as kLocked and left as it is, so no call waits on a prompt that
// nobody answers. Errors name the keyring's reason, never a password.
#pragma once

#include <memory>
#include <vector>

#include "foundation/GString.h"

enum class SecretResult {
  kOk,
  kNotFound,     // the keyring is readable and holds no such item
  kLocked,       // the keyring (or the item) is locked
  kUnavailable,  // no Secret Service, no default keyring, or a failed call
};

struct SecretKey {
  GString folder;
  GString kind;
  GString name;
  GString service;

  bool operator==(const SecretKey& other) const {
    return folder == other.folder && kind == other.kind && name == other.name && service == other.service;
  }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Whether passwords can be stored now (kOk), or why not.
  virtual SecretResult Status(GString& error) = 0;
  // The secret of key; kNotFound when there is none.
  virtual SecretResult Lookup(const SecretKey& key, GString& secret, GString& error) = 0;
  // Stores (or replaces) the secret of key in the default keyring; label is
  // what the keyring's own manager shows.
  virtual SecretResult Store(const SecretKey& key, const char* label, const char* secret, GString& error) = 0;
  // Removes the item of key; kOk when there was none.
  virtual SecretResult Remove(const SecretKey& key, GString& error) = 0;
  // The keys of every item of folder.
  virtual SecretResult List(const char* folder, std::vector<SecretKey>& keys, GString& error) = 0;
};

// The desktop keyring of the session bus. Connecting happens on the first
// call; a session without a Secret Service gives kUnavailable from every call.
std::unique_ptr<SecretStore> CreateDesktopSecretStore();

// The text of a result, for messages ("the desktop keyring is locked").
const char* SecretResultText(SecretResult result);
