// What the configuration decides for a whole run, applied once its folder is
// known and locked: the logging option switches the log file on or off
// unless the command line already switched it on, and the primary and
// secondary language files give the texts. With no language file in use, or
// none that loads, the English file beside the program stands in (the
// language choice of a first run belongs to the window front end).
#pragma once

#include "foundation/GWinApp.h"

class ConfigProfile;

// The run's files in configFolder (ending with "/"): profile, temporary
// folder and log; logging on when the command line asked for it.
void SetUpRunFiles(GWinApp& app, const char* configFolder, bool logRequested);

// The texts of the English file beside the program, for a job that reads no
// configuration.
void LoadStandInTexts(GWinApp& app);

// configFolder ends with "/"; app's profile path is set. Returns false when
// the configuration cannot be read: the user has been shown the load's
// phase message and kTextConfigurationNotValid, and the run ends.
bool ApplyConfigurationAtStartup(GWinApp& app, const char* configFolder, bool logSwitchGiven);
// The same into profile (made for the configuration folder), which the
// caller keeps for the run.
bool LoadConfigurationAtStartup(GWinApp& app, ConfigProfile& profile, bool logSwitchGiven);

constexpr const char* kTextConfigurationNotValid =
    "Configuration file is not valid. Delete it and open the program again.";
