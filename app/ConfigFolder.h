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
