// orbel keyring status|on|off: where the passwords of providers and mailboxes
// are kept, the desktop keyring or the configuration file, and moving them.
#pragma once

#include "cli/Cli.h"

int RunKeyringCommand(CliEnvironment& env);
