// ImapFolderList: the folders of a provider's IMAP4 server as last
// downloaded, so the user can pick one without asking the server again.
//
// The names (UTF-8, in the server's order) and the download time live in the
// provider's ".ifl" file (ConfigNewsgroupList's format, unchanged); the
// hierarchy delimiter and the flags of each folder live in a side file beside
// it (FlagsPath), which an older version simply ignores. A list whose side
// file is missing or does not match the names loads with no flags.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/GString.h"
#include "platform/Time.h"

struct ImapFolderEntry {
  GString name;        // UTF-8
  GString attributes;  // as the server gave them, e.g. "\HasChildren \Noselect"
  char delimiter = 0;  // 0: none (NIL)
  bool noSelect = false;
};

class ImapFolderList {
 public:
  static GString ListPath(const char* configFolder, const char* providerName);
  static GString FlagsPath(const char* configFolder, const char* providerName);

  // False with the reason in LastError(); a missing file is an error too
  // (Exists() tells them apart).
  bool Load(const char* configFolder, const char* providerName);
  bool Save(const char* configFolder, const char* providerName);
  static bool Exists(const char* configFolder, const char* providerName);
  const GString& LastError() const { return lastError_; }

  platform::SystemTime downloadTime;
  std::vector<ImapFolderEntry> folders;

 private:
  GString lastError_;
};
