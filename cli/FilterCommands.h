// The orbel subcommand "filter": the filters of the configuration without a
// window, and a dry run of them against a stored message.
//
//   orbel filter list [--json]          orbel filter enable|disable NAME
//   orbel filter show NAME [--json]     orbel filter remove NAME
//   orbel filter add --json FILE        orbel filter test MAILBOX ID [--json]
//
// A filter goes in and out as one JSON object: the form "show --json"
// prints is the form "add" reads. A document with any wrong field is refused
// whole, naming the field ("rules[0].kind"), and nothing is saved. "test"
// changes nothing: no match is counted, nothing is saved.
#pragma once

#include "cli/Cli.h"

int RunFilterCommand(CliEnvironment& env);
