/*
 * Carries every change a settings window makes to the live configuration. Commit checks per-record
 * revisions, runs the caller's change under the save lock, writes the config file, and brackets
 * the work with the engine's before and after calls. Revisions sit in one map keyed by kind letter
 * plus lowercased name, all drawn from a single counter that rises once per saved commit. The
 * other methods pass mailbox release and address-book reload to the engine, or delete a mailbox's
 * cache folder.
 */
#include "ui/dialogs/SettingsStore.h"

#include <filesystem>
#include <system_error>

#include "agents/GCacheFolder.h"
#include "app/CheckingEngine.h"
#include "config/ConfigProfile.h"
#include "config/ConfigSaver.h"
#include "foundation/GLock.h"
#include "foundation/GWinApp.h"

SettingsStore::SettingsStore(GWinApp* app, ConfigProfile& profile, CheckingEngine* engine)
    : app_(app), profile_(profile), engine_(engine) {}

GString SettingsStore::Tr(const char* text) const {
  if (app_ != nullptr) return app_->Translate(text);
  return profile_.Localise(text);
}

// The kind's position becomes one letter ('A' for Provider, 'B' for Mailbox), followed by the name
// with only ASCII A–Z lowercased, so Mailbox "Inbox" and "INBOX" both give "Binbox"; a null buffer
// gives the letter alone.
std::string SettingsStore::Key(Kind kind, const GString& name) {
  std::string key(1, static_cast<char>('A' + static_cast<int>(kind)));
  for (const char* p = name.Buffer(); p != nullptr && *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key.push_back(c);
  }
  return key;
}

// A record never committed through this store reads as 0, so a dialog opened before any commit
// passes 0 and any later commit of that record makes it stale.
uint64_t SettingsStore::Revision(Kind kind, const GString& name) const {
  auto it = revisions_.find(Key(kind, name));
  return it == revisions_.end() ? 0 : it->second;
}

bool SettingsStore::Commit(const std::vector<Record>& records, uint64_t openedRevision,
                           const std::function<bool(ConfigProfile&, GString& error)>& change,
                           const std::function<void(ConfigProfile&)>& undo, GString& error) {
  // If any listed record was committed after the caller's revision (for example opened at 3,
  // record now at 5), refuse with a text naming it before the engine or profile is touched.
  for (const Record& r : records) {
    if (Revision(r.kind, r.name) > openedRevision) {
      error = Tr("#150400#{1} è stato modificato in un'altra finestra. Riaprire per vedere le modifiche.");
      error.Replace("{1}", r.name.Buffer());
      return false;
    }
  }
  // Running checks of the records end before the lock is taken, so no worker reads a record
  // mid-change.
  BeforeChange(records);
  {
    GLockGuard hold(ConfigSaver::SaveLock());
    if (!change(profile_, error)) {
      // AfterChange also runs on a refused or unsaved change, so the engine takes up again what
      // BeforeChange ended.
      AfterChange(records);
      return false;
    }
    GString saveError;
    if (!profile_.Save((profile_.ConfigFolder() + ConfigProfile::kFileName).Buffer(), saveError)) {
      // Without an undo the in-memory profile keeps the change even though the file on disk was
      // not rewritten.
      if (undo) undo(profile_);
      error = Tr(ConfigSaver::kTextSaveError);
      error.Replace("{1}", (profile_.ConfigFolder() + ConfigProfile::kFileName).Buffer());
      error.Replace("{2}", saveError.Buffer());
      AfterChange(records);
      return false;
    }
  }
  // Only a saved commit advances the counter, and every record of one commit gets the same new
  // revision.
  ++counter_;
  for (const Record& r : records) revisions_[Key(r.kind, r.name)] = counter_;
  AfterChange(records);
  if (changed_) changed_(records);
  return true;
}

void SettingsStore::BeforeChange(const std::vector<Record>& records) {
  if (engine_ == nullptr) return;
  // No worker reads a record while it is written.
  for (const Record& r : records) {
    if (r.kind == Kind::Mailbox) engine_->EndChecks(r.name);
    if (r.kind == Kind::Provider) engine_->EndProviderChecks(r.name);
  }
}

void SettingsStore::AfterChange(const std::vector<Record>& records) {
  if (engine_ == nullptr) return;
  engine_->ConfigurationChanged();
  for (const Record& r : records) {
    if (r.kind == Kind::Mailbox) engine_->MailboxChanged(r.name);
    if (r.kind == Kind::Provider) engine_->ProviderChanged(r.name);
  }
}

bool SettingsStore::AddressBookSaved(GString& error) {
  // With no engine the book counts as taken; the changed handler is told in both cases.
  const bool taken = engine_ == nullptr || engine_->ReloadAddressBook(error);
  if (changed_) changed_({{Kind::AddressBook, GString()}});
  return taken;
}

void SettingsStore::ReleaseMailbox(const GString& name) {
  if (engine_ != nullptr) engine_->ReleaseMailbox(name);
}

GString SettingsStore::MailboxFilesFolder(const GString& kind, const GString& name) const {
  if (profile_.ConfigFolder().IsEmpty()) return GString();
  return GCacheFolder::FolderFor(profile_.ConfigFolder(), kind, name);
}

bool SettingsStore::DeleteMailboxFiles(const GString& kind, const GString& name, GString& error) {
  // Deletion is refused while a mailbox of that name is configured, because its cache would still
  // be in use.
  if (profile_.FindMailbox(name) != nullptr) {
    error = GString("a mailbox named \"") + name + "\" is configured";
    return false;
  }
  const GString folder = MailboxFilesFolder(kind, name);
  if (folder.IsEmpty()) {
    error = GString("the mailbox \"") + name + "\" has no folder of its own";
    return false;
  }
  std::error_code ec;
  // remove_all on a folder that does not exist removes nothing and reports no error, so this
  // succeeds.
  std::filesystem::remove_all(std::filesystem::path(folder.Buffer()), ec);
  if (ec) {
    error = GString(ec.message().c_str());
    return false;
  }
  return true;
}

GString SettingsStore::ApplicationProfilePath() const {
  if (app_ != nullptr && !app_->ProfilePath().IsEmpty()) return app_->ProfilePath();
  return profile_.ConfigFolder() + "Orbel.ini";
}
