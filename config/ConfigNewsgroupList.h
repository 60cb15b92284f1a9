// ConfigNewsgroupList: the newsgroups offered by a provider's NNTP server, or
// the folders offered by its IMAP4 server, kept in a file per provider so the
// user can pick one without asking the server again.
//
// File: Str header "Corvastel.Orbel.Configuration.Newsgroup.List", Str version
// "2", the download Time, Int32 count, then that many Str names.
#pragma once

#include <cstdint>

#include "foundation/GString.h"
#include "foundation/GStringVector.h"
#include "platform/Time.h"

class ConfigNewsgroupList {
 public:
  static constexpr const char* kHeader = "Corvastel.Orbel.Configuration.Newsgroup.List";
  static constexpr int32_t kVersion = 2;

  enum class Kind { Newsgroups, ImapFolders };

  // configFolder (ending in "/") + "Orbel." + provider + ".ngl" or ".ifl".
  // The provider name comes from the user or a server, so the characters a
  // path cannot hold ("/" among them) become spaces: the file always lies in
  // configFolder.
  static GString FilePath(const char* configFolder, const char* providerName, Kind kind);
  // Renames both list files of a provider (a list that does not exist is no
  // error). False when a list exists and could not be moved; an existing
  // list of the new name is replaced.
  static bool RenameFiles(const char* configFolder, const char* oldName, const char* newName);

  ConfigNewsgroupList() = default;
  ConfigNewsgroupList(const ConfigNewsgroupList&) = delete;
  ConfigNewsgroupList& operator=(const ConfigNewsgroupList&) = delete;

  // Writes the list through a temporary file beside path that replaces path
  // only when every write worked, so a failed save keeps the previous list.
  bool Save(const char* path);
  // Clears the list and reads it. On an error shows
  // "#42260#Configurazione. Errore: {1}" with the reason and returns false;
  // the names read before a cut stay in the list. The file is never changed.
  bool Load(const char* path);

  // The reason of the last failed Load or Save (an untranslated "#id#" text
  // for Load), "" after a success.
  const GString& LastError() const { return lastError_; }

  void Clear();

  platform::SystemTime downloadTime;
  GStringVector names;

 private:
  // reason may hold {1} and {2} for read and count.
  bool Fail(const char* reason, int32_t read = 0, int32_t count = 0);

  GString lastError_;
};
