#include "config/ImapFolderList.h"

#include "config/ConfigNewsgroupList.h"
#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "foundation/GReplacingFile.h"
#include "platform/File.h"

namespace {

// Side file: Str header, Str version, Int32 count, then per folder Str name
// (to check it belongs to the list beside it), Str attributes, Int32
// delimiter byte (0 for none), Bool noSelect. Same typed encoding as the list.
constexpr const char* kFlagsHeader = "Corvastel.Orbel.Configuration.ImapFolder.Flags";
constexpr int32_t kFlagsVersion = 1;

// Reads the side file into flags; false when it is missing, damaged, of
// another version, or does not hold exactly the given names in order.
bool ReadFlags(const GString& path, const std::vector<ImapFolderEntry>& folders, std::vector<ImapFolderEntry>& flags) {
  GFile file;
  if (!GFile::Exists(path) || !file.Open(path, 0)) return false;
  GString text;
  int32_t version = 0;
  if (!file.ReadString(text) || text != kFlagsHeader) return false;
  if (!file.ReadString(text) || !GStream::ParseVersionText(text, version) || version != kFlagsVersion) return false;
  int32_t count = 0;
  if (!file.ReadInt32(count) || count < 0 || static_cast<size_t>(count) != folders.size()) return false;
  flags.clear();
  flags.reserve(folders.size());
  for (int32_t i = 0; i < count; ++i) {
    ImapFolderEntry entry;
    int32_t delimiter = 0;
    if (!file.ReadString(entry.name) || entry.name != folders[static_cast<size_t>(i)].name) return false;
    if (!file.ReadString(entry.attributes) || !file.ReadInt32(delimiter) || !file.ReadBool(entry.noSelect)) {
      return false;
    }
    // A delimiter is one byte other than a line end.
    if (delimiter < 0 || delimiter > 0xFF || delimiter == '\r' || delimiter == '\n') return false;
    entry.delimiter = static_cast<char>(delimiter);
    flags.push_back(std::move(entry));
  }
  // Anything after the last folder means the file is not what it claims.
  return file.Tell() == file.Size();
}

}  // namespace

GString ImapFolderList::ListPath(const char* configFolder, const char* providerName) {
  return ConfigNewsgroupList::FilePath(configFolder, providerName, ConfigNewsgroupList::Kind::ImapFolders);
}

GString ImapFolderList::FlagsPath(const char* configFolder, const char* providerName) {
  return ListPath(configFolder, providerName) + ".flags";
}

bool ImapFolderList::Exists(const char* configFolder, const char* providerName) {
  return GFile::Exists(ListPath(configFolder, providerName));
}

bool ImapFolderList::Load(const char* configFolder, const char* providerName) {
  lastError_ = "";
  folders.clear();
  downloadTime = platform::SystemTime();
  GString path = ListPath(configFolder, providerName);
  if (!GFile::Exists(path)) {
    lastError_ = "no folder list has been downloaded";
    return false;
  }
  ConfigNewsgroupList list;
  bool ok = list.Load(path);
  downloadTime = list.downloadTime;
  // The names read before a cut stay, as in the list itself.
  folders.reserve(static_cast<size_t>(list.names.Count()));
  for (int32_t i = 0; i < list.names.Count(); ++i) {
    ImapFolderEntry entry;
    entry.name = list.names.At(i);
    folders.push_back(std::move(entry));
  }
  if (!ok) {
    lastError_ = list.LastError();
    return false;
  }
  std::vector<ImapFolderEntry> flags;
  if (ReadFlags(FlagsPath(configFolder, providerName), folders, flags)) folders = std::move(flags);
  return true;
}

bool ImapFolderList::Save(const char* configFolder, const char* providerName) {
  lastError_ = "";
  for (const ImapFolderEntry& entry : folders) {
    if (entry.name.Length() > GStream::kMaxStringLength || entry.attributes.Length() > GStream::kMaxStringLength) {
      lastError_ = "a folder name or its flags are longer than 65535 bytes";
      return false;
    }
  }
  // The side file first: when the list then fails, the old list stays and
  // the new side file no longer matches it, so it loads with no flags
  // rather than with the wrong ones.
  GReplacingFile writer(FlagsPath(configFolder, providerName));
  bool ok = writer.Begin();
  if (ok) {
    GFile& file = writer.File();
    ok = file.WriteString(kFlagsHeader) && file.WriteString(GString(kFlagsVersion)) &&
         file.WriteInt32(static_cast<int32_t>(folders.size()));
    for (size_t i = 0; ok && i < folders.size(); ++i) {
      const ImapFolderEntry& entry = folders[i];
      ok = file.WriteString(entry.name) && file.WriteString(entry.attributes) &&
           file.WriteInt32(static_cast<unsigned char>(entry.delimiter)) && file.WriteBool(entry.noSelect);
    }
    ok = ok ? writer.Commit() : writer.Failed();
  }
  if (!ok) {
    lastError_ = GError::FromSystem(writer.Error()).Text();
    return false;
  }

  ConfigNewsgroupList list;
  list.downloadTime = downloadTime;
  list.names.SetCapacity(static_cast<int32_t>(folders.size()));
  for (const ImapFolderEntry& entry : folders) list.names.Add(entry.name);
  if (!list.Save(ListPath(configFolder, providerName))) {
    lastError_ = list.LastError();
    return false;
  }
  return true;
}
