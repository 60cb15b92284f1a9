// Where the user's configuration lives: the program folder, unless the
// program is installed in a program-files folder and has no configuration
// beside it (then the documents folder + "Orbel/"), unless "/cfg", "-cfg" or
// "--cfg" names another folder.
#pragma once

#include "foundation/GString.h"
#include "foundation/GStringVector.h"

// The default configuration folder for a program in programFolder (both end
// with "/"). Creates the documents subfolder when it is chosen.
GString DefaultConfigFolder(const char* programFolder);

// Removes "/cfg", "-cfg" or "--cfg" (any case) and the argument after it from
// arguments; the first such folder (with "/" appended) goes to folder.
// Returns whether one was given. A switch as the last argument is removed.
bool TakeConfigFolderSwitch(GStringVector& arguments, GString& folder);

constexpr const char* kTextConfigurationElsewhere =
    "The program and the configuration file {1} must be in the same folder or use /cfg option.";

// Without a configuration folder given, a configuration in the working folder
// while none is beside the program means the user started the wrong way: the
// run ends with kTextConfigurationElsewhere (filled by this function into
// message) rather than start on an empty configuration.
bool ConfigurationElsewhere(bool configGiven, const char* currentFolder, const char* programFolder, GString& message);
