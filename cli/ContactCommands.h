// The orbel subcommands "contact" and "group": the address book (Orbel.dir in
// the configuration folder) without a window.
//
//   orbel contact add ALIAS [FIELDS]          orbel group add ALIAS [--member A]... [FIELDS]
//   orbel contact change ALIAS [--alias NEW] [FIELDS]
//   orbel contact remove ALIAS                orbel group change / remove / list
//   orbel contact list [--json]               orbel group member add|remove GROUP ALIAS...
//   orbel contact export|import FILE [--comma]
//
// Every change loads the whole book, applies all of the command or none of it,
// and saves; a book that cannot be read is never written.
#pragma once

#include "cli/Cli.h"

int RunContactCommand(CliEnvironment& env);
int RunGroupCommand(CliEnvironment& env);
