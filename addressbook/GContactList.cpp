/*
 * Keeps the address book in memory as a GContactVector and moves it to and from its binary file,
 * together with lookups and alias rules. Load clears the entries, reads an optional header and
 * version, copies an older file aside, then ReadEntries reads the count and each entry field by
 * field. Save checks field lengths first and then writes the whole file in the current version
 * through a replacing writer. Add and Rename go through CheckAlias, while ReadEntries adds
 * directly, so entries from a file keep their aliases unchecked.
 */
#include "addressbook/GContactList.h"

#include <cstring>
#include <new>
#include <string>

#include "addressbook/AddressBookText.h"
#include "foundation/GReplacingFile.h"
#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

namespace {

// The text fields each version stores per entry.
int32_t FieldsOfVersion(int32_t version) {
  // Fields are read from index 0 on, so version 1 fills kAlias to kEMail and version 2 kAlias to
  // kNotes; only version 3 has kSaveFolder.
  if (version == 1) return 4;
  if (version == 2) return 17;
  return GContact::kFieldCount;
}

// Splits "Name <a@b>", "a@b (Name)" or "a@b" into the address part and the
// display name (quotes around the name removed).
void SplitAddress(const char* text, GString& address, GString& name) {
  // Examples: "Ann" <a@b> gives address a@b and name Ann; a@b (Ann) gives a@b and Ann; a@b alone
  // gives an empty name.
  GString all(text);
  all.Trim(true);
  int32_t open = all.Find("<");
  int32_t close = open >= 0 ? all.Find(">", open) : -1;
  int32_t paren = all.Find("(");
  int32_t parenClose = paren >= 0 ? all.FindLast(")") : -1;
  if (close > open) {
    address = all.Mid(open + 1, close - open - 1);
    name = all.Left(open);
  } else if (parenClose > paren) {
    address = all.Left(paren);
    name = all.Mid(paren + 1, parenClose - paren - 1);
  } else {
    address = all;
    name = "";
  }
  address.Trim(true);
  name.Trim(true);
  if (name.Length() >= 2 && name.StartsWith("\"") && name.EndsWith("\"")) name = name.Mid(1, name.Length() - 2);
}

}  // namespace

GString GContactList::TextAsUtf8(const char* text) {
  if (text == nullptr) return GString();
  const size_t length = std::strlen(text);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  // Pure ASCII is returned as it is, since it reads the same in UTF-8 and windows-1252.
  if (ascii) return GString(text);
  uint32_t from = platform::AnsiCodePage();
  std::string converted;
  if (from == platform::kCodePageUtf8) {
    // Valid UTF-8 comes back unchanged from a round trip; anything else had
    // a byte replaced.
    if (platform::ConvertCodePage(from, platform::kCodePageUtf8, text, length, converted) && converted == text) {
      return GString(text);
    }
    from = platform::kCodePageWindows1252;
  }
  if (!platform::ConvertCodePage(from, platform::kCodePageUtf8, text, length, converted)) {
    from = platform::kCodePageWindows1252;
    platform::ConvertCodePage(from, platform::kCodePageUtf8, text, length, converted);
  }
  return GString(converted.c_str());
}

bool GContactList::LoadFailed(const char* reason) {
  lastError_ = AddressBookText(reason);
  platform::ShowMessageBox(
      GString::Format(AddressBookText("#46030#Errore leggendo la rubrica: {1}"), lastError_), "Orbel",
      platform::MessageBoxIcon::Error);
  return false;
}

bool GContactList::Load(const char* path) {
  entries_.RemoveAll();
  lastError_ = "";
  GFile file;
  if (!file.Open(path, 0)) {
    // Open failed and nothing is there: a first run starts with an empty book and no message.
    if (!GFile::Exists(path)) return true;
    return LoadFailed("#46010#generico");
  }
  int32_t version = 1;
  GString text;
  // A file whose first string is not the header, or that is too short to hold one, is rewound and
  // read as version 1.
  if (file.ReadString(text) && text == kHeader) {
    if (!file.ReadString(text)) return LoadFailed("#46010#generico");
    if (!GStream::ParseVersionText(text, version) || version < 1 || version > kVersion) {
      return LoadFailed("#46015#Versione sconosciuta.");
    }
  } else if (!file.Seek(0)) {
    return LoadFailed("#46010#generico");
  }
  // The copy is made before any entry is read, since Save writes only the current version.
  if (version < kVersion) {
    // The copy holds the same entries, so it is kept as private as the book.
    GString copy = GString(path) + "." + GString(version);
    if (!platform::CopyFile(path, copy, true) || !platform::MakeOwnerOnly(copy)) {
      return LoadFailed("#46025#Copia vecchia versione fallita.");
    }
  }
  if (!ReadEntries(file, version)) return LoadFailed("#46010#generico");
  return true;
}

bool GContactList::ReadEntries(GFile& file, int32_t version) {
  int32_t count = 0;
  if (!file.ReadInt32(count) || count < 0) return false;
  int32_t fields = FieldsOfVersion(version);
  // The smallest entry is its empty strings' lengths (and the kind), so a
  // damaged count cannot make us reserve more than the file could hold.
  int64_t smallest = fields * 4 + (version >= 3 ? 4 : 0);
  int64_t left = file.Size() - file.Tell();
  int64_t room = left > 0 ? left / smallest : 0;
  entries_.SetCapacity(static_cast<int32_t>(count < room ? count : room));
  GString text;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<GContact> entry(new (std::nothrow) GContact());
    if (!entry) return false;
    for (int32_t f = 0; f < fields; ++f) {
      if (!file.ReadString(text)) return false;
      // Fields go in while the entry is still a contact, so a group's e-mail text is stored as
      // text and SetKind below turns it into members.
      entry->Set(static_cast<GContact::Field>(f), text);
    }
    int32_t kind = GContact::kKindContact;
    if (version >= 3 && !file.ReadInt32(kind)) return false;
    entry->SetKind(kind);
    // Ownership passes only after Add succeeds; on failure the unique_ptr frees the entry. This
    // Add is the vector's, so aliases are not checked against each other.
    if (entries_.Add(entry.get()) < 0) return false;
    entry.release();
  }
  return true;
}

bool GContactList::Save(const char* path) {
  lastError_ = "";
  GLockGuard hold(entries_);
  // Every field is checked before the writer is created, so a too-long field refuses the save
  // without touching the file.
  for (int32_t i = 0; i < entries_.Count() && lastError_.IsEmpty(); ++i) {
    for (int32_t f = 0; f < GContact::kFieldCount; ++f) {
      if (At(i)->Get(static_cast<GContact::Field>(f)).Length() > GStream::kMaxStringLength) {
        lastError_ = GString::Format("{1}: a field is longer than 65535 bytes", At(i)->Alias());
        break;
      }
    }
  }
  if (lastError_.IsEmpty()) {
    GReplacingFile writer(path);
    bool ok = writer.Begin();
    if (ok) {
      GFile& file = writer.File();
      // Header, version as decimal text and count come first; each entry then writes all 18 fields
      // and its kind.
      ok = file.WriteString(kHeader) && file.WriteString(GString(kVersion)) && file.WriteInt32(entries_.Count());
      for (int32_t i = 0; ok && i < entries_.Count(); ++i) {
        const GContact* entry = At(i);
        for (int32_t f = 0; ok && f < GContact::kFieldCount; ++f) {
          ok = file.WriteString(entry->Get(static_cast<GContact::Field>(f)));
        }
        ok = ok && file.WriteInt32(entry->Kind());
      }
      ok = ok ? writer.Commit() : writer.Failed();
    }
    if (ok) return true;
    lastError_ = GError::FromSystem(writer.Error()).Text();
  }
  platform::ShowMessageBox(GString::Format(AddressBookText("#46035#Errore salvando la rubrica: {1}"), lastError_),
                           "Orbel", platform::MessageBoxIcon::Error);
  return false;
}

int32_t GContactList::FindByAlias(const char* alias, GContact** entry) const {
  GLockGuard hold(entries_);
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    GContact* candidate = At(i);
    if (candidate->Alias().EqualsNoCase(alias)) {
      // *entry is written only on a match and stays as it was on -1.
      if (entry != nullptr) *entry = candidate;
      return i;
    }
  }
  return -1;
}

int32_t GContactList::FindByAddress(const char* address) const {
  GString wantedAddress, wantedName, entryAddress, entryName;
  SplitAddress(address, wantedAddress, wantedName);
  // An empty address part would match every contact without an address.
  if (wantedAddress.IsEmpty()) return -1;
  GLockGuard hold(entries_);
  int32_t first = -1;
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    const GContact* entry = At(i);
    // Groups and any kind other than 0 are skipped.
    if (entry->Kind() != GContact::kKindContact) continue;
    SplitAddress(entry->Get(GContact::kEMail), entryAddress, entryName);
    if (!entryAddress.EqualsNoCase(wantedAddress)) continue;
    // The display name is compared with the Name field, not with the name inside the e-mail field.
    // Example: contacts at a@b named Bob and Robert; Robert <a@b> returns the second, a@b alone
    // returns the first unless one has an empty name.
    if (entry->Get(GContact::kName).EqualsNoCase(wantedName)) return i;
    if (first < 0) first = i;
  }
  return first;
}

GString GContactList::CheckAlias(const char* alias, int32_t exceptIndex) const {
  GString trimmed(alias);
  trimmed.Trim(true);
  if (trimmed.IsEmpty()) return AddressBookText("#46365#Inserire l'alias.");
  // Group members are stored joined by commas.
  if (trimmed.Find(",") >= 0) return AddressBookText("An alias cannot contain a comma.");
  GLockGuard hold(entries_);
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    // exceptIndex lets an entry keep its own alias, so renaming bob to Bob passes.
    if (i != exceptIndex && At(i)->Alias().EqualsNoCase(trimmed)) return AddressBookText("#46095#Alias già presente.");
  }
  return GString();
}

int32_t GContactList::Add(std::unique_ptr<GContact> entry, GString& error) {
  GLockGuard hold(entries_);
  GString alias = entry->Alias();
  alias.Trim(true);
  error = CheckAlias(alias);
  if (!error.IsEmpty()) return -1;
  entry->SetAlias(alias);
  int32_t index = entries_.Add(entry.get());
  if (index < 0) {
    error = AddressBookText("Out of memory.");
    return -1;
  }
  entry.release();
  return index;
}

bool GContactList::Rename(int32_t index, const char* alias, GString& error) {
  GLockGuard hold(entries_);
  GContact* entry = At(index);
  if (entry == nullptr) return false;
  GString newAlias(alias);
  newAlias.Trim(true);
  error = CheckAlias(newAlias, index);
  if (!error.IsEmpty()) return false;
  GString oldAlias = entry->Alias();
  // Groups inside this one may list the new alias while nothing bears it;
  // once it does, this group would contain itself.
  GContact probe(newAlias);
  // A change of case alone cannot close a circle, since aliases compare ignoring case. Example:
  // group A lists B, and B lists C, which names no entry; renaming A to C is refused.
  if (!oldAlias.EqualsNoCase(newAlias) && entry->IsIndirectMember(*this, probe)) {
    error = GString::Format(AddressBookText("#46400#Il gruppo {1} è già membro indiretto del gruppo {2}."), newAlias,
                            oldAlias);
    return false;
  }
  // Every group listing the old alias follows the rename, all under the lock, before the entry
  // itself is renamed.
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    GContact* group = At(i);
    for (int32_t m = 0; group->IsGroup() && m < group->MemberCount(); ++m) {
      if (group->MemberAlias(m).EqualsNoCase(oldAlias)) group->SetMemberAlias(m, newAlias);
    }
  }
  entry->SetAlias(newAlias);
  return true;
}
