// The folder operations of a provider's IMAP4 server, outside any mailbox:
// downloading the folder list (client log label "ImapList"), creating and
// deleting folders. They log in with the provider's IMAP4 service user and
// password; when the service has none, with those of the first IMAP mailbox
// of that provider that has them. TLS, STARTTLS and certificate settings are
// the provider's (ConnectionOptions.h).
#pragma once

#include <cstdint>

#include "foundation/GString.h"

class ConfigProfile;
class ConfigProvider;
class GWinApp;
class ImapFolderList;

// Downloads the list and saves it (ImapFolderList::Save). 0, or the failure
// code with the reason in error.
uint32_t DownloadImapFolders(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                             const char* configFolder, ImapFolderList& list, GString& error);
uint32_t CreateImapFolder(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                          const char* configFolder, const char* name, GString& error);
uint32_t DeleteImapFolder(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                          const char* configFolder, const char* name, GString& error);
