// The orbel subcommands that edit the configuration without a window:
//   orbel provider add|change|remove|list
//   orbel mailbox  add|change|remove|list
//   orbel sender   add|change|remove|list
//   orbel tab      add|rename|remove|move|list
// Each loads Orbel.cfg from the configuration folder, changes it and saves it.
// Passwords are read from the terminal without echo, or one line each from
// standard input, in the order their options appear; never from the command
// line. Errors name the record and the field.
#pragma once

#include "cli/Cli.h"

int RunProviderCommand(CliEnvironment& env);
int RunMailboxCommand(CliEnvironment& env);
int RunSenderCommand(CliEnvironment& env);
int RunTabCommand(CliEnvironment& env);
