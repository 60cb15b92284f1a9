// orbel check / list / show / delete / copy / move: the mailbox jobs of the command line.
//
// Each job takes an exclusive lock on the configuration folder (the file
// "Orbel.lock" there) for its whole run, so two jobs never write the same
// configuration or index at once; a job that finds the lock taken fails at
// once with status 1.
//
// Exit status: 0 success, 1 failure, 2 usage error; `orbel check` exits with
// 3 when it succeeded and found new mail. A job fails when its mailbox could
// not be closed (the index not saved, or the server not confirming the end
// of the session), and when SIGINT or SIGTERM stopped it: the signal
// interrupts the agent at work, and the job still saves what it has.
#pragma once

#include "cli/Cli.h"

int RunCheckCommand(CliEnvironment& env);
int RunListCommand(CliEnvironment& env);
int RunShowCommand(CliEnvironment& env);
int RunDeleteCommand(CliEnvironment& env);
// orbel copy|move MAILBOX ID TARGET: one message into another mailbox.
int RunCopyCommand(CliEnvironment& env);
int RunMoveCommand(CliEnvironment& env);
