/*
 * Reads and writes the password-storage choice in the application profile, counts the passwords
 * held in memory, and moves passwords between the configuration file and a secret store.
 * WriteProfileValue rewrites the whole .ini through a temporary file that is then renamed over the
 * original. Both move functions swap the profile's store and call the caller's save function. They
 * order the steps so that a copy of every password exists somewhere whatever fails, and on failure
 * they restore the previous store and, where needed, the previous choice.
 */
#include "config/ConfigKeyring.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigFileIO.h"
#include "config/ConfigProfile.h"
#include "foundation/GError.h"
#include "platform/File.h"

namespace {

// Trailing '\r' is dropped too, so lines read from a CRLF file compare like LF lines.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

bool SameNoCase(const std::string& a, const char* b) { return GString(a.c_str()).EqualsNoCase(b); }

GString SystemText(int code) { return GError::FromSystem(static_cast<uint32_t>(code)).Text(); }

}  // namespace

// A missing or empty value gives kNotChosen. Any other value is parsed as a number: "1" or "1x"
// give the keyring, and "0", "2" or "yes" give the file.
KeyringChoice ReadKeyringChoice(const char* iniPath) {
  const ConfigAppProfile app(iniPath);
  const GString value = app.String(kKeyringSection, kKeyringKey, "");
  if (value.IsEmpty()) return KeyringChoice::kNotChosen;
  return app.Int(kKeyringSection, kKeyringKey, 0) == 1 ? KeyringChoice::kKeyring : KeyringChoice::kFile;
}

// A missing file reads as no lines and gets the section appended. The file is read in binary so
// each line keeps its '\r', which the rewrite reproduces. Only the first section with this name is
// searched, and only its first matching key is replaced.
bool WriteProfileValue(const char* iniPath, const char* section, const char* key, const char* value, GString& error) {
  std::vector<std::string> lines;
  {
    std::ifstream in(iniPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  const std::string newLine = std::string(key) + "=" + value;
  bool inSection = false, done = false;
  size_t sectionEnd = std::string::npos;  // where a missing key goes
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string text = Trim(lines[i]);
    if (!text.empty() && text[0] == '[') {
      const size_t close = text.find(']');
      const std::string name = close == std::string::npos ? "" : Trim(text.substr(1, close - 1));
      // Reaching the next header ends the search for the key; sectionEnd still marks where to
      // insert it.
      if (inSection) break;
      inSection = SameNoCase(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    const size_t equals = text.find('=');
    // Moves the insertion point past each content line but not past blanks or ';' comments. For
    // "[Passwords]", "A=1", "", "[Other]", the new key goes in at index 2, before the blank line.
    if (!text.empty() && text[0] != ';') sectionEnd = i + 1;
    if (equals != std::string::npos && SameNoCase(Trim(text.substr(0, equals)), key)) {
      // Keeps the replaced line's CRLF ending. An inserted line gets a plain "\n".
      const bool crlf = !lines[i].empty() && lines[i].back() == '\r';
      lines[i] = newLine + (crlf ? "\r" : "");
      done = true;
    }
  }
  if (!done) {
    if (sectionEnd == std::string::npos) {
      lines.push_back(std::string("[") + section + "]");
      lines.push_back(newLine);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), newLine);
    }
  }
  std::string text;
  // Every line gets "\n", so the rewritten file always ends with a newline.
  for (const std::string& line : lines) text += line + "\n";
  const GString temporary = GString(iniPath) + ".new";
  // Removes a leftover temporary file from an earlier attempt.
  if (platform::FileExists(temporary)) platform::DeleteFile(temporary);
  const int fd = platform::OpenFile(temporary, 4);
  if (fd == platform::kInvalidFile) {
    error = SystemText(errno);
    return false;
  }
  uint32_t written = 0;
  // Comparing written with the size also fails a short write.
  const bool wrote = platform::WriteFile(fd, text.data(), static_cast<uint32_t>(text.size()), written) &&
                     written == text.size();
  // errno is saved before CloseFile can change it.
  const int code = errno;
  platform::CloseFile(fd);
  if (!wrote) {
    platform::DeleteFile(temporary);
    // A short write may leave errno at 0; EIO then gives the message.
    error = SystemText(code != 0 ? code : EIO);
    return false;
  }
  // The original is replaced only after the whole new text is written. If the move fails, it is
  // left as it was.
  if (!platform::MoveFile(temporary, iniPath, true)) {
    error = GError::FromSystem(platform::LastError()).Text();
    platform::DeleteFile(temporary);
    return false;
  }
  return true;
}

bool WriteKeyringChoice(const char* iniPath, bool keyring, GString& error) {
  return WriteProfileValue(iniPath, kKeyringSection, kKeyringKey, keyring ? "1" : "0", error);
}

// Counts one for each provider service record and each mailbox whose password is non-empty.
int32_t CountPasswords(const ConfigProfile& profile) {
  int32_t count = 0;
  for (const ConfigProvider* provider : profile.providers) {
    for (const ConfigProvider::ServiceRecord& service : provider->services) count += service.password.IsEmpty() ? 0 : 1;
  }
  for (const ConfigMailbox* mailbox : profile.mailboxes) count += mailbox->password.IsEmpty() ? 0 : 1;
  return count;
}

bool MovePasswordsToKeyring(ConfigProfile& profile, const char* iniPath, std::unique_ptr<SecretStore> store,
                            const ConfigSaveFunction& save, GString& error) {
  error = "";
  if (store == nullptr) {
    error = SecretResultText(SecretResult::kUnavailable);
    return false;
  }
  // A keyring that already failed to give up some password is not used again.
  if (!profile.KeyringError().IsEmpty()) {
    error = profile.KeyringError();
    return false;
  }
  GString why;
  const SecretResult status = store->Status(why);
  if (status != SecretResult::kOk) {
    error = GString("The passwords stay in the configuration file: ") + why;
    return false;
  }
  // The earlier choice is read first so a failed save can restore it exactly.
  const KeyringChoice before = ReadKeyringChoice(iniPath);
  if (!WriteKeyringChoice(iniPath, true, why)) {
    error = GString("The choice cannot be written to ") + iniPath + ": " + why;
    return false;
  }
  // The profile holds the new store during the save, so the save passes the passwords through it.
  std::unique_ptr<SecretStore> previous = profile.TakeSecretStore();
  profile.SetSecretStore(std::move(store));
  if (!save(why)) {
    // The file still holds every password: back to where we were.
    profile.SetSecretStore(std::move(previous));
    if (before != KeyringChoice::kKeyring) {
      GString ignored;
      if (before == KeyringChoice::kNotChosen) {
        // Writes "Keyring=" with an empty value, which ReadKeyringChoice reads back as kNotChosen.
        WriteProfileValue(iniPath, kKeyringSection, kKeyringKey, "", ignored);
      } else {
        WriteKeyringChoice(iniPath, false, ignored);
      }
    }
    error = GString("The configuration cannot be saved: ") + why;
    return false;
  }
  // The save worked, but some passwords stayed in the file; the call reports this as a failure.
  if (!profile.KeyringWarning().IsEmpty()) {
    error = profile.KeyringWarning();
    return false;
  }
  return true;
}

bool MovePasswordsToFile(ConfigProfile& profile, const char* iniPath, const ConfigSaveFunction& save,
                         GString& error) {
  error = "";
  if (!profile.KeyringError().IsEmpty()) {
    error = profile.KeyringError() + "; the passwords stay in the keyring";
    return false;
  }
  // With no store in the profile, the save writes every password into the file.
  std::unique_ptr<SecretStore> store = profile.TakeSecretStore();
  GString why;
  if (!save(why)) {
    profile.SetSecretStore(std::move(store));
    error = GString("The configuration cannot be saved: ") + why;
    return false;
  }
  // The file holds every password now; the keyring's copies can go.
  if (!WriteKeyringChoice(iniPath, false, why)) {
    error = GString("The passwords are in the configuration file, but the choice cannot be written to ") + iniPath +
            ": " + why;
    return false;
  }
  // A profile that had no store has no keyring items to remove.
  if (store == nullptr) return true;
  std::vector<SecretKey> held;
  // Lists only the items of this configuration folder. Removal stops at the first failure, and
  // items already removed stay removed.
  if (store->List(profile.ConfigFolder(), held, why) != SecretResult::kOk) {
    error = GString("The passwords are in the configuration file; their copies in the keyring stay: ") + why;
    return false;
  }
  for (const SecretKey& key : held) {
    if (store->Remove(key, why) != SecretResult::kOk) {
      error = GString("The passwords are in the configuration file; a copy in the keyring stays: ") + why;
      return false;
    }
  }
  return true;
}
