// The messages of tests/data/decoding (split characters in encoded words,
// charset aliases, encoded commas, a charset per part, headerless parts,
// enclosed messages, a digest, RFC 2231 parameters, a NUL in a binary part)
// decoded here and compared with what Python's email package made of them
// when the fixtures were written (make_decoding.py beside them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MessageTestHelpers.h"
#include "foundation/GFile.h"
#include "message/MessageText.h"

namespace fs = std::filesystem;
using msgtest::MemoryStream;
using msgtest::Part;
using msgtest::WalkMessage;

namespace {

fs::path CaseFolder() {
  const char* data = getenv("ORBEL_TEST_DATA");
  if (data != nullptr && *data != 0) return fs::path(data) / "decoding";
  return fs::path(__FILE__).parent_path().parent_path() / "data" / "decoding";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Text with "\n" line ends and no trailing line ends.
std::string Normalized(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Utf8(const GText& text) { return text.TextAsUtf8().Buffer(); }

// A display name as a reader sees it: without quotes, "" when there is none.
std::string DisplayName(const GText& item) {
  std::string name = GInternetMessage::ExtractDisplayName(item.Text()).Buffer();
  std::string address = GInternetMessage::ExtractAddress(item.Text()).Buffer();
  if (name == address) return "";
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string inner;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      inner.push_back(name[i]);
    }
    name = inner;
  }
  return Utf8(GText(item.Charset(), name.c_str()));
}

std::string ListLines(const char* label, int32_t count, const GText& (GInternetMessage::*item)(int32_t) const,
                      const GInternetMessage& m) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    const GText& one = (m.*item)(i);
    out += std::string(label) + ": " + Escaped(DisplayName(one)) + " | " +
           GInternetMessage::ExtractAddress(one.Text()).Buffer() + "\n";
  }
  return out;
}

// What the expectation file says, produced from Orbel's decoding. Binary
// leaves are compared with their files as they are met.
std::string Describe(const std::string& name, const std::string& eml, const std::string& expected) {
  GInternetMessage m;
  std::vector<Part> parts = WalkMessage(m, eml);
  std::string out;
  const bool lists = expected.find("\nfrom: ") != std::string::npos || expected.rfind("from: ", 0) == 0;
  if (!m.from.IsEmpty()) out += "from-text: " + Escaped(Utf8(m.from)) + "\n";
  if (lists) out += ListLines("from", m.FromCount(), &GInternetMessage::FromItem, m);
  if (!m.to.IsEmpty()) out += "to-text: " + Escaped(Utf8(m.to)) + "\n";
  if (lists && !m.to.IsEmpty()) out += ListLines("to", m.ToCount(), &GInternetMessage::ToItem, m);
  if (!m.cc.IsEmpty()) out += "cc-text: " + Escaped(Utf8(m.cc)) + "\n";
  if (lists) out += ListLines("cc", m.CcCount(), &GInternetMessage::CcItem, m);
  out += "subject: " + Escaped(Utf8(m.subject)) + "\n";
  int leaf = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    Part p = parts[k];
    const bool whole = k == 0 && !m.isMultipart;
    if (p.contentClass == 0 && !whole) continue;  // preamble, multipart, epilogue
    if (p.contentClass == 0) {
      p.contentClass = 1;  // a message without Content-Type is text/plain
      p.subtype = "plain";
    }
    const bool text = p.contentClass == 1 && !p.enclosed;
    char line[1024];
    snprintf(line, sizeof line, "leaf: class=%d subtype=%s charset=%s file=%s\n", p.contentClass,
             Lower(p.subtype).c_str(), text ? Lower(p.charset).c_str() : "-",
             p.fileName.empty() ? "-" : Escaped(p.fileName).c_str());
    out += line;
    if (text) {
      out += "text: " + Escaped(Normalized(Utf8(GText(p.charset.c_str(), p.body.c_str())))) + "\n";
    } else if (p.contentClass == 2) {
      const std::string file = name + ".leaf-" + std::to_string(leaf) + ".bin";
      out += "bytes: " + file + "\n";
      std::string body = p.body;
      // Line-wise encodings end every line, the last one too.
      if (p.encoding != kEncodingBase64 && body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) {
        body.resize(body.size() - 2);
      }
      EXPECT_EQ(body, ReadFile(CaseFolder() / file)) << file;
    }
    ++leaf;
  }
  MemoryStream in(eml);
  GInternetMessage shown;
  bool end = false;
  EXPECT_TRUE(shown.ParseHeader(in, end));
  GText text;
  ReadShownText(shown, in, end, text);
  std::string shownText = Utf8(text);
  // The fixtures end lines with "\n".
  out += "shown:\n" + (shownText.empty() ? shownText : Normalized(shownText) + "\n");
  return out;
}

}  // namespace

TEST(DecodingCases, EveryCaseDecodesAsPythonsEmailPackageDoes) {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(CaseFolder())) {
    if (entry.path().extension() == ".eml") cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_GE(cases.size(), 9u);
  for (const fs::path& eml : cases) {
    const std::string name = eml.stem().string();
    SCOPED_TRACE(name);
    const std::string expected = ReadFile(CaseFolder() / (name + ".expected"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Describe(name, ReadFile(eml), expected), expected);
  }
}

TEST(DecodingCases, ABinaryPartReadFromAFileKeepsItsNulBytes) {
  // The way `orbel show` reads a cached message: through GFile.
  GFile file;
  ASSERT_TRUE(file.Open((CaseFolder() / "nul-binary.eml").c_str(), 0));
  GInternetMessage m;
  bool end = false;
  ASSERT_TRUE(m.ParseHeader(file, end));
  std::string binary;
  while (!end) {
    ASSERT_TRUE(m.NextPart(file, end));
    if (m.ContentClass != GInternetMessage::kClassAttachment) continue;
    MemoryStream out;
    bool partEnd = false;
    ASSERT_TRUE(m.ReadBody(file, out, partEnd));
    binary = out.written;
    break;
  }
  EXPECT_EQ(binary, ReadFile(CaseFolder() / "nul-binary.leaf-1.bin") + "\r\n");
}
