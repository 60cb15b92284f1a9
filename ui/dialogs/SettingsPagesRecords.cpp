// Placeholder entry points until the record dialogs exist.
#include "ui/dialogs/SettingsPages.h"

bool OpenSendersPage(SettingsStore&, QWidget*) { return false; }
bool OpenLabelsAndTabsPage(SettingsStore&, QWidget*) { return false; }
