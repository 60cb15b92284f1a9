// The user's special folders.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The documents folder: $XDG_DATA_HOME, else ~/.local/share (no trailing "/").
std::string DocumentsFolder();

// The folders programs are installed under ("/usr", "/usr/local", "/opt").
std::vector<std::string> ProgramFilesFolders();

}  // namespace platform
