// orbel check / list / show / delete: the mailbox jobs of the command line.
//
// Each job takes an exclusive lock on the configuration folder (the file
// "Orbel.lock" there) for its whole run, so two jobs never write the same
// configuration or index at once; a job that finds the lock taken fails at
// once with status 1.
//
// Exit status: 0 success, 1 failure, 2 usage error; `orbel check` exits with
// 3 when it succeeded and found new mail.
#pragma once

#include "cli/Cli.h"

int RunCheckCommand(CliEnvironment& env);
int RunListCommand(CliEnvironment& env);
int RunShowCommand(CliEnvironment& env);
int RunDeleteCommand(CliEnvironment& env);
