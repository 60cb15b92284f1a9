#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigProfile.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

using configtest::Bytes;
using configtest::Exists;
using configtest::FromHex;
using configtest::Int32;
using configtest::MessageBoxCatcher;
using configtest::ReadFile;
using configtest::Str;
using configtest::TempFolder;
using configtest::WriteFile;

// The format-50 fixture with the n-th row (0-based) replaced.
std::string WithRow(size_t index, const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < std::size(kConfig50Rows); ++i) out += i == index ? bytes : FromHex(kConfig50Rows[i].hex);
  return out;
}

// The index of the first row of a phase.
size_t FirstRowOf(int phase) {
  for (size_t i = 0; i < std::size(kConfig50Rows); ++i) {
    if (kConfig50Rows[i].phase == phase) return i;
  }
  ADD_FAILURE() << "no row of phase " << phase;
  return 0;
}

std::string RowBytes(size_t index) { return FromHex(kConfig50Rows[index].hex); }

// Loads bytes as Orbel.cfg; checks the file is left as it was.
struct LoadResult {
  bool ok;
  int32_t phase;
  std::string message;
};
LoadResult LoadBytes(const TempFolder& folder, const std::string& bytes, ConfigProfile* into = nullptr) {
  const std::string path = folder / "Orbel.cfg";
  WriteFile(path, bytes);
  ConfigProfile local(folder.Path().c_str());
  ConfigProfile& profile = into != nullptr ? *into : local;
  MessageBoxCatcher boxes;
  const bool ok = profile.Load(path.c_str());
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(ok, boxes.Texts().empty());
  return {ok, profile.LoadPhase(), boxes.Last()};
}

TEST(ConfigBadInput, CutAtEveryByteFailsInThePhaseOfTheCutRow) {
  TempFolder folder;
  const std::string fixture = Bytes(kConfig50Rows);
  const std::vector<int> phaseOf = configtest::PhaseOfEachByte(kConfig50Rows);
  for (size_t cut = 0; cut < fixture.size(); ++cut) {
    const LoadResult r = LoadBytes(folder, fixture.substr(0, cut));
    ASSERT_FALSE(r.ok) << "cut at " << cut;
    ASSERT_EQ(r.phase, phaseOf[cut]) << "cut at " << cut;
    ASSERT_EQ(r.message, "Configurazione: fase " + std::to_string(r.phase) + ". Errore: Errore sconosciuto")
        << "cut at " << cut;
  }
  EXPECT_TRUE(LoadBytes(folder, fixture).ok);
}

TEST(ConfigBadInput, DamagedCountsAndLengthsFailInTheirPhase) {
  TempFolder folder;
  const struct {
    int phase;      // the row patched is the first of this phase
    size_t offset;  // where in the row the Int32 lies
    int32_t value;
  } cases[] = {
      {1, 0, 65536},         // header length
      {1, 0, -1},
      {5, 0, -1},            // tab count
      {5, 0, 0x7FFFFFFF},
      {6, 0, -7},            // provider count
      {6, 0, 1000000},
      {7, 0, 0x40000000},    // mailbox count
      {8, 0, -1},            // sender count
      {9, 0, 65536},         // default mail sender NameRef
      {33, 0, -1},           // filter count
      {33, 0, 0x7FFFFFFF},
      {37, 0, 65536},        // the text option
      {37, 0, 0x7FFFFFFF},
      {46, 0, 2},            // proxy block version
      {46, 9, -1},           // proxy item count
      {46, 9, 0x10000000},
  };
  for (const auto& c : cases) {
    const size_t row = FirstRowOf(c.phase);
    std::string bytes = RowBytes(row);
    bytes.replace(c.offset, 4, Int32(c.value));
    const LoadResult r = LoadBytes(folder, WithRow(row, bytes));
    EXPECT_FALSE(r.ok) << c.phase << " " << c.value;
    EXPECT_EQ(r.phase, c.phase) << c.value;
  }
}

// The index of the first row of rows whose bytes are hex.
template <size_t N>
size_t RowWithBytes(const ConfigFixtureRow (&rows)[N], const char* hex) {
  for (size_t i = 0; i < N; ++i) {
    if (FromHex(rows[i].hex) == FromHex(hex)) return i;
  }
  ADD_FAILURE() << "no row " << hex;
  return 0;
}

template <size_t N>
std::string Patched(const ConfigFixtureRow (&rows)[N], size_t index, size_t offset, int32_t value) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    std::string row = FromHex(rows[i].hex);
    if (i == index) row.replace(offset, 4, Int32(value));
    out += row;
  }
  return out;
}

// Counts and message numbers feed the program's arithmetic: a negative or
// absurd one (as a damaged file holds) fails the load in its record's phase,
// wherever it comes from. The markers -1 (unknown total, all messages, no
// derived counter) stay valid.
TEST(ConfigBadInput, CountsOutsideTheirRangeFailInTheirPhase) {
  TempFolder folder;
  // Format 50, mailbox "Inbox Anna": total and new; cache capacity, index and
  // hidden counts; the four counters. Provider "Acme": the NNTP connections.
  const size_t totals = RowWithBytes(kConfig50Rows, "0A000000 02000000");
  const size_t cache = RowWithBytes(kConfig50Rows,
                                    "00000000 00000000 5A000000 00000000 00000000 00000000 0A000000 01000000 "
                                    "08000000 01000000 00000000");
  const size_t counters = RowWithBytes(kConfig50Rows, "01000000 01000000 0A000000 01000000 08000000");
  const size_t nntp = RowWithBytes(kConfig50Rows,
                                   "01 0E000000 6E6577732E61636D652E74657374 33020000 00 00000000 00000000 "
                                   "01000000 04000000");
  const struct {
    size_t row;
    size_t offset;
    int32_t value;
    bool ok;
    int phase;
  } cases[] = {
      {totals, 0, static_cast<int32_t>(0xAE610000), false, 7},  // total - new overflowed here
      {totals, 0, -2, false, 7},
      {totals, 0, -1, true, 0},
      {totals, 0, 0x7FFFFFFF, false, 7},
      {totals, 4, -1, false, 7},
      {totals, 4, 0x7FFFFFFF, false, 7},
      {cache, 20, -2, false, 7},  // capacity
      {cache, 20, -1, true, 0},
      {cache, 20, 0x7FFFFFFF, true, 0},
      {cache, 24, -10, false, 7},  // index count
      {cache, 28, static_cast<int32_t>(0x80000000), false, 7},  // hidden count
      {counters, 4, -5, false, 7},  // first message
      {counters, 8, 0x7FFFFFFF, false, 7},  // last message: one more would overflow
      {counters, 12, -1, true, 0},
      {counters, 16, static_cast<int32_t>(0xAE610000), false, 7},  // last incoming
      {nntp, 36, -4, false, 6},
  };
  for (const auto& c : cases) {
    const LoadResult r = LoadBytes(folder, Patched(kConfig50Rows, c.row, c.offset, c.value));
    EXPECT_EQ(r.ok, c.ok) << c.row << "+" << c.offset << " " << c.value;
    if (!c.ok) {
      EXPECT_EQ(r.phase, c.phase) << c.row << "+" << c.offset << " " << c.value;
    }
  }

  // The issue's own record: total 0xAE610000 and new 778855796 together.
  {
    const LoadResult r = LoadBytes(folder, WithRow(totals, Int32(static_cast<int32_t>(0xAE610000)) + Int32(778855796)));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.phase, 7);
  }

  // Format 40: a filter's day count and a rule's match count.
  const size_t filter = RowWithBytes(kConfig40Rows, "04000000 5370616D 01000000 00000000 01000000 05000000 496E626F78");
  const size_t rule = filter + 1;
  for (const auto& [row, offset] : {std::pair{filter, size_t{12}}, std::pair{rule, size_t{62}}}) {
    const LoadResult r = LoadBytes(folder, Patched(kConfig40Rows, row, offset, -1));
    EXPECT_FALSE(r.ok) << row;
    EXPECT_EQ(r.phase, 33) << row;
  }
  EXPECT_TRUE(LoadBytes(folder, Bytes(kConfig40Rows)).ok);

  // Format 40 keeps a mailbox's counts in the application profile.
  const std::string ini = folder / "Orbel.ini";
  for (const char* values : {"NumTotalMessages=-3", "NumNewMessages=-1", "LastIncoming=3000000000",
                             "CacheIndexCount=-7", "FirstMessage=2147483647"}) {
    WriteFile(ini, std::string("[Mailbox.Inbox]\n") + values + "\n");
    ConfigProfile profile(folder.Path().c_str());
    profile.SetApplicationProfile(ini.c_str());
    const LoadResult r = LoadBytes(folder, Bytes(kConfig40Rows), &profile);
    EXPECT_FALSE(r.ok) << values;
    EXPECT_EQ(r.phase, 7) << values;
  }
  WriteFile(ini, "[Provider.Acme]\nNntpMaxConnections=-1\n");
  ConfigProfile profile(folder.Path().c_str());
  profile.SetApplicationProfile(ini.c_str());
  const LoadResult r = LoadBytes(folder, Bytes(kConfig40Rows), &profile);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.phase, 6);
}

TEST(ConfigBadInput, VersionsAndHeadersOutsideTheFormatAreRefused) {
  TempFolder folder;
  const struct {
    size_t row;
    std::string bytes;
    int phase;
  } cases[] = {
      {1, Str("51"), 3},
      {1, Str("1000"), 3},
      {0, Str("Corvastel.Orbel.Configurazione"), 2},
  };
  for (const auto& c : cases) {
    const LoadResult r = LoadBytes(folder, WithRow(c.row, c.bytes));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.phase, c.phase);
    EXPECT_EQ(r.message, "Configurazione: fase " + std::to_string(c.phase) + ". Errore: Errore sconosciuto");
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      EXPECT_EQ(entry.path().filename(), "Orbel.cfg");  // no copy, no backup
    }
  }
}

TEST(ConfigBadInput, DanglingReferencesAndStrayTabsTakeTheirDefaults) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  std::string bytes = Bytes(kConfig50Rows);
  // Default mail sender and the drafts folder name records that do not exist.
  const size_t senderRef = FirstRowOf(9);
  const size_t draftsRef = FirstRowOf(41);
  std::string patched;
  for (size_t i = 0; i < std::size(kConfig50Rows); ++i) {
    if (i == senderRef) patched += Str("Nobody");
    else if (i == draftsRef) patched += Str("Gone");
    else if (i == FirstRowOf(5) + 2) patched += Str("News") + Int32(7) + Int32(5);  // position out of range
    else patched += FromHex(kConfig50Rows[i].hex);
  }
  ASSERT_TRUE(LoadBytes(folder, patched, &profile).ok);
  EXPECT_EQ(profile.defaultMailSender, nullptr);
  EXPECT_EQ(profile.draftsFolder, nullptr);
  ASSERT_EQ(profile.tabs.Count(), 1);
  // Mailboxes of the dropped tab fall back to the first tab.
  EXPECT_EQ(profile.FindMailbox("comp.lang.c++")->tab, profile.tabs[0]);

  // Two tabs claiming one position: the first stays.
  const std::string twoAtZero = Int32(2) + Str("A") + Int32(0) + Int32(0) + Str("B") + Int32(0) + Int32(0);
  std::string dup;
  for (size_t i = 0; i < std::size(kConfig50Rows); ++i) {
    if (i == FirstRowOf(5)) dup += twoAtZero;
    else if (kConfig50Rows[i].phase != 5) dup += FromHex(kConfig50Rows[i].hex);
  }
  ConfigProfile second(folder.Path().c_str());
  ASSERT_TRUE(LoadBytes(folder, dup, &second).ok);
  ASSERT_EQ(second.tabs.Count(), 1);
  EXPECT_STREQ(second.tabs[0]->name, "A");
  EXPECT_EQ(second.FindMailbox("Inbox Anna")->tab, second.tabs[0]);
}

TEST(ConfigBadInput, DamagedPasswordIsKeptAsRead) {
  TempFolder folder;
  // The start-up password: a Str of two encrypted words, the last digit changed.
  const size_t row = FirstRowOf(30) + 1;
  std::string bytes = RowBytes(row);
  ASSERT_EQ(bytes.size(), 4u + 32u);
  bytes[bytes.size() - 1] = bytes[bytes.size() - 1] == '1' ? '2' : '1';
  ConfigProfile profile(folder.Path().c_str());
  ASSERT_TRUE(LoadBytes(folder, WithRow(row, bytes), &profile).ok);
  EXPECT_EQ(std::string(profile.options.startPassword.Buffer()), bytes.substr(4));
}

TEST(ConfigBadInput, RulesNestedTooDeeplyFailInTheFilterPhase) {
  TempFolder folder;
  auto ruleHead = [] {
    return Int32(2) + Int32(3) + Str("x") + Int32(1) + Str("") + Str("") + std::string(28, '\0') + Int32(0);
  };
  auto filters = [&](int depth) {
    std::string rules;
    for (int i = 0; i < depth; ++i) rules += ruleHead() + Int32(1);
    rules.replace(rules.size() - 4, 4, Int32(0));  // the innermost has no sub-rules
    return Int32(1) + Str("Deep") + Int32(1) + Int32(0) + Int32(0) + Int32(1) + rules + Int32(0);
  };
  const size_t row = FirstRowOf(33);
  ConfigProfile ok(folder.Path().c_str());
  ASSERT_TRUE(LoadBytes(folder, WithRow(row, filters(ConfigFilter::kMaxRuleDepth)), &ok).ok);
  EXPECT_EQ(ok.filters.Count(), 1);
  const LoadResult deep = LoadBytes(folder, WithRow(row, filters(ConfigFilter::kMaxRuleDepth + 1)));
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.phase, 33);
}

TEST(ConfigBadInput, ProxySelectionOutsideTheListSelectsNothing) {
  TempFolder folder;
  const size_t row = FirstRowOf(46) + 3;  // selected index and the three option bytes
  ConfigProfile profile(folder.Path().c_str());
  ASSERT_TRUE(LoadBytes(folder, WithRow(row, Int32(5) + std::string(3, '\0')), &profile).ok);
  EXPECT_EQ(profile.ProxySettings().current, nullptr);
  EXPECT_EQ(profile.ProxySettings().items.Count(), 2);
}

TEST(ConfigBadInput, AFileThatCannotBeOpenedIsAnErrorNotDefaults) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "Orbel.cfg");
  ConfigProfile profile(folder.Path().c_str());
  MessageBoxCatcher boxes;
  EXPECT_FALSE(profile.Load((folder / "Orbel.cfg").c_str()));
  EXPECT_EQ(profile.LoadPhase(), 1);
  EXPECT_EQ(boxes.Last(), "Configurazione: fase 1. Errore: " + std::string(std::strerror(EISDIR)));
}

// Runs a save in a child process set up by prepare (a lower file-size limit,
// another user); returns the child's exit status: 0 when Save failed.
int SaveInChild(const std::string& folder, void (*prepare)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    prepare();
    ConfigProfile profile(folder.c_str());
    profile.senders.Add(new ConfigSignature("Someone"));
    profile.senders[0]->signature = std::string(4096, 's').c_str();
    GString error;
    const bool ok = profile.Save((folder + "Orbel.cfg").c_str(), error);
    ::_exit(ok ? 1 : (error.IsEmpty() ? 2 : 0));
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ConfigBadInput, FailedSavesLeaveThePreviousFileAndNoBackup) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  const std::string previous = Bytes(kConfig50Rows);

  // A full disk: writes beyond 1000 bytes fail.
  WriteFile(path, previous);
  EXPECT_EQ(SaveInChild(folder.Path(), [] {
              ::signal(SIGXFSZ, SIG_IGN);
              struct rlimit limit = {1000, 1000};
              ::setrlimit(RLIMIT_FSIZE, &limit);
            }),
            0);
  EXPECT_EQ(ReadFile(path), previous);
  EXPECT_FALSE(Exists(path + ".backup"));

  // A read-only file (the owner of the folder may replace it, but must not).
  ::chmod(folder.Path().c_str(), 0777);
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(SaveInChild(folder.Path(), [] {
              if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
            }),
            0);
  EXPECT_EQ(ReadFile(path), previous);
  EXPECT_FALSE(Exists(path + ".backup"));

  // A folder that does not exist.
  ConfigProfile profile(folder.Path().c_str());
  GString error;
  EXPECT_FALSE(profile.Save((folder / "missing/Orbel.cfg").c_str(), error));
  EXPECT_STREQ(error, std::strerror(ENOENT));
}

}  // namespace

TEST(ConfigBadInput, ADamagedFilterRecordRefusesTheWholeFilterList) {
  TempFolder folder;
  auto filter = [](const std::string& name, const std::string& mailboxCount) {
    const std::string rule = Int32(2) + Int32(3) + Str("x") + Int32(1) + Str("") + Str("") + std::string(28, '\0') +
                             Int32(0) + Int32(0);
    return Str(name) + Int32(1) + Int32(0) + mailboxCount + Str("Inbox") + Int32(1) + rule + Int32(0);
  };
  const size_t row = FirstRowOf(33);
  ConfigProfile good(folder.Path().c_str());
  ASSERT_TRUE(LoadBytes(folder, WithRow(row, Int32(2) + filter("A", Int32(1)) + filter("B", Int32(1))), &good).ok);
  EXPECT_EQ(good.filters.Count(), 2);
  // The second record is garbled: a mailbox count or a rule count that cannot be.
  const std::string damaged[] = {
      Int32(2) + filter("A", Int32(1)) + filter("B", Int32(0x7FFFFFF0)),
      Int32(2) + filter("A", Int32(1)) + Str("B") + Int32(1) + Int32(0) + Int32(1) + Str("Inbox") + Int32(-1),
  };
  for (const std::string& bytes : damaged) {
    ConfigProfile profile(folder.Path().c_str());
    const LoadResult r = LoadBytes(folder, WithRow(row, bytes), &profile);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.phase, 33);
    EXPECT_EQ(r.message, "Configurazione: fase 33. Errore: Errore sconosciuto");
    EXPECT_EQ(profile.filters.Count(), 0);
  }
}
