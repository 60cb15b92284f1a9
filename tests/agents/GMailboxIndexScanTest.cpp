// The forms of the index line scan (byte-wise, narrow, AVX2, AVX-512) give
// the same answer for every line: where it ends (CR, LF or NUL), its TABs
// before the end (or -1 past the capacity) and whether a backslash precedes
// the end.

#include "agents/GMailboxIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "IndexTestHelpers.h"

namespace {

constexpr int kBytes = 0;
constexpr int kForms = 4;
const char* const kFormNames[kForms] = {"bytes", "narrow", "avx2", "avx512"};
// Room past the capacity every form may use, and a guard after it.
constexpr int32_t kSlack = 64;
constexpr int32_t kGuard = 16;
constexpr int32_t kSentinel = 0x5a5a5a5a;

struct Answer {
  int64_t end = 0;
  int32_t count = 0;
  bool escapes = false;
  std::vector<int32_t> tabs;
};

// Lines placed to end exactly at a page that may not be read: a step that
// reads a byte past the n held faults.
class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<char*>(m);
    if (mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, 3 * page_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool Ok() const { return base_ != nullptr; }
  size_t Room() const { return 2 * page_; }
  // The line's bytes, ending where the unreadable page begins.
  const char* Place(const std::string& line) {
    char* at = base_ + 2 * page_ - line.size();
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    return at;
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

bool Scan(int form, const char* p, size_t n, int32_t capacity, Answer& a) {
  std::vector<int32_t> tabs(static_cast<size_t>(capacity + kSlack + kGuard), kSentinel);
  if (!GMailboxIndex::ScanLineForm(form, p, n, tabs.data(), capacity, a.end, a.count, a.escapes)) return false;
  for (int32_t i = capacity + kSlack; i < capacity + kSlack + kGuard; ++i) {
    EXPECT_EQ(tabs[static_cast<size_t>(i)], kSentinel) << kFormNames[form] << ": stored past the slack";
  }
  if (a.count > 0) a.tabs.assign(tabs.begin(), tabs.begin() + a.count);
  return true;
}

// Compares every form this CPU runs with the byte-wise one; false on the
// first difference (reported).
bool SameEverywhere(GuardedBuffer& buffer, const std::string& line, int32_t capacity, const std::string& what) {
  const char* p = buffer.Place(line);
  Answer expected;
  Scan(kBytes, p, line.size(), capacity, expected);
  for (int form = kBytes + 1; form < kForms; ++form) {
    Answer got;
    if (!Scan(form, p, line.size(), capacity, got)) continue;
    // The narrow form stops at the capacity and then says nothing of escapes.
    const bool escapesKnown = form != 1 || expected.count >= 0;
    if (got.end != expected.end || got.count != expected.count || got.tabs != expected.tabs ||
        (escapesKnown && got.escapes != expected.escapes)) {
      ADD_FAILURE() << kFormNames[form] << " differs for " << what << " (length " << line.size() << ", capacity "
                    << capacity << "): end " << got.end << " vs " << expected.end << ", count " << got.count
                    << " vs " << expected.count << ", escapes " << got.escapes << " vs " << expected.escapes;
      return false;
    }
  }
  return true;
}

// Bytes of a line: fill(i) for each offset.
struct Fill {
  const char* name;
  int32_t capacity;
  char (*byte)(size_t i);
};

char Text(size_t i) { return i % 15 == 14 ? '\t' : static_cast<char>('a' + i % 26); }
char AllTabs(size_t) { return '\t'; }
// Runs of empty fields among bytes that differ from the special ones in one
// bit, or only in the top bit.
char Mixed(size_t i) {
  static const char kAlphabet[] = {'x', '\t', '\t', '\t', '\x89', '\x8a', '\x8d', '\x80', '\xdc', '\x0b',
                                   '\x0c', '\x08', '\x01', '\xff', ']', 'Z', '\x11', '\x1d'};
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  h ^= h >> 15;
  return kAlphabet[h % sizeof kAlphabet];
}

const Fill kFills[] = {
    {"text", 29, Text},
    {"text, small capacity", 3, Text},
    {"all TABs", 29, AllTabs},
    {"all TABs, large capacity", 300, AllTabs},
    {"all TABs, no capacity", 0, AllTabs},
    {"mixed", 29, Mixed},
    {"mixed, large capacity", 200, Mixed},
};

const char kSpecials[] = {'\r', '\n', '\0', '\t', '\\'};

TEST(GMailboxIndexScanTest, EveryFormAgreesWithTheByteWiseScan) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.Ok());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 436, 1000, 4096 + 13}) lengths.push_back(n);
  for (const Fill& fill : kFills) {
    for (size_t n : lengths) {
      ASSERT_LE(n, buffer.Room());
      std::string line(n, 'a');
      for (size_t i = 0; i < n; ++i) line[i] = fill.byte(i);
      ASSERT_TRUE(SameEverywhere(buffer, line, fill.capacity, std::string(fill.name) + ", as filled"));
      // Each special byte at every offset (every 7th of a long line, and
      // the ends of its steps).
      for (size_t at = 0; at < n; ++at) {
        if (n > 200 && at % 7 != 0 && at % 32 != 31 && at % 32 != 0 && at + 1 != n) continue;
        for (char special : kSpecials) {
          std::string changed = line;
          changed[at] = special;
          const std::string what = std::string(fill.name) + ", byte " + std::to_string(static_cast<int>(special)) +
                                   " at " + std::to_string(at);
          ASSERT_TRUE(SameEverywhere(buffer, changed, fill.capacity, what));
        }
      }
    }
  }
}

// Two line ends and a backslash after the first: only the bytes before the
// first end count, in whichever step each falls.
TEST(GMailboxIndexScanTest, OnlyTheBytesBeforeTheFirstEndCount) {
  GuardedBuffer buffer;
  ASSERT_TRUE(buffer.Ok());
  struct Case {
    size_t first;
    size_t second;
  };
  const Case cases[] = {{0, 1}, {31, 32}, {63, 64}, {64, 65}, {70, 71}, {100, 190}, {127, 128}, {130, 199}};
  for (const Case& c : cases) {
    for (char end : {'\r', '\n', '\0'}) {
      std::string line(200, '\t');
      line[c.first] = end;
      line[c.second] = '\\';
      for (int form = 0; form < kForms; ++form) {
        Answer a;
        if (!Scan(form, buffer.Place(line), line.size(), 300, a)) continue;
        EXPECT_EQ(a.end, static_cast<int64_t>(c.first)) << kFormNames[form];
        EXPECT_EQ(a.count, static_cast<int32_t>(c.first)) << kFormNames[form];
        EXPECT_FALSE(a.escapes) << kFormNames[form] << " at " << c.first;
      }
    }
  }
}

// A number field reads as the general parser reads it (or the line is
// reported damaged when that parser refuses it), and a save keeps the line
// in place only when the writer writes those very digits: the size field
// of a full line (bytes to spare after it) and of a compact one (the line
// ends after it), and the cache level of a full line.
TEST(GMailboxIndexScanTest, NumberFieldsReadAsTheGeneralParserReadsThem) {
  const char* const numbers[] = {"10",       "99",        "100",        "2048",        "65535",       "1234567",
                                 "12345678", "99999999",  "10000000",   "123456789",   "2147483647",  "2147483648",
                                 "-5",       "-12345678", "-2147483648", "0",          "07",          "00",
                                 "1:",       "1/",        "12a4",       "1 2",         " 12",         "+12",
                                 "12\x80",   "9\xff",     "5\x35",      "-0",          "-",           "99999999999"};
  const std::string summary =
      "Hello\tAnn <a@x>\tb@x\t\t\tr@x\t\tMon, 1 Jan 2024\t<m@x>\t\t0\tutf-8\t1\t\t3\t3\tr@x\t\tplain\t1\t\t";
  const std::string last = "last\t0\t0\t0\t1\t\t\t0\t";
  indextest::TempFolder folder;
  const std::string path = folder / "Folder.idx";
  for (const char* number : numbers) {
    const std::string lines[] = {
        std::string("id\t0\t1\t30\t1\t4.eml\tRed\t") + number + "\t" + summary,
        std::string("id\t0\t1\t") + number + "\t1\t4.eml\tRed\t77\t" + summary,
        std::string("id\t0\t1\t0\t1\t\t\t") + number + "\t",
    };
    for (const std::string& line : lines) {
      GInternetMessage expected;
      GString reason;
      const bool parses = GMailboxIndex::ParseEntry(line.c_str(), 2, expected, reason);
      const std::string file = "V2\r\n2\r\n" + line + "\r\n" + last + "\r\n";
      indextest::WriteAll(path, file);
      GMailboxIndex index;
      const GError error = index.Read(path.c_str(), 0);
      if (!parses) {
        EXPECT_TRUE(error) << line;
        EXPECT_EQ(index.Count(), 1) << line;
        continue;
      }
      ASSERT_FALSE(error) << line;
      ASSERT_EQ(index.Count(), 2) << line;
      const GInternetMessage& read = *index.At(0);
      EXPECT_EQ(read.size, expected.size) << line;
      EXPECT_EQ(read.state.cacheLevel, expected.state.cacheLevel) << line;
      const std::string written = indextest::Written(index, true);
      index.SetDirty(true);
      bool inPlace = false;
      ASSERT_FALSE(index.Save(path.c_str(), true, &inPlace)) << line;
      EXPECT_EQ(indextest::ReadAll(path), written) << line;
      EXPECT_EQ(inPlace, written == file) << line;
    }
  }
}

}  // namespace
