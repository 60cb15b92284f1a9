/*
 * Checks GFile against real files in a fresh temporary directory per test. The covered areas are
 * open modes 0 to 6 and how they share a file, line reading with exact positions, read-ahead
 * against Tell and Seek, writes after reads, error boxes, and the static path and name helpers.
 * SetUp creates the directory and TearDown deletes it with everything in it. MakeFile writes a
 * file's bytes and Content reads them back, so expectations compare whole files. Tests that
 * replace the message box handler put the previous one back before they finish.
 */
#include "foundation/GFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "tests/foundation/ScriptedStreamHelpers.h"

namespace {

class GFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty, otherwise /tmp; mkdtemp replaces the
    // trailing XXXXXX in place, so afterwards pattern holds the created directory's path.
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orbel-gfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all also deletes subdirectories, such as the one made by MoveFileReplacesOnlyWhenAsked.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string MakeFile(const std::string& name, const std::string& content) const {
    std::string path = PathOf(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned; binary mode keeps the bytes exactly.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string dir_;
};

}  // namespace

TEST_F(GFileTest, OpenModesKeepTheirMeaning) {
  // One row per mode. For example, mode 3 opens both existing and missing files, only writes and
  // truncates, while mode 4 opens only a file that does not exist yet.
  struct Row {
    int mode;
    bool opensExisting, opensMissing, canRead, canWrite, truncates;
  };
  const Row rows[] = {
      {0, true, false, true, false, false},  {1, true, false, true, true, false},
      {2, true, true, true, true, false},    {3, true, true, false, true, true},
      {4, false, true, false, true, false},  {5, true, false, false, true, true},
      {6, true, false, true, false, false},
  };
  // DoWrite's message box is expected on the read-only modes; keep it quiet.
  platform::MessageBoxHandler previous = platform::SetMessageBoxHandler(
      [](const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
        return platform::MessageBoxResult::Ok;
      });
  // Each row rebuilds "existing" with 5 bytes and deletes "missing", so what one mode wrote,
  // created or truncated never leaks into the next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::string existing = MakeFile("existing", "hello");
    std::string missing = PathOf("missing");
    GFile::Delete(missing.c_str());

    GFile file;
    // Exists afterwards shows that a refused open left no file behind and that an accepted one
    // created it.
    EXPECT_EQ(file.Open(missing.c_str(), row.mode), row.opensMissing);
    EXPECT_EQ(GFile::Exists(missing.c_str()), row.opensMissing);
    ASSERT_EQ(file.Open(existing.c_str(), row.mode), row.opensExisting);
    // Only mode 4 refuses the existing file, and it has nothing more to check.
    if (!row.opensExisting) continue;
    EXPECT_EQ(file.Size(), row.truncates ? 0 : 5);
    char bytes[8];
    uint32_t got = 0;
    // A mode counts as readable only if the read succeeds and returns the whole remaining content:
    // 5 bytes, or 0 after truncation.
    EXPECT_EQ(file.Read(bytes, sizeof bytes, got) && got == (row.truncates ? 0u : 5u), row.canRead);
    // On the read-only modes this fails inside DoWrite, which raises the message box silenced
    // above.
    EXPECT_EQ(file.WriteText("!"), row.canWrite);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
  }
  platform::SetMessageBoxHandler(previous);

  GFile file;
  // Mode numbers outside 0 to 6 are refused.
  EXPECT_FALSE(file.Open(PathOf("existing").c_str(), 7));
  EXPECT_FALSE(file.Open(PathOf("existing").c_str(), -1));
}

TEST_F(GFileTest, ExclusiveModesShutOutOtherOpens) {
  std::string path = MakeFile("shared", "data");
  GFile first, second;
  // While mode 1 holds the file, Create and mode 0 are refused, but mode 6 still opens it.
  ASSERT_TRUE(first.Open(path.c_str(), 1));
  EXPECT_FALSE(second.Create(path.c_str()));
  EXPECT_FALSE(second.Open(path.c_str(), 0));
  EXPECT_TRUE(second.Open(path.c_str(), 6));  // shares with everyone
  second.Close();
  EXPECT_EQ(Content(path), "data");  // the refused Create truncated nothing

  first.Close();
  // Two mode 0 opens share the file, yet they keep mode 2 out until both are closed.
  ASSERT_TRUE(first.Open(path.c_str(), 0));
  EXPECT_TRUE(second.Open(path.c_str(), 0));
  GFile third;
  EXPECT_FALSE(third.Open(path.c_str(), 2));
  {
    GFile scoped;
    second.Close();
    first.Close();
    ASSERT_TRUE(scoped.Open(path.c_str(), 2));
  }
  EXPECT_TRUE(third.Open(path.c_str(), 2));  // the destructor closed it
}

// The line table through a real file: the same lines, and after each line
// Tell() stands at the start of the next one.
TEST_F(GFileTest, ReadLineGivesTheTableLinesAndExactPositions) {
  std::vector<LineCase> cases = LineCases();
  // A CR just before, at and after the first 4096-byte read, followed by an
  // LF or by another byte.
  for (size_t at = 4093; at <= 4098; ++at) {
    // For at = 4095 the CR is the last byte of the first 4096-byte read, and what follows comes
    // from the next read. An LF there joins it as one CR LF, while "b" makes the CR a line end on
    // its own, so "btail" becomes the next line.
    for (const char* next : {"\n", "b"}) {
      std::string head(at, 'a');
      std::string input = head + "\r" + next + "tail\n";
      cases.push_back({input, {head, std::string(*next == 'b' ? "btail" : "tail")}});
    }
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    std::string path = MakeFile("lines", cases[c].input);
    GFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0));
    GString line;
    bool end = false;
    uint32_t consumed = 0;
    int64_t position = 0;
    std::vector<std::string> lines;
    // The size bound stops the loop if end is never reported: at most one line more than expected
    // is collected.
    while (file.ReadLine(line, end, consumed) && !end && lines.size() <= cases[c].lines.size()) {
      lines.emplace_back(line.Buffer());
      // consumed includes the terminator, so the running sum is the file offset of the next line,
      // which Tell must report despite the bytes held ahead.
      position += consumed;
      EXPECT_EQ(file.Tell(), position);
    }
    EXPECT_TRUE(end);
    EXPECT_EQ(lines, cases[c].lines);
    EXPECT_EQ(position, static_cast<int64_t>(cases[c].input.size()));
  }
}

TEST_F(GFileTest, TellCountsTheReadAheadAndSeekDiscardsIt) {
  std::string content;
  // Letters repeat every 26 bytes, so the byte at any offset is known from the content string.
  for (int i = 0; i < 10000; ++i) content += static_cast<char>('a' + i % 26);
  std::string path = MakeFile("positions", content);
  GFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 0));
  char bytes[16];
  uint32_t got = 0;
  ASSERT_TRUE(file.Peek(bytes, 10, got));
  EXPECT_EQ(file.Tell(), 0);
  ASSERT_TRUE(file.Read(bytes, 5, got));
  EXPECT_EQ(file.Tell(), 5);

  // The move counts from the logical position 5 after the read, not from where the device stands
  // after the peek, giving 3.
  ASSERT_TRUE(file.Seek(-2, platform::SeekOrigin::Current));  // from the logical position
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(file.ReadAheadCount(), 0);
  ASSERT_TRUE(file.Read(bytes, 1, got));
  EXPECT_EQ(bytes[0], content[3]);

  ASSERT_TRUE(file.Peek(bytes, 16, got));
  // Bytes peeked at offset 4 are still held here, so the absolute Seek must drop them or ReadExact
  // would return them.
  ASSERT_TRUE(file.Seek(9000));
  ASSERT_TRUE(file.ReadExact(bytes, 2));
  EXPECT_EQ(std::string(bytes, 2), content.substr(9000, 2));
  // End minus 1 is offset 9999, so a 16-byte read returns just that one byte.
  ASSERT_TRUE(file.Seek(-1, platform::SeekOrigin::End));
  ASSERT_TRUE(file.Read(bytes, 16, got));
  EXPECT_EQ(std::string(bytes, got), content.substr(9999));
  EXPECT_EQ(file.Size(), 10000);
}

TEST_F(GFileTest, WriteAfterReadLineLandsAtTheLogicalPosition) {
  std::string path = MakeFile("records", "line1\nline2\nline3\n");
  GFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 1));
  GString line;
  bool end = false;
  // The first line takes 6 bytes, so the write overwrites offsets 6 to 10 ("line2") and Tell
  // becomes 11. The next ReadLine then starts at the remaining LF and returns an empty line.
  ASSERT_TRUE(file.ReadLine(line, end));
  ASSERT_TRUE(file.WriteText("LINE2"));
  EXPECT_EQ(file.Tell(), 11);
  ASSERT_TRUE(file.ReadLine(line, end));
  EXPECT_STREQ(line, "");
  ASSERT_TRUE(file.ReadLine(line, end));
  EXPECT_STREQ(line, "line3");
  file.Close();
  EXPECT_EQ(Content(path), "line1\nLINE2\nline3\n");
}

TEST_F(GFileTest, SeekBeyondTheEndOfAReadOnlyFileIsRefused) {
  std::string path = MakeFile("short", "0123456789");
  GFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 0));
  char bytes[4];
  uint32_t got = 0;
  ASSERT_TRUE(file.Read(bytes, 2, got));
  ASSERT_TRUE(file.Peek(bytes, 1, got));
  // Offset 11 lies past the 10-byte end, End plus 1 likewise, and Current minus 3 from 2 would be
  // negative.
  EXPECT_FALSE(file.Seek(11));
  EXPECT_FALSE(file.Seek(1, platform::SeekOrigin::End));
  EXPECT_FALSE(file.Seek(-3, platform::SeekOrigin::Current));
  EXPECT_EQ(file.Tell(), 2);  // nothing moved, nothing lost
  ASSERT_TRUE(file.Read(bytes, 1, got));
  // The byte held by the earlier Peek survived the refused seeks.
  EXPECT_EQ(bytes[0], '2');
  ASSERT_TRUE(file.Seek(10));  // the end itself is fine: reads give nothing
  ASSERT_TRUE(file.Read(bytes, 4, got));
  EXPECT_EQ(got, 0u);

  // A writable file may be positioned past its end: reads find the end, a
  // write fills the gap.
  GFile writable;
  // Mode 2 creates the missing file, empty, and still allows a seek to offset 4.
  ASSERT_TRUE(writable.Open(PathOf("sparse").c_str(), 2));
  ASSERT_TRUE(writable.Seek(4));
  ASSERT_TRUE(writable.Read(bytes, 4, got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(writable.WriteText("x"));
  writable.Close();
  EXPECT_EQ(Content(PathOf("sparse")), std::string("\0\0\0\0x", 5));
}

TEST_F(GFileTest, FailedWriteShowsTheErrorNumber) {
  // Static, so the captureless lambda below can record into it.
  static std::vector<std::string> boxes;
  boxes.clear();
  platform::MessageBoxHandler previous = platform::SetMessageBoxHandler(
      [](const char* text, const char* caption, platform::MessageBoxIcon icon, platform::MessageBoxButtons) {
        boxes.push_back(std::string(caption) + "|" + text + "|" +
                        (icon == platform::MessageBoxIcon::Error ? "error" : "other"));
        return platform::MessageBoxResult::Ok;
      });
  std::string path = MakeFile("readonly", "keep");
  GFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 0));
  uint32_t written = 0;
  // Mode 0 opened the file read-only, so the write fails and raises exactly one error box.
  EXPECT_FALSE(file.Write("x", 1, written));
  platform::SetMessageBoxHandler(previous);
  EXPECT_EQ(boxes, std::vector<std::string>{"Zez|GFile::DoWrite - Error n. 9|error"});  // EBADF
  EXPECT_EQ(Content(path), "keep");
}

TEST(GFilePaths, PartsOfAPath) {
  struct Row {
    const char* path;
    const char* fileName;
    const char* extension;
    const char* withoutExtension;
  };
  // Only the last dot of the file-name part counts: "dir.d/file" has no extension,
  // "archive.tar.gz" gives ".gz", and a trailing slash leaves no file name.
  const Row rows[] = {
      {"/home/u/mail/inbox.mbx", "inbox.mbx", ".mbx", "/home/u/mail/inbox"},
      {"dir.d/file", "file", "", "dir.d/file"},
      {"archive.tar.gz", "archive.tar.gz", ".gz", "archive.tar"},
      {"folder/", "", "", "folder/"},
      {"plain", "plain", "", "plain"},
      {"", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_STREQ(GFile::FileName(row.path), row.fileName);
    EXPECT_STREQ(GFile::Extension(row.path), row.extension);
    EXPECT_STREQ(GFile::PathWithoutExtension(row.path), row.withoutExtension);
  }
}

TEST(GFilePaths, SanitizeAndValidateFileNames) {
  struct Row {
    const char* name;
    const char* sanitized;
    bool valid;
  };
  // Each listed separator or wildcard becomes a space. Validity is judged on the name as given, so
  // "../escape" stays invalid even though its sanitized form has no slash.
  const Row rows[] = {
      {"Inbox", "Inbox", true},
      {"a\\b/c:d*e?f\"g<h>i|j", "a b c d e f g h i j", false},
      {"../escape", ".. escape", false},
      {"..", "..", false},
      {".", ".", false},
      {"", "", false},
      {"report v2.pdf", "report v2.pdf", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(GFile::SanitizeFileName(row.name), row.sanitized);
    EXPECT_EQ(GFile::IsValidFileName(row.name), row.valid);
  }
}

TEST_F(GFileTest, UniqueFileNameSkipsTakenNames) {
  std::string path = PathOf("a.txt");
  // A free name comes back unchanged. For a taken one, " (n)" goes before the extension, counting
  // from 2 and skipping names that exist: with "a.txt" and "a (2).txt" present, the result is "a
  // (3).txt".
  EXPECT_STREQ(GFile::UniqueFileName(path.c_str()), path.c_str());
  MakeFile("a.txt", "1");
  MakeFile("a (2).txt", "2");
  EXPECT_STREQ(GFile::UniqueFileName(path.c_str()), PathOf("a (3).txt").c_str());
  MakeFile("noext", "");
  EXPECT_STREQ(GFile::UniqueFileName(PathOf("noext").c_str()), PathOf("noext (2)").c_str());
}

TEST_F(GFileTest, MoveFileReplacesOnlyWhenAsked) {
  std::string from = MakeFile("from", "new");
  std::string to = MakeFile("to", "old");
  // Without permission to replace, an existing target makes the move fail and leaves both files
  // untouched.
  EXPECT_FALSE(GFile::MoveFile(from.c_str(), to.c_str(), false));
  EXPECT_EQ(Content(to), "old");
  EXPECT_TRUE(GFile::Exists(from.c_str()));
  EXPECT_TRUE(GFile::MoveFile(from.c_str(), to.c_str(), true));
  EXPECT_EQ(Content(to), "new");
  EXPECT_FALSE(GFile::Exists(from.c_str()));

  std::string sub = PathOf("sub");
  EXPECT_TRUE(GFile::CreateDirectory(sub.c_str()));
  EXPECT_TRUE(GFile::CreateDirectory(sub.c_str()));  // already there
  // A move into another directory, with the target name free.
  EXPECT_TRUE(GFile::MoveFile(to.c_str(), (sub + "/moved").c_str(), false));
  EXPECT_EQ(Content(sub + "/moved"), "new");
  EXPECT_TRUE(GFile::Delete((sub + "/moved").c_str()));
  EXPECT_FALSE(GFile::Exists((sub + "/moved").c_str()));
}
