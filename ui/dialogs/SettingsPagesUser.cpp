// Placeholder entry points until these dialogs exist.
#include "ui/dialogs/SettingsPages.h"

bool OpenFirstRunWizard(SettingsStore&, QWidget*) { return false; }
