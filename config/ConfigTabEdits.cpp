/*
 * Tab edits on the profile's tab vector, each checked before it changes anything; removals and
 * moves end with Renumber, which sets every position to its index under the vector's lock.
 */
#include "config/ConfigTabEdits.h"

#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "config/ConfigTab.h"

namespace configtabs {

namespace {
void Renumber(ConfigProfile& profile) {
  GLockGuard hold(profile.tabs);
  for (int32_t i = 0; i < profile.tabs.Count(); ++i) profile.tabs[i]->position = i;
}
}  // namespace

GString CheckName(const ConfigProfile& profile, const char* name, const ConfigTab* self) {
  if (name == nullptr || *name == 0) return GString("the tab name is missing");
  if (GString(name).Length() > configcheck::kMaxText) return GString(configcheck::kTextTooLong);
  const ConfigTab* other = profile.FindTab(name);
  // Passing self lets a rename keep the tab's own name.
  if (other != nullptr && other != self) return GString("A tab named \"") + name + "\" already exists.";
  return GString();
}

GString Add(ConfigProfile& profile, const char* name, ConfigTab** added) {
  GString why = CheckName(profile, name, nullptr);
  if (!why.IsEmpty()) return why;
  ConfigTab* tab = profile.AddTab(name);
  // A null from AddTab is reported as lack of memory, and added is then left untouched.
  if (tab == nullptr) return GString("Out of memory.");
  if (added != nullptr) *added = tab;
  return GString();
}

GString Rename(ConfigProfile& profile, ConfigTab& tab, const char* newName) {
  GString why = CheckName(profile, newName, &tab);
  if (!why.IsEmpty()) return why;
  tab.name = newName;
  return GString();
}

GString Remove(ConfigProfile& profile, ConfigTab* tab) {
  const int32_t index = profile.tabs.IndexOf(tab);
  if (index < 0) return GString("no tab has that name");
  if (profile.tabs.Count() <= 1) return GString("the last tab cannot be removed");
  // Mailboxes that point at the tab are cleared before it is dropped, so none keeps a pointer to
  // it.
  for (ConfigMailbox* m : profile.mailboxes) {
    if (m->tab == tab) m->tab = nullptr;
  }
  profile.tabs.DeleteAt(index);
  Renumber(profile);
  return GString();
}

GString Move(ConfigProfile& profile, int32_t from, int32_t to) {
  const int32_t count = profile.tabs.Count();
  if (from < 0 || from >= count || to < 0 || to >= count) return GString("no tab is at that place");
  if (from == to) return GString();
  ConfigTab* tab = profile.tabs[from];
  // to indexes the vector after the removal: with A, B, C, Move(0, 2) removes A and inserts it at
  // 2, giving B, C, A with positions 0, 1, 2.
  profile.tabs.RemoveAt(from);
  profile.tabs.InsertAt(to, tab);
  Renumber(profile);
  return GString();
}

}  // namespace configtabs
