// Loads any bytes as the flags side file of a saved IMAP folder list. What
// loads must save and load again to the same folders.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ImapFolderList.h"
#include "tests/fuzz/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder folder;
  const std::string base = folder.File("");
  ImapFolderList list;
  for (const char* name : {"INBOX", "Lists/dev", "Entw\xC3\xBC" "rfe"}) {
    ImapFolderEntry entry;
    entry.name = name;
    list.folders.push_back(entry);
  }
  if (!list.Save(base.c_str(), "P")) abort();
  folder.File("Orbel.P.ifl.flags", data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size);
  ImapFolderList loaded;
  if (!loaded.Load(base.c_str(), "P")) abort();  // the list itself is whole
  if (loaded.folders.size() != list.folders.size()) abort();
  if (!loaded.Save(base.c_str(), "Q")) abort();
  ImapFolderList again;
  if (!again.Load(base.c_str(), "Q") || again.folders.size() != loaded.folders.size()) abort();
  for (size_t i = 0; i < loaded.folders.size(); ++i) {
    const ImapFolderEntry& a = loaded.folders[i];
    const ImapFolderEntry& b = again.folders[i];
    if (a.name != b.name || a.attributes != b.attributes || a.delimiter != b.delimiter || a.noSelect != b.noSelect) {
      abort();
    }
  }
  return 0;
}
