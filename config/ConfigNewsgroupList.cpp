/*
 * Keeps a provider's list of newsgroup or IMAP folder names in a file of its own. FilePath gives
 * each kind its file name, and RenameFiles moves both files when a provider is renamed. Load
 * clears the list, then reads the header, version, download time, count and names in that order.
 * Any error goes through Fail, which stores the untranslated reason and shows the translated one.
 * Save checks every name's length first, then writes through a GReplacingFile that is committed
 * only after all writes worked.
 */
#include "config/ConfigNewsgroupList.h"

#include "foundation/GBabele.h"
#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "foundation/GReplacingFile.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

namespace {

// User-visible texts pass here on their way to the language files.
GString Tr(const char* text) { return GBabele::TranslateText(text); }


}  // namespace

GString ConfigNewsgroupList::FilePath(const char* configFolder, const char* providerName, Kind kind) {
  return GString(configFolder) + "Orbel." + GFile::SanitizeFileName(providerName) +
         (kind == Kind::Newsgroups ? ".ngl" : ".ifl");
}

bool ConfigNewsgroupList::RenameFiles(const char* configFolder, const char* oldName, const char* newName) {
  bool ok = true;
  // Both kinds are always tried: a failed move of one list does not stop the other, and any
  // failure makes the result false.
  for (Kind kind : {Kind::Newsgroups, Kind::ImapFolders}) {
    GString from = FilePath(configFolder, oldName, kind);
    GString to = FilePath(configFolder, newName, kind);
    // Identical paths need no move, and a list that was never downloaded is skipped without an
    // error.
    if (from == to || !GFile::Exists(from)) continue;
    if (!platform::MoveFile(from, to, true)) ok = false;
  }
  return ok;
}

void ConfigNewsgroupList::Clear() {
  // The download time is reset too, so a Load that fails does not keep the time of an earlier
  // list.
  downloadTime = platform::SystemTime();
  names.RemoveAll();
}

bool ConfigNewsgroupList::Fail(const char* reason, int32_t read, int32_t count) {
  // The stored text keeps the "#id#" key, with {1} and {2} filled from read and count; only the
  // copy shown to the user is translated.
  lastError_ = GString::Format(reason, read, count);
  GString shown = GString::Format(Tr(reason), read, count);
  platform::ShowMessageBox(GString::Format(Tr("#42260#Configurazione. Errore: {1}"), shown), "Orbel",
                           platform::MessageBoxIcon::Error);
  return false;
}

bool ConfigNewsgroupList::Load(const char* path) {
  Clear();
  lastError_ = "";
  GFile file;
  // When the file cannot be opened, the reason shown is the system error's own text.
  if (!file.Open(path, 0)) return Fail(GError::FromSystem(platform::LastError()).Text());

  GString text;
  if (!file.ReadString(text)) return Fail("#42225#intestazione assente");
  if (text != kHeader) return Fail("#42230#intestazione sconosciuta.");
  int32_t version = 0;
  // Older versions are read with the same layout; only a version above kVersion, or text that does
  // not parse, is refused.
  if (!file.ReadString(text) || !GStream::ParseVersionText(text, version) || version > kVersion) {
    return Fail("#42235#versione sconosciuta");
  }
  if (!file.ReadDateTime(downloadTime)) return Fail("#42240#data di scaricamento non disponibile");
  int32_t count = 0;
  if (!file.ReadInt32(count) || count < 0) return Fail("#42245#numero di gruppi non disponibile");

  // Each name takes at least its 4-byte length, so a damaged count cannot
  // make us reserve more than the file could hold.
  int64_t left = file.Size() - file.Tell();
  // With 100 bytes left and a damaged count of 1000000, room is 25, so only 25 slots are reserved
  // and reading stops when the bytes run out.
  int64_t room = left > 0 ? left / 4 : 0;
  names.SetCapacity(static_cast<int32_t>(count < room ? count : room));
  int32_t read = 0;
  while (read < count && file.ReadString(text)) {
    // If a name cannot be added, the loop stops, and the count check below reports the shortfall.
    if (names.Add(text) < 0) break;
    ++read;
  }
  // For example, a count of 10 where the file ends after 7 names gives this reason with 7 and 10,
  // and the 7 names stay in the list.
  if (read < count) return Fail("#42250#letti {1} gruppi anzichè {2}", read, count);
  return true;
}

bool ConfigNewsgroupList::Save(const char* path) {
  lastError_ = "";
  for (int32_t i = 0; i < names.Count(); ++i) {
    // This check runs before anything is opened, so a name too long for a Str value leaves the old
    // file untouched.
    if (GString(names.At(i)).Length() > GStream::kMaxStringLength) {
      lastError_ = "a name is longer than 65535 bytes";
      return false;
    }
  }
  GReplacingFile writer(path);
  bool ok = writer.Begin();
  if (ok) {
    GFile& file = writer.File();
    ok = file.WriteString(kHeader) && file.WriteString(GString(kVersion)) && file.WriteDateTime(downloadTime) &&
         file.WriteInt32(names.Count());
    for (int32_t i = 0; ok && i < names.Count(); ++i) ok = file.WriteString(names.At(i));
    // After any failed write, Failed is called instead of Commit, so path keeps its old content.
    ok = ok ? writer.Commit() : writer.Failed();
  }
  // The writer's system error becomes lastError_ whether Begin, a write or the commit failed.
  if (!ok) lastError_ = GError::FromSystem(writer.Error()).Text();
  return ok;
}
