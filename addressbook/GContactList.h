// GContactList: the address book, its entries and its file Orbel.dir.
//
// File (current version 3): Str "Corvastel.Orbel.ContactList", Str version as
// decimal text, Int32 entry count, then per entry the 18 text fields as Str
// and the kind as Int32. Version 2 has fields 1 to 17 and version 1 fields 1
// to 4, neither with the kind; a file that does not open with the header is
// version 1 read from its first byte.
//
// The entries vector locks itself per call; a caller that keeps a GContact*
// across calls while another thread may edit the list holds Entries()' lock.
#pragma once

#include <cstdint>
#include <memory>

#include "addressbook/GContact.h"
#include "foundation/GString.h"
#include "foundation/GStringVector.h"

class GFile;

class GContactList {
 public:
  static constexpr const char* kHeader = "Corvastel.Orbel.ContactList";
  static constexpr int32_t kVersion = 3;

  GContactList() = default;
  GContactList(const GContactList&) = delete;
  GContactList& operator=(const GContactList&) = delete;

  // Replaces the entries with those of the file. A missing file is an empty
  // address book. An older version is first copied to path + "." + version
  // (owner-only). On an error shows "#46030#Errore leggendo la rubrica: {1}"
  // and returns false, keeping the entries read so far; the file itself is
  // never changed.
  bool Load(const char* path);
  // Writes every entry in the current version to a temporary file beside
  // path (owner-only from its creation) that replaces path only when every
  // write worked: a failed save leaves the previous file as it was. A
  // failure shows "#46035#Errore salvando la rubrica: {1}".
  bool Save(const char* path);
  // The reason of the last failed Load or Save, "" after a success.
  const GString& LastError() const { return lastError_; }

  int32_t Count() const { return entries_.Count(); }
  GContact* At(int32_t index) const { return entries_.Contact(index); }
  GContactVector& Entries() { return entries_; }
  const GContactVector& Entries() const { return entries_; }
  void RemoveAll() { entries_.RemoveAll(); }

  // Index of the first entry with that alias (ignoring case) or -1; the
  // entry goes to *entry when asked.
  int32_t FindByAlias(const char* alias, GContact** entry = nullptr) const;
  // Index of the single contact whose e-mail address matches the address
  // part of address (ignoring case): the first one whose name also equals
  // the display name, else the first one; -1 when none matches or address
  // has no address part.
  int32_t FindByAddress(const char* address) const;

  // An entry's text as UTF-8. Texts are in the system code page; address
  // books written where that was windows-1252 keep such bytes, so while the
  // system code page is UTF-8, text that is not valid UTF-8 reads as
  // windows-1252.
  static GString TextAsUtf8(const char* text);

  // "" when alias may name an entry (other than the one at exceptIndex),
  // else why not.
  GString CheckAlias(const char* alias, int32_t exceptIndex = -1) const;
  // Adds the entry after CheckAlias; returns its index, or -1 with error set.
  int32_t Add(std::unique_ptr<GContact> entry, GString& error);
  // Gives the entry at index a new alias and renames it in every group that
  // lists it. Refused (nothing changed) when CheckAlias refuses, or when the
  // new alias would close a circle of groups.
  bool Rename(int32_t index, const char* alias, GString& error);
  // Deletes the entry; groups keep listing its alias, which then matches
  // nothing.
  bool Remove(int32_t index) { return entries_.DeleteAt(index); }

  // CSV: one line per entry, columns Name, E-mail, Street, City, Post code,
  // Province, Country, Phone, Fax, Mobile, Web page, Company, Notes, Alias,
  // Sender, Computer, Category, Save folder, Kind, separated by separator
  // (';' or ','). A value holding the separator, a quote or a line break is
  // written in double quotes with its quotes doubled.
  GString ToCsv(char separator) const;
  bool ExportCsv(const char* path, char separator, GString& error) const;
  // Adds the entries of CSV text; lines that cannot become an entry (no
  // alias, an alias in use, an unclosed quote, a member that would close a
  // circle) are skipped with a note "line N: reason" in problems. Group
  // members may name entries that come later in the text. Returns the number
  // of entries added.
  int32_t ImportCsv(const char* text, char separator, GStringVector& problems);
  // The same from a file; -1 with error set when it cannot be read.
  int32_t ImportCsvFile(const char* path, char separator, GStringVector& problems, GString& error);

 private:
  bool LoadFailed(const char* reason);
  bool ReadEntries(GFile& file, int32_t version);

  GContactVector entries_;
  GString lastError_;
};
