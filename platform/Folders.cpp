/*
 * Builds folder paths from the environment: DocumentsFolder returns an absolute XDG_DATA_HOME as
 * is, else appends /.local/share to an absolute HOME, to the passwd home directory, or to /tmp
 * when neither gives a path.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string DocumentsFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else if (const struct passwd* pw = ::getpwuid(::getuid())) {
    base = pw->pw_dir ? pw->pw_dir : "";
  }
  if (base.empty()) base = "/tmp";
  return base + "/.local/share";
}

std::vector<std::string> ProgramFilesFolders() { return {"/usr", "/usr/local", "/opt"}; }

}  // namespace platform
