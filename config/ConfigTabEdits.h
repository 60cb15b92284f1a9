// Changes to the main window's tabs, shared by `orbel tab` and the labels
// and tabs window. Each returns "" on success, else why it was refused.
// A tab's position is its place in the profile's tab vector.
#pragma once

#include <cstdint>

#include "foundation/GString.h"

class ConfigProfile;
class ConfigTab;

namespace configtabs {

// A name that a new or renamed tab may take: not empty, not too long for
// the file, not another tab's (ignoring case).
GString CheckName(const ConfigProfile& profile, const char* name, const ConfigTab* self);
// Appends a tab; added (may be null) receives it.
GString Add(ConfigProfile& profile, const char* name, ConfigTab** added = nullptr);
GString Rename(ConfigProfile& profile, ConfigTab& tab, const char* newName);
// Its mailboxes go to the first tab (they name no tab any more); the last
// tab cannot go.
GString Remove(ConfigProfile& profile, ConfigTab* tab);
// Moves the tab at from to the place to (both 0..count-1).
GString Move(ConfigProfile& profile, int32_t from, int32_t to);

}  // namespace configtabs
