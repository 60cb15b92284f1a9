// What the configuration decides for a whole run, applied once its folder is
// known and locked: the logging option switches the log file on or off
// unless the command line already switched it on, and the primary and
// secondary language files give the texts. With no language file in use, or
// none that loads, the English file beside the program stands in (the
// language choice of a first run belongs to the window front end).
#pragma once

#include "foundation/GWinApp.h"

// configFolder ends with "/"; app's profile path is set. Returns false when
// the configuration cannot be read: the user has been shown the load's
// phase message and kTextConfigurationNotValid, and the run ends.
bool ApplyConfigurationAtStartup(GWinApp& app, const char* configFolder, bool logSwitchGiven);

constexpr const char* kTextConfigurationNotValid =
    "Configuration file is not valid. Delete it and open the program again.";
