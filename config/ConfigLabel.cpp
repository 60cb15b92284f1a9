/*
 * Replaces a label list with the five fixed default labels, in priority order from 50 down to 10.
 */
#include "config/ConfigLabel.h"

void ConfigLabel::RebuildDefaults(GPointerVector<ConfigLabel>& labels) {
  struct Row {
    const char* key;
    const char* text;
    int32_t priority;
    int32_t colour1;
    int32_t colour2;
  };
  static const Row kDefaults[] = {
      {"Important 1", "#42720#Importante 1 (colore rosso)", 50, 0x0000DC, 0x00FFFF},
      {"Important 2", "#42730#Importante 2 (colore blu)", 40, 0xDC0000, 0xFFFF00},
      {"Important 3", "#42740#Importante 3 (colore verde)", 30, 0x228B22, 0x00FF00},
      {"Important 4", "#42795#Importante 4 (colore arancio)", 20, 0x008CFF, 0x00A5FF},
      {"Important 5", "#42805#Importante 5 (colore viola)", 10, 0xFF00FF, 0xEE82EE},
  };
  // Holds the list's lock so the list is emptied and refilled under one hold.
  GLockGuard hold(labels);
  labels.RemoveAll();
  for (const Row& row : kDefaults) {
    labels.Add(new ConfigLabel(row.key, row.text, row.priority, true, row.colour1, row.colour2));
  }
}
