#include "config/ImapFolderList.h"

#include "config/ConfigNewsgroupList.h"

GString ImapFolderList::ListPath(const char* configFolder, const char* providerName) {
  return ConfigNewsgroupList::FilePath(configFolder, providerName, ConfigNewsgroupList::Kind::ImapFolders);
}

GString ImapFolderList::FlagsPath(const char* configFolder, const char* providerName) {
  return ListPath(configFolder, providerName) + ".flags";
}

bool ImapFolderList::Load(const char*, const char*) {
  lastError_ = "not available";
  return false;
}

bool ImapFolderList::Save(const char*, const char*) {
  lastError_ = "not available";
  return false;
}

bool ImapFolderList::Exists(const char*, const char*) { return false; }
