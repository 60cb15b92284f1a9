// orbel folders / folder: the folders of a provider's IMAP4 server.
//
// `folders PROVIDER` shows the folder list saved by the last download (with
// --refresh it downloads it first); `folder create|delete PROVIDER NAME`
// changes the server's folders. Exit status: 0 success, 1 failure, 2 usage
// error.
#pragma once

#include "cli/Cli.h"

int RunFoldersCommand(CliEnvironment& env);
int RunFolderCommand(CliEnvironment& env);
