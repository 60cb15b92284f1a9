#include "ui/dialogs/SettingsStore.h"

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

std::string SettingsStore::Key(Kind kind, const GString& name) {
  std::string key(1, static_cast<char>('A' + static_cast<int>(kind)));
  for (const char* p = name.Buffer(); p != nullptr && *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key.push_back(c);
  }
  return key;
}

uint64_t SettingsStore::Revision(Kind kind, const GString& name) const {
  auto it = revisions_.find(Key(kind, name));
  return it == revisions_.end() ? 0 : it->second;
}

bool SettingsStore::Commit(const std::vector<Record>& records, uint64_t openedRevision,
                           const std::function<bool(ConfigProfile&, GString& error)>& change,
                           const std::function<void(ConfigProfile&)>& undo, GString& error) {
  for (const Record& r : records) {
    if (Revision(r.kind, r.name) > openedRevision) {
      error = Tr("#150400#{1} è stato modificato in un'altra finestra. Riaprire per vedere le modifiche.");
      error.Replace("{1}", r.name.Buffer());
      return false;
    }
  }
  GLockGuard hold(ConfigSaver::SaveLock());
  if (!change(profile_, error)) return false;
  GString saveError;
  if (!profile_.Save((profile_.ConfigFolder() + ConfigProfile::kFileName).Buffer(), saveError)) {
    if (undo) undo(profile_);
    error = Tr(ConfigSaver::kTextSaveError);
    error.Replace("{1}", (profile_.ConfigFolder() + ConfigProfile::kFileName).Buffer());
    error.Replace("{2}", saveError.Buffer());
    return false;
  }
  ++counter_;
  for (const Record& r : records) revisions_[Key(r.kind, r.name)] = counter_;
  if (changed_) changed_(records);
  return true;
}
