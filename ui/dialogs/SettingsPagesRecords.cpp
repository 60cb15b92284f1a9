// Placeholder entry points until the record dialogs exist.
#include "ui/dialogs/SettingsPages.h"

bool OpenMailboxesPage(SettingsStore&, QWidget*) { return false; }
bool OpenSendersPage(SettingsStore&, QWidget*) { return false; }
bool OpenLabelsAndTabsPage(SettingsStore&, QWidget*) { return false; }
