/*
 * Tests reading and writing the binary newsgroup list. A fixture built from hex rows loads and
 * saves back byte for byte. Each truncation or damaged value makes the load fail with its own
 * reason, shown once as a message box, and the file is left as it was. A save that cannot finish
 * keeps the old file, and file names derived from provider names stay inside the configuration
 * folder. Each test gets its own temporary folder, and message boxes are routed into g_boxes
 * between SetUp and TearDown. The offsets kVersionAt to kNamesAt index into the joined rows, so
 * the rows and those constants must change together.
 */
#include "config/ConfigNewsgroupList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/MessageBox.h"

namespace {

// A newsgroup list as the layout table describes it.
const char* const kListV2[] = {
    "2C000000",  // Str length 44 (header)
    "436F7276617374656C2E4F7262656C2E436F6E66696775726174696F6E2E4E65777367726F75702E4C697374",  // "Corvastel.Orbel.Configuration.Newsgroup.List"
    "01000000",  // Str length 1 (version)
    "32",        // "2"
    "E8070000",  // Int32 2024 (downloaded: year)
    "03000000",  // Int32 3 (downloaded: month)
    "0F000000",  // Int32 15 (downloaded: day)
    "0A000000",  // Int32 10 (downloaded: hour)
    "1E000000",  // Int32 30 (downloaded: minute)
    "2D000000",  // Int32 45 (downloaded: second)
    "F4010000",  // Int32 500 (downloaded: milliseconds)
    "03000000",  // Int32 3 (names)
    "0D000000",  // Str length 13
    "636F6D702E6C616E672E632B2B",  // "comp.lang.c++"
    "10000000",  // Str length 16
    "69742E636F6D702E6F732E6C696E7578",  // "it.comp.os.linux"
    "08000000",  // Str length 8
    "616C742E74657374",  // "alt.test"
};
// Where the fixture's parts start: version, time, count, first name.
constexpr size_t kVersionAt = 48, kTimeAt = 53, kCountAt = 81, kNamesAt = 85;

// Converts each pair of hex digits into one byte. The loop needs both characters, so a trailing
// odd digit is ignored.
std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return bytes;
}

// Concatenates the decoded rows in order; for kListV2 the result is 134 bytes: 85 before the
// names, then 17, 20 and 12 for the three names.
template <size_t N>
std::string Join(const char* const (&rows)[N]) {
  std::string bytes;
  for (const char* row : rows) bytes += FromHex(row);
  return bytes;
}

// Little-endian four bytes through an unsigned cast, so 65536 gives 00 00 01 00 and -1 gives FF FF
// FF FF.
std::string Le32(int32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return b;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, before the next line
  // reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Texts of the message boxes shown since SetUp. It is global because the handler is a plain
// function pointer with no context argument.
std::vector<std::string> g_boxes;

// Records the text and answers Ok, so code that shows a box carries on without waiting for anyone.
platform::MessageBoxResult CaptureBox(const char* text, const char*, platform::MessageBoxIcon,
                                      platform::MessageBoxButtons) {
  g_boxes.emplace_back(text);
  return platform::MessageBoxResult::Ok;
}

class NewsgroupListFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "ngl.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    path_ = folder_ + "Orbel.News.ngl";
    g_boxes.clear();
    // The handler that was there before is kept, so TearDown can put it back for the other tests.
    previous_ = platform::SetMessageBoxHandler(&CaptureBox);
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous_);
    // The folder path is quoted for the shell, because mkdtemp's path could hold characters the
    // shell would split on.
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string folder_, path_;
  platform::MessageBoxHandler previous_ = nullptr;
};

TEST_F(NewsgroupListFile, GoldenFileReadsAndSavesBackByteForByte) {
  const std::string golden = Join(kListV2);
  WriteBytes(path_, golden);
  ConfigNewsgroupList list;
  ASSERT_TRUE(list.Load(path_.c_str()));
  // A good file shows no message box.
  EXPECT_TRUE(g_boxes.empty());
  const platform::SystemTime& t = list.downloadTime;
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds}),
            (std::vector<int>{2024, 3, 15, 10, 30, 45, 500}));
  ASSERT_EQ(list.names.Count(), 3);
  EXPECT_STREQ(list.names.At(0), "comp.lang.c++");
  EXPECT_STREQ(list.names.At(1), "it.comp.os.linux");
  EXPECT_STREQ(list.names.At(2), "alt.test");

  std::string copy = folder_ + "copy.ngl";
  // Saving to a different path must reproduce the loaded bytes exactly, including the download
  // time and the name order.
  ASSERT_TRUE(list.Save(copy.c_str()));
  EXPECT_EQ(ReadBytes(copy), golden);
}

// Cut after every byte, the load fails with the reason of the part that was
// cut, keeps the names before the cut and leaves the file as it was.
TEST_F(NewsgroupListFile, FileCutAtEveryByte) {
  const std::string golden = Join(kListV2);
  // Offsets just past each whole name: after a 4-byte length plus 13 bytes at 102, plus 4 and 16
  // more at 122, and the file's end at 134 after the last name.
  const size_t nameEnds[] = {kNamesAt + 17, kNamesAt + 17 + 20, golden.size()};
  for (size_t length = 0; length < golden.size(); ++length) {
    // Each failing length is named in the failure output.
    SCOPED_TRACE(length);
    const std::string cut = golden.substr(0, length);
    WriteBytes(path_, cut);
    g_boxes.clear();
    ConfigNewsgroupList list;
    EXPECT_FALSE(list.Load(path_.c_str()));
    int32_t whole = 0;
    // whole counts the names that lie entirely within the cut. For example, length 110 passes 102
    // but not 122, so one name was read.
    for (size_t end : nameEnds) whole += length >= end ? 1 : 0;
    // The reason is chosen by the part the cut falls in. For example, length 60 lies between
    // kTimeAt 53 and kCountAt 81, so it gives the download-date reason; a cut inside the names
    // reports how many of 3 were read.
    std::string reason = length < kVersionAt ? "#42225#intestazione assente"
                         : length < kTimeAt  ? "#42235#versione sconosciuta"
                         : length < kCountAt ? "#42240#data di scaricamento non disponibile"
                         : length < kNamesAt ? "#42245#numero di gruppi non disponibile"
                                             : "#42250#letti " + std::to_string(whole) + " gruppi anzichè 3";
    EXPECT_EQ(std::string(list.LastError()), reason);
    // Each failed load shows exactly one box.
    ASSERT_EQ(g_boxes.size(), 1u);
    // Shown translated: here the built-in Italian, without the keys.
    EXPECT_EQ(g_boxes[0], "Configurazione. Errore: " + reason.substr(reason.find('#', 1) + 1));
    EXPECT_EQ(list.names.Count(), whole);
    // A failed load never writes to the file.
    EXPECT_EQ(ReadBytes(path_), cut);
  }
}

TEST_F(NewsgroupListFile, DamagedValuesGiveTheirReason) {
  const std::string golden = Join(kListV2);
  const std::string head = golden.substr(0, kCountAt);
  const std::string names = golden.substr(kNamesAt);
  std::string header = golden;
  // Changes one character inside the header text, which starts at offset 4, while keeping its
  // length.
  header[10] = 'X';
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
    int32_t names;
  } cases[] = {
      {"other header", header, "#42230#intestazione sconosciuta.", 0},
      {"version 3", golden.substr(0, kVersionAt) + FromHex("0100000033") + golden.substr(kTimeAt),
       "#42235#versione sconosciuta", 0},
      {"version not a number", golden.substr(0, kVersionAt) + FromHex("0100000078") + golden.substr(kTimeAt),
       "#42235#versione sconosciuta", 0},
      {"month 65536", golden.substr(0, kTimeAt + 4) + Le32(65536) + golden.substr(kTimeAt + 8),
       "#42240#data di scaricamento non disponibile", 0},
      {"negative count", head + Le32(-1) + names, "#42245#numero di gruppi non disponibile", 0},
      {"huge count", head + Le32(0x7FFFFFFF) + names, "#42250#letti 3 gruppi anzichè 2147483647", 3},
      {"name of 65536 bytes", head + Le32(1) + Le32(65536) + std::string(65536, 'a'),
       "#42250#letti 0 gruppi anzichè 1", 0},
  };
  // Each case checks the reason text, the names kept before the failure and that the file is
  // untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.bytes);
    ConfigNewsgroupList list;
    EXPECT_FALSE(list.Load(path_.c_str()));
    EXPECT_STREQ(list.LastError(), c.reason);
    EXPECT_EQ(list.names.Count(), c.names);
    EXPECT_EQ(ReadBytes(path_), c.bytes);
  }

  // An older version number reads the same layout.
  WriteBytes(path_, golden.substr(0, kVersionAt) + FromHex("0100000031") + golden.substr(kTimeAt));
  ConfigNewsgroupList list;
  // Version "1" (bytes 01000000 31) is accepted with the same layout.
  EXPECT_TRUE(list.Load(path_.c_str()));
  EXPECT_EQ(list.names.Count(), 3);
}

TEST_F(NewsgroupListFile, AFailedSaveKeepsThePreviousList) {
  const std::string golden = Join(kListV2);
  WriteBytes(path_, golden);
  ConfigNewsgroupList list;
  ASSERT_TRUE(list.Load(path_.c_str()));
  // Two hundred more names make the saved file well over the 1024-byte limit set below.
  for (int i = 0; i < 200; ++i) list.names.Add(("group.number." + std::to_string(i)).c_str());

  // A full disk, as far as this process can tell.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowers only the soft limit, so setting it back to saved is allowed.
  small.rlim_cur = 1024;
  // SIGXFSZ is ignored, so going past the size limit makes the write fail with an error instead of
  // ending the process.
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool saved_ok = list.Save(path_.c_str());
  // The limit and the handler are restored right after Save, so later file writes in this process
  // are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_FALSE(list.LastError().IsEmpty());
  // The old list is still there byte for byte after the failed save.
  EXPECT_EQ(ReadBytes(path_), golden);
  // No temporary file is left next to the list.
  EXPECT_FALSE(platform::FileExists((path_ + ".tmp").c_str()));
}

// Names are "Orbel." plus the provider name plus ".ngl" or ".ifl". Slash, backslash and colon
// become spaces, so "../../etc/passwd" gives "Orbel... .. etc passwd.ngl", a plain name within the
// folder.
TEST_F(NewsgroupListFile, FileNamesStayInTheConfigurationFolder) {
  const struct {
    const char* provider;
    ConfigNewsgroupList::Kind kind;
    const char* name;
  } cases[] = {
      {"News", ConfigNewsgroupList::Kind::Newsgroups, "Orbel.News.ngl"},
      {"Mail Server", ConfigNewsgroupList::Kind::ImapFolders, "Orbel.Mail Server.ifl"},
      {"../../etc/passwd", ConfigNewsgroupList::Kind::Newsgroups, "Orbel... .. etc passwd.ngl"},
      {"a\\b:c", ConfigNewsgroupList::Kind::ImapFolders, "Orbel.a b c.ifl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(ConfigNewsgroupList::FilePath("/cfg/", c.provider, c.kind)),
              std::string("/cfg/") + c.name);
  }

  using Kind = ConfigNewsgroupList::Kind;
  std::string ngl = ConfigNewsgroupList::FilePath(folder_.c_str(), "Old", Kind::Newsgroups).Buffer();
  std::string ifl = ConfigNewsgroupList::FilePath(folder_.c_str(), "Old", Kind::ImapFolders).Buffer();
  WriteBytes(ngl, "n");
  WriteBytes(ifl, "i");
  // RenameFiles moves both the newsgroup list and the IMAP folder list of the provider to the new
  // name.
  EXPECT_TRUE(ConfigNewsgroupList::RenameFiles(folder_.c_str(), "Old", "New"));
  EXPECT_FALSE(platform::FileExists(ngl.c_str()));
  EXPECT_EQ(ReadBytes(ConfigNewsgroupList::FilePath(folder_.c_str(), "New", Kind::Newsgroups).Buffer()), "n");
  EXPECT_EQ(ReadBytes(ConfigNewsgroupList::FilePath(folder_.c_str(), "New", Kind::ImapFolders).Buffer()), "i");
  // A provider without lists has nothing to rename.
  EXPECT_TRUE(ConfigNewsgroupList::RenameFiles(folder_.c_str(), "None", "Other"));
}

}  // namespace
