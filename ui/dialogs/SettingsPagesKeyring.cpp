// Placeholder entry point until the keyring page exists.
#include "ui/dialogs/SettingsPages.h"

bool OpenPasswordsPage(SettingsStore&, QWidget*) { return false; }
