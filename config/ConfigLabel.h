// ConfigLabel: a coloured mark that can be put on messages, known by its key.
// Labels are not stored in the configuration file: the profile always holds
// the five default labels.
#pragma once

#include "config/ConfigObject.h"
#include "foundation/GPointerVector.h"

class ConfigLabel : public ConfigObject {
 public:
  static constexpr const char* kKindKey = "label";

  ConfigLabel(const char* key, const char* labelText, int32_t labelPriority, bool labelEnabled, int32_t firstColour,
              int32_t secondColour)
      : ConfigObject(kKindKey, key),
        text(labelText),
        priority(labelPriority),
        enabled(labelEnabled),
        colour1(firstColour),
        colour2(secondColour) {}

  // Empties labels and adds the five defaults ("Important 1" .. "Important 5");
  // their texts are the localised texts as given (the caller translates).
  static void RebuildDefaults(GPointerVector<ConfigLabel>& labels);

  GString text;  // display text
  int32_t priority;
  bool enabled;
  int32_t colour1;  // 0x00BBGGRR
  int32_t colour2;
};
