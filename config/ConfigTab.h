// ConfigTab: a tab of the main window, grouping mailboxes. Its position is
// its index in the profile's tab vector. File record: Str name, Int32
// position, Int32 flags (flags from version 46).
#pragma once

#include "config/ConfigObject.h"

class ConfigTab : public ConfigObject {
 public:
  static constexpr const char* kKindKey = "tab";
  // Names of the default tabs (localised texts).
  static constexpr const char* kTextMain = "#42160#Principale";
  static constexpr const char* kTextActive = "#42200#Caselle attive";
  static constexpr const char* kTextInactive = "#42205#Caselle non attive";

  ConfigTab(const char* tabName = "", int32_t tabPosition = 0) : ConfigObject(kKindKey, tabName), position(tabPosition) {}

  int32_t position = 0;
};
