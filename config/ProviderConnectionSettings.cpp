/*
 * Reads and writes a provider's certificate-authority file path and three on/off switches in an
 * INI-style profile. Reading goes through the platform profile reader, one key at a time. Writing
 * instead loads the whole file as lines and edits only the provider's section with SetKey. It then
 * writes every line to a ".new" file that is renamed over the original, so all other lines keep
 * their text and order. A value equal to its default is removed rather than written as "0" or
 * empty. Write runs Check before touching the file, and Rename moves values between sections in
 * one rewrite.
 */
#include "config/ProviderConnectionSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Profile.h"

namespace {

// Lowercases ASCII letters only; other bytes, including non-ASCII ones, stay as they are, so
// section and key matching ignores case for A–Z alone.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces and tabs at the front, and spaces, tabs and CR at the end. The CR is there because
// getline keeps it on CRLF files, e.g. " [Provider.x]\r" becomes "[Provider.x]".
std::string Trim(const std::string& text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return text.substr(b, e - b);
}

// The section name of a "[name]" line, or false.
bool SectionOfLine(const std::string& line, std::string& name) {
  // "[ a ] tail" gives the name "a": text after the first ']' is ignored. "[" alone, and "[abc"
  // with no ']', are not section lines.
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  const size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// The key is the trimmed text before the first '='. A line without '=' is neither key nor section,
// so SetKey only counts it as section content when it is not blank.
bool KeyOfLine(const std::string& line, std::string& key) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  return true;
}

// Lines are stored without their '\n' but keep any CR, so a CRLF file is written back with CRLF on
// its old lines.
bool ReadLines(const char* path, std::vector<std::string>& lines, GString& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A profile that does not exist yet starts empty.
    if (errno == ENOENT) return true;
    error = GString("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // bad() rather than fail(), because the getline that hits end of file sets failbit, and that is
  // the normal way the loop ends.
  if (in.bad()) {
    error = GString("cannot read ") + path;
    return false;
  }
  return true;
}

// Every line, including ones SetKey added, is written with a bare "\n". The ".new" file is
// complete before the rename, and a failed step removes it, so the profile itself is either fully
// replaced or left untouched.
bool WriteLines(const char* path, const std::vector<std::string>& lines, GString& error) {
  const std::string temp = std::string(path) + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = GString("cannot write ") + temp.c_str() + ": " + std::strerror(errno);
      return false;
    }
    for (const std::string& line : lines) out << line << "\n";
    out.flush();
    if (!out) {
      error = GString("cannot write ") + temp.c_str();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path) != 0) {
    error = GString("cannot replace ") + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Sets (or, with value null, removes) key in section of lines.
void SetKey(std::vector<std::string>& lines, const std::string& section, const char* key, const char* value) {
  // Section and key match without regard to case. A replaced line takes the caller's spelling of
  // key and loses any spaces around '='.
  const std::string wantSection = Lower(section);
  const std::string wantKey = Lower(key);
  bool inSection = false;
  // sectionEnd ends up one past the last non-blank line of the matched section, or one past its
  // header. For "[P]","a=1","","[Q]", sectionEnd is 2, so a new key lands before the blank line,
  // not after it.
  size_t sectionEnd = std::string::npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (SectionOfLine(lines[i], name)) {
      // Only the first section with the wanted name is searched; a later section of the same name
      // is never changed.
      if (inSection) break;
      inSection = Lower(name) == wantSection;
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string k;
    // Only the first line with a matching key is replaced or removed; any later duplicate in the
    // section stays.
    if (KeyOfLine(lines[i], k) && Lower(k) == wantKey) {
      if (value == nullptr) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        lines[i] = std::string(key) + "=" + value;
      }
      return;
    }
    if (!Trim(lines[i]).empty()) sectionEnd = i + 1;
  }
  // Removing a key that is not there changes nothing, and a missing section is not created for it.
  if (value == nullptr) return;
  if (sectionEnd == std::string::npos) {
    // A blank line is added to separate the new section from non-blank text above it; an empty
    // file gets none.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(std::string(key) + "=" + value);
    return;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), std::string(key) + "=" + value);
}

}  // namespace

ProviderConnectionSettings ProviderConnectionSettings::Read(const char* profilePath, const char* providerName) {
  ProviderConnectionSettings s;
  const GString section = GString(kSectionPrefix) + providerName;
  char buffer[1024];
  // Missing file, section or key yields the default "" here and "0" in flag. The 1024-byte buffer
  // matches the 1023-byte cut of kMaxCaFile.
  platform::GetPrivateProfileString(section, kKeyCaFile, "", buffer, sizeof buffer, profilePath);
  s.caFile = buffer;
  // As the agents read them: the number 1 turns a switch on.
  auto flag = [&](const char* key) {
    platform::GetPrivateProfileString(section, key, "0", buffer, sizeof buffer, profilePath);
    const char* p = buffer;
    while (*p == ' ' || *p == '\t') ++p;
    // Leading blanks are skipped, then digits are read until a non-digit, or until v reaches 10.
    // "1", " 1x" and "01" give 1 (on); "0", "", "true" and "11" do not.
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9' && v < 10) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    return v == 1;
  };
  s.acceptUnverified = flag(kKeyAcceptUnverified);
  s.pop3StartTls = flag(kKeyPop3StartTls);
  s.imapStartTls = flag(kKeyImapStartTls);
  return s;
}

GString ProviderConnectionSettings::Check() const {
  // An empty result means storable. A CR or LF would split the value across two profile lines when
  // written.
  if (caFile.Find("\r") >= 0 || caFile.Find("\n") >= 0) return GString("the path holds a line end");
  if (caFile.Length() > kMaxCaFile) return GString("the path is longer than 1023 bytes");
  return GString();
}

bool ProviderConnectionSettings::Write(const char* profilePath, const char* providerName, GString& error) const {
  // When Check fails, the file is neither read nor written. If the section is absent and every
  // value is a default, no section is added.
  error = Check();
  if (!error.IsEmpty()) return false;
  std::vector<std::string> lines;
  if (!ReadLines(profilePath, lines, error)) return false;
  const std::string section = std::string(kSectionPrefix) + providerName;
  SetKey(lines, section, kKeyCaFile, caFile.IsEmpty() ? nullptr : caFile.Buffer());
  SetKey(lines, section, kKeyAcceptUnverified, acceptUnverified ? "1" : nullptr);
  SetKey(lines, section, kKeyPop3StartTls, pop3StartTls ? "1" : nullptr);
  SetKey(lines, section, kKeyImapStartTls, imapStartTls ? "1" : nullptr);
  return WriteLines(profilePath, lines, error);
}

bool ProviderConnectionSettings::Rename(const char* profilePath, const char* oldName, const char* newName,
                                        GString& error) {
  const ProviderConnectionSettings values = Read(profilePath, oldName);
  // When every old value is a default there is nothing to move, so the file is not rewritten and
  // the new section keeps whatever it held.
  if (values == ProviderConnectionSettings()) return true;
  std::vector<std::string> lines;
  if (!ReadLines(profilePath, lines, error)) return false;
  const std::string oldSection = std::string(kSectionPrefix) + oldName;
  SetKey(lines, oldSection, kKeyCaFile, nullptr);
  SetKey(lines, oldSection, kKeyAcceptUnverified, nullptr);
  SetKey(lines, oldSection, kKeyPop3StartTls, nullptr);
  SetKey(lines, oldSection, kKeyImapStartTls, nullptr);
  const std::string newSection = std::string(kSectionPrefix) + newName;
  // All four keys are set under the new section, so values it held before are replaced, and
  // defaults remove them.
  SetKey(lines, newSection, kKeyCaFile, values.caFile.IsEmpty() ? nullptr : values.caFile.Buffer());
  SetKey(lines, newSection, kKeyAcceptUnverified, values.acceptUnverified ? "1" : nullptr);
  SetKey(lines, newSection, kKeyPop3StartTls, values.pop3StartTls ? "1" : nullptr);
  SetKey(lines, newSection, kKeyImapStartTls, values.imapStartTls ? "1" : nullptr);
  return WriteLines(profilePath, lines, error);
}
