// Placeholder entry points until these dialogs exist.
#include "ui/dialogs/SettingsPages.h"

bool OpenNoticesPage(SettingsStore&, QWidget*) { return false; }
bool OpenLanguagePage(SettingsStore&, QWidget*) { return false; }
bool OpenStartPasswordPage(SettingsStore&, QWidget*) { return false; }
bool OpenFirstRunWizard(SettingsStore&, QWidget*) { return false; }
