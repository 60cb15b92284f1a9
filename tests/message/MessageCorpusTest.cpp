// Every message of tests/data/messages is walked part by part and compared
// with the decoded parts and the header summary stored beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MessageTestHelpers.h"

namespace fs = std::filesystem;
using msgtest::AnsiCodePageScope;
using msgtest::Part;
using msgtest::WalkMessage;

namespace {

// Reads the corpus from the "messages" folder under ORBEL_TEST_DATA when that variable is set and
// not empty. Otherwise it goes two folders up from this source file's compiled path, to tests/,
// and then into data/messages.
fs::path CorpusFolder() {
  const char* data = getenv("ORBEL_TEST_DATA");
  if (data != nullptr && *data != 0) return fs::path(data) / "messages";
  return fs::path(__FILE__).parent_path().parent_path() / "data" / "messages";
}

// Reads in binary mode so CRLF line ends reach the parser unchanged. A file that cannot be opened
// yields an empty string, so a missing summary.txt fails the comparison instead of crashing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Utf8(const GText& text) { return text.TextAsUtf8().Buffer(); }

// Builds the text that summary.txt must match exactly, one "name: value" line per field. To and Cc
// items are joined by " | ", and the cc line appears only when there is at least one Cc.
std::string Summary(GInternetMessage& m, const std::vector<Part>& parts) {
  std::string s;
  s += "subject: " + Utf8(m.subject) + "\n";
  s += "from: " + Utf8(m.from) + "\n";
  std::string to;
  for (int32_t i = 0; i < m.ToCount(); ++i) to += (i ? " | " : "") + Utf8(m.ToItem(i));
  s += "to: " + to + "\n";
  if (m.CcCount() > 0) {
    std::string cc;
    for (int32_t i = 0; i < m.CcCount(); ++i) cc += (i ? " | " : "") + Utf8(m.CcItem(i));
    s += "cc: " + cc + "\n";
  }
  const platform::SystemTime& d = m.DateValue();
  char date[64];
  // Zero-padded, so an unparsable date shows as "0000-00-00 00:00:00" and 5 Jan 2004 10:00 as
  // "2004-01-05 10:00:00".
  snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute, d.second);
  s += std::string("date: ") + date + "\n";
  s += std::string("message-id: ") + m.messageId.Buffer() + "\n";
  s += std::string("references: ") + m.references.Buffer() + "\n";
  s += std::string("newsgroups: ") + m.newsgroups.Buffer() + "\n";
  s += "priority: " + std::to_string(m.priority) + "\n";
  s += "multipart: " + std::to_string(m.isMultipart) + " alternative: " + std::to_string(m.isAlternative) + "\n";
  for (size_t k = 0; k < parts.size(); ++k) {
    const Part& p = parts[k];
    char line[512];
    // Class, encoding and disposition print as their numeric values, so renumbering those enums
    // changes every stored summary.
    snprintf(line, sizeof line, "part %zu: class=%d encoding=%d disposition=%d subtype=%s charset=%s file=%s\n", k,
             p.contentClass, p.encoding, p.disposition, p.subtype.c_str(), p.charset.c_str(), p.fileName.c_str());
    s += line;
  }
  return s;
}

// Only .eml files count, and sorting gives a fixed order whatever order the directory lists them
// in.
std::vector<fs::path> Messages() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(CorpusFolder())) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(MessageCorpus, EveryPartDecodesAsExpected) {
  // A UTF-8 code page and a UTC zone make the conversions and DateValue's local time the same on
  // every machine that compares against the stored files.
  AnsiCodePageScope utf8(65001);
  setenv("TZ", "UTC0", 1);
  tzset();
  std::vector<fs::path> files = Messages();
  // Fewer than six messages most likely means a wrong folder, so the test stops and prints the
  // folder it looked in.
  ASSERT_GE(files.size(), 6u) << CorpusFolder();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    fs::path expected = file;
    expected.replace_extension(".expected");
    std::string text = ReadFile(file);
    GInternetMessage message;
    std::vector<Part> parts = WalkMessage(message, text);
    EXPECT_EQ(Summary(message, parts), ReadFile(expected / "summary.txt"));
    for (size_t k = 0; k < parts.size(); ++k) {
      fs::path partFile = expected / ("part-" + std::to_string(k));
      // A part with no stored file is expected to have an empty body.
      std::string want = fs::exists(partFile) ? ReadFile(partFile) : std::string();
      EXPECT_TRUE(parts[k].body == want) << "part " << k << " differs (" << parts[k].body.size() << " bytes, expected "
                                         << want.size() << ")";
    }
    // A few bytes per device read give the same walk.
    for (size_t drip : {1, 5}) {
      GInternetMessage dripped;
      // The parts and byteCount must not depend on where reads split the text. Splitting inside a
      // boundary line or a CRLF must still give the same bodies, and every byte must be counted
      // once.
      std::vector<Part> again = WalkMessage(dripped, text, drip);
      ASSERT_EQ(again.size(), parts.size()) << "drip " << drip;
      for (size_t k = 0; k < parts.size(); ++k) EXPECT_TRUE(again[k].body == parts[k].body) << "drip " << drip;
      EXPECT_EQ(dripped.byteCount, static_cast<int32_t>(text.size())) << "drip " << drip;
    }
  }
  unsetenv("TZ");
  tzset();
}
