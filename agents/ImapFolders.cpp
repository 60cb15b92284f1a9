#include "agents/ImapFolders.h"

namespace {
const char* kNotYet = "IMAP folders are not available.";
}

uint32_t DownloadImapFolders(GWinApp*, const ConfigProfile&, const ConfigProvider&, const char*, ImapFolderList&,
                             GString& error) {
  error = kNotYet;
  return 1;
}

uint32_t CreateImapFolder(GWinApp*, const ConfigProfile&, const ConfigProvider&, const char*, const char*,
                          GString& error) {
  error = kNotYet;
  return 1;
}

uint32_t DeleteImapFolder(GWinApp*, const ConfigProfile&, const ConfigProvider&, const char*, const char*,
                          GString& error) {
  error = kNotYet;
  return 1;
}
