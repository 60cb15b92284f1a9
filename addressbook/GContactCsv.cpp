// CSV export and import of the address book.
#include <cstring>
#include <vector>

#include "addressbook/AddressBookText.h"
#include "addressbook/GContactList.h"
#include "foundation/GError.h"
#include "foundation/GReplacingFile.h"
#include "foundation/GStringBuffer.h"
#include "platform/File.h"

namespace {

// The columns in CSV order; the kind follows as the last column.
constexpr GContact::Field kColumns[] = {
    GContact::kName,     GContact::kEMail,   GContact::kStreet,  GContact::kCity,       GContact::kPostCode,
    GContact::kProvince, GContact::kCountry, GContact::kPhone,   GContact::kFax,        GContact::kMobile,
    GContact::kWebPage,  GContact::kCompany, GContact::kNotes,   GContact::kAlias,      GContact::kSender,
    GContact::kComputer, GContact::kCategory, GContact::kSaveFolder,
};
// 18 field columns plus the kind, so 19; e-mail is column 1, which ImportCsv reads as values[1].
constexpr int32_t kColumnCount = static_cast<int32_t>(sizeof kColumns / sizeof kColumns[0]) + 1;

void AppendValue(GStringBuffer& out, const char* value, char separator) {
  bool quote = false;
  // The scan stops at the first character that needs quoting; without one the value goes out
  // unchanged. Example: say "hi" is written as "say ""hi""".
  for (const char* p = value; *p != 0 && !quote; ++p) {
    quote = *p == separator || *p == '"' || *p == '\r' || *p == '\n';
  }
  if (!quote) {
    out.Append(value);
    return;
  }
  out.Append('"');
  for (const char* p = value; *p != 0; ++p) {
    if (*p == '"') out.Append('"');
    out.Append(*p);
  }
  out.Append('"');
}

// One record of CSV text, from p on. A quoted value runs to the quote that
// is not doubled and may span lines; text after the closing quote up to the
// separator is kept. Returns false at the end of the text; lines counts the
// line breaks passed.
bool ReadRecord(const char*& p, char separator, std::vector<GString>& values, bool& unclosed, int32_t& lines) {
  values.clear();
  unclosed = false;
  if (*p == 0) return false;
  GStringBuffer value;
  for (;;) {
    // A quote opens a quoted value only at the very start of a value; elsewhere it is ordinary
    // text.
    if (*p == '"') {
      ++p;
      for (;;) {
        if (*p == 0) {
          unclosed = true;
          break;
        }
        if (*p == '"' && p[1] == '"') {
          value.Append('"');
          p += 2;
        } else if (*p == '"') {
          ++p;
          break;
        } else {
          // Line breaks inside quotes are counted so the line reported for later records stays
          // right.
          if (*p == '\n') ++lines;
          value.Append(*p++);
        }
      }
    }
    while (*p != 0 && *p != separator && *p != '\r' && *p != '\n') value.Append(*p++);
    values.emplace_back(value.Buffer());
    value.Clear();
    if (*p == separator) {
      ++p;
      continue;
    }
    // CRLF, a lone LF or a lone CR ends the record, as does the end of the text, and each counts
    // one line. An unclosed quote arrives here with *p at 0, so this call returns true with
    // unclosed set and the next returns false.
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    ++lines;
    return true;
  }
}

}  // namespace

GString GContactList::ToCsv(char separator) const {
  GLockGuard hold(entries_);
  GStringBuffer out;
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    const GContact* entry = At(i);
    for (GContact::Field field : kColumns) {
      AppendValue(out, entry->Get(field), separator);
      out.Append(separator);
    }
    // No separator follows the kind, so each line has 18 separators and ends in CRLF; a group's
    // e-mail column carries its members joined by ",", which import splits back.
    out.Append(GString(entry->Kind()));
    out.Append("\r\n");
  }
  return out.Release();
}

bool GContactList::ExportCsv(const char* path, char separator, GString& error) const {
  error = "";
  GString text = ToCsv(separator);
  GReplacingFile writer(path);
  bool ok = writer.Begin() && (writer.File().WriteText(text) || writer.Failed()) && writer.Commit();
  if (!ok) error = GError::FromSystem(writer.Error()).Text();
  return ok;
}

int32_t GContactList::ImportCsv(const char* text, char separator, GStringVector& problems) {
  struct PendingGroup {
    int32_t line;
    GString alias;
    GString members;
  };
  std::vector<PendingGroup> groups;
  std::vector<GString> values;
  const char* p = text != nullptr ? text : "";
  int32_t lines = 0;
  int32_t added = 0;
  bool unclosed = false;
  GLockGuard hold(entries_);
  for (;;) {
    // Taken before ReadRecord, which moves lines past the record, so it names the record's first
    // line.
    int32_t line = lines + 1;
    if (!ReadRecord(p, separator, values, unclosed, lines)) break;
    // A blank line reads as one empty value and is skipped without a note.
    if (values.size() == 1 && values[0].IsEmpty()) continue;
    if (unclosed) {
      problems.Add(GString::Format("line {1}: {2}", line, AddressBookText("A quoted value is not closed.")));
      continue;
    }
    // Short rows are padded with empty values and longer ones cut, so every column index below is
    // valid.
    values.resize(static_cast<size_t>(kColumnCount));
    std::unique_ptr<GContact> entry(new (std::nothrow) GContact());
    if (!entry) break;
    // The e-mail column waits because its meaning depends on the kind in the last column; the
    // alias goes in through Set like any other field.
    for (int32_t c = 0; c + 1 < kColumnCount; ++c) {
      if (kColumns[c] != GContact::kEMail) entry->Set(kColumns[c], values[static_cast<size_t>(c)]);
    }
    GString kind = values[static_cast<size_t>(kColumnCount - 1)];
    // Only the text 2, blanks trimmed, makes a group; an empty or any other kind leaves a plain
    // contact.
    bool group = kind.Trim(true) == "2";
    // Members are added once every entry is in, so they may name later lines.
    GString email = values[1];
    if (group) {
      entry->SetKind(GContact::kKindGroup);
    } else {
      entry->Set(GContact::kEMail, email);
    }
    GString alias = entry->Alias();
    GString error;
    if (Add(std::move(entry), error) < 0) {
      problems.Add(GString::Format("line {1}: {2}", line, error));
      continue;
    }
    ++added;
    // Recorded only when the entry was added, with the raw member text and its line for later
    // notes.
    if (group) groups.push_back({line, alias, email});
  }

  for (const PendingGroup& pending : groups) {
    GContact* group = nullptr;
    if (FindByAlias(pending.alias, &group) < 0) continue;
    // A scratch group, used only to split the member text exactly as Set does for a group.
    GContact wanted("", GContact::kKindGroup);
    wanted.Set(GContact::kEMail, pending.members);
    for (int32_t m = 0; m < wanted.MemberCount(); ++m) {
      GString alias = wanted.MemberAlias(m);
      GContact* member = nullptr;
      GString error;
      if (FindByAlias(alias, &member) >= 0) {
        // AddMember refuses duplicates and cycles; its error becomes a note under the group's
        // line.
        group->AddMember(*this, *member, error);
      } else if (group->IsMember(alias)) {
        error = GString::Format(AddressBookText("#46395#Il gruppo {1} contiene già {2} come membro."),
                                group->Alias(), alias);
      } else {
        // A member that names no entry stays in the group, as in the file.
        group->AppendMember(alias);
      }
      if (!error.IsEmpty()) problems.Add(GString::Format("line {1}: {2}", pending.line, error));
    }
  }
  return added;
}

int32_t GContactList::ImportCsvFile(const char* path, char separator, GStringVector& problems, GString& error) {
  error = "";
  GFile file;
  if (!file.Open(path, 0)) {
    error = GError::FromSystem(platform::LastError()).Text();
    return -1;
  }
  GStringBuffer text;
  char block[4096];
  // The whole file is read into memory in 4096-byte blocks; a read of zero bytes marks the end.
  for (;;) {
    uint32_t received = 0;
    if (!file.Read(block, sizeof block, received)) {
      error = GError::FromSystem(platform::LastError()).Text();
      return -1;
    }
    if (received == 0) break;
    text.Append(block, static_cast<int32_t>(received));
  }
  return ImportCsv(text, separator, problems);
}
