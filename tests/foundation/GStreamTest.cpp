#include "foundation/GStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/GLogSink.h"
#include "foundation/GProxyStream.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "tests/foundation/ScriptedStreamHelpers.h"

namespace {

std::string Bytes(const GStringBuffer& buffer) { return std::string(buffer.Buffer(), buffer.Length()); }

GStringBuffer BufferOf(const std::string& bytes) {
  GStringBuffer buffer;
  buffer.Append(bytes.data(), static_cast<int32_t>(bytes.size()));
  return buffer;
}

}  // namespace

// Every input gives the same lines whether the device hands it out whole or
// a few bytes per read, and whatever the read-ahead chunk size.
TEST(GStreamReadLine, SameLinesForEveryDeviceReadSize) {
  const std::vector<LineCase> cases = LineCases();
  for (size_t c = 0; c < cases.size(); ++c) {
    for (uint32_t chunk : {3u, 16u, 1024u}) {
      for (uint32_t piece = 0; piece <= 7; ++piece) {
        ScriptedStream stream(cases[c].input, piece, chunk);
        LinesRead got = ReadAllLines(stream, cases[c].lines.size() + 2);
        SCOPED_TRACE(testing::Message() << "case " << c << ", chunk " << chunk << ", piece " << piece);
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.lines, cases[c].lines);
        EXPECT_EQ(got.consumed, cases[c].input.size());
        EXPECT_LE(stream.LargestRequest(), chunk);
      }
    }
  }
}

// Text lines end at a NUL, but the whole line up to its terminator is
// consumed, whether it lies inside one held block or spans several; the
// string reused for each line shows nothing of a longer line before it.
TEST(GStreamReadLine, TextLineEndsAtANulAndTheRestOfTheLineIsConsumed) {
  const std::string input("a longer first line\nab\0cd\r\nx\0\ny\n", 32);
  for (uint32_t chunk : {3u, 16u, 1024u}) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    ScriptedStream stream(input, 0, chunk);
    GString line;
    bool end = false;
    uint32_t consumed = 0;
    const struct {
      const char* text;
      uint32_t consumed;
    } expected[] = {{"a longer first line", 20}, {"ab", 7}, {"x", 3}, {"y", 2}};
    for (const auto& row : expected) {
      ASSERT_TRUE(stream.ReadLine(line, end, consumed));
      EXPECT_FALSE(end);
      EXPECT_STREQ(line, row.text);
      EXPECT_EQ(line.Length(), static_cast<int32_t>(std::strlen(row.text)));
      EXPECT_EQ(consumed, row.consumed);
    }
    ASSERT_TRUE(stream.ReadLine(line, end, consumed));
    EXPECT_TRUE(end);
  }
}

// Line ends are looked for many bytes at a time: a terminator is found at
// every distance from the line's start, at every alignment of the block, and
// in the last bytes of the block, where the search window overlaps bytes it
// has already seen. Lines run from 0 to 200 bytes (several search rounds),
// with LF, CR LF or a lone CR, and the last line is unterminated.
TEST(GStreamReadLine, LineEndsAreFoundAtEveryDistanceAndAlignment) {
  std::string input;
  std::vector<std::string> lines;
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < 1500; ++i) {
    std::string line;
    const size_t length = i < 201 ? static_cast<size_t>(i) : next() % 201;
    for (size_t k = 0; k < length; ++k) line.push_back(static_cast<char>('a' + next() % 26));
    lines.push_back(line);
    input += line;
    static const char* const kEnds[] = {"\n", "\r\n", "\r"};
    size_t end = next() % 3;
    // A lone CR and then an empty line ended by LF would read as one CR LF.
    if (end == 0 && line.empty() && !input.empty() && input.back() == '\r') end = 2;
    input += kEnds[end];
  }
  lines.push_back("last line without its end");
  input += lines.back();
  for (uint32_t chunk : {64u, 1000u, 65536u}) {
    for (size_t skew = 0; skew < 3; ++skew) {
      // A skew of empty lines first moves every later line's alignment.
      std::string skewed = std::string(skew, '\n') + input;
      ScriptedStream stream(skewed, 0, chunk);
      LinesRead got = ReadAllLines(stream, lines.size() + skew + 2);
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", skew " << skew);
      ASSERT_TRUE(got.ok);
      std::vector<std::string> expected(skew, std::string());
      expected.insert(expected.end(), lines.begin(), lines.end());
      EXPECT_EQ(got.lines, expected);
      EXPECT_EQ(got.consumed, skewed.size());
    }
  }
}

TEST(GStreamReadLine, CrAtTheEndOfOneReadAndLfAtTheStartOfTheNext) {
  ScriptedStream stream;
  stream.SetChunks({"one\r", "\ntwo\r", "\n", "three\n"});
  LinesRead got = ReadAllLines(stream, 5);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(GStreamReadLine, LastLineComesBeforeTheEnd) {
  ScriptedStream stream("a\nrest");
  GString line;
  bool end = true;
  uint32_t consumed = 0;
  ASSERT_TRUE(stream.ReadLine(line, end, consumed));
  EXPECT_STREQ(line, "a");
  EXPECT_FALSE(end);
  EXPECT_EQ(consumed, 2u);
  ASSERT_TRUE(stream.ReadLine(line, end, consumed));
  EXPECT_STREQ(line, "rest");
  EXPECT_FALSE(end);
  EXPECT_EQ(consumed, 4u);
  ASSERT_TRUE(stream.ReadLine(line, end, consumed));
  EXPECT_STREQ(line, "");
  EXPECT_TRUE(end);
  EXPECT_EQ(consumed, 0u);
}

TEST(GStreamReadLine, MultiMegabyteLineIsReturnedWholeAndTheNextLineFollows) {
  std::string big(3 * 1024 * 1024 + 17, 'q');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  ScriptedStream stream(big + "\r\nnext\n");
  GString line;
  bool end = false;
  uint32_t consumed = 0;
  ASSERT_TRUE(stream.ReadLine(line, end, consumed));
  EXPECT_EQ(static_cast<size_t>(line.Length()), big.size());
  EXPECT_TRUE(std::string(line.Buffer()) == big);
  EXPECT_EQ(consumed, big.size() + 2);
  ASSERT_TRUE(stream.ReadLine(line, end, consumed));
  EXPECT_STREQ(line, "next");
  EXPECT_LE(stream.LargestRequest(), stream.ChunkSize());
}

TEST(GStreamReadLine, DeviceErrorFailsWithTheTextGathered) {
  ScriptedStream stream("complete\npartial", 4, 4);
  stream.FailAtEnd();
  GString line;
  bool end = false;
  ASSERT_TRUE(stream.ReadLine(line, end));
  EXPECT_STREQ(line, "complete");
  EXPECT_FALSE(stream.ReadLine(line, end));
  EXPECT_STREQ(line, "partial");
  EXPECT_FALSE(end);
}

namespace {

// The line reader with the terminator choice of data lines.
class LfLineStream : public ScriptedStream {
 public:
  using ScriptedStream::ScriptedStream;
  bool ReadLfLine(GString& line, bool& end, uint32_t& consumed) {
    return ReadLineEndingAt(line, end, consumed, false);
  }
};

// A device that never runs dry: a line without end, as a hostile server sends.
class EndlessStream : public GStream {
 public:
  uint64_t handedOut = 0;

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    // A bound for the test itself: past 64 MiB the line "ends".
    if (handedOut >= (64u << 20)) {
      received = 0;
      return true;
    }
    std::memset(buffer, 'x', size);
    handedOut += size;
    received = size;
    return true;
  }
  bool DoWrite(const void*, uint32_t size, uint32_t& written) override {
    written = size;
    return true;
  }
};

}  // namespace

// Lines past the limit fail, whatever the device read size, with the first
// limit bytes in hand; a line of exactly the limit (its CR LF not counted)
// is read, and so is the line after it.
TEST(GStreamReadLine, LinesPastTheLimitFail) {
  struct Case {
    std::string input;
    bool lfOnly;
    std::vector<std::string> lines;  // read before the failure (or all of them)
    bool fails;
  };
  const std::vector<Case> cases = {
      {"0123456789\r\nnext\n", false, {"0123456789", "next"}, false},
      {"0123456789\r\nnext\n", true, {"0123456789", "next"}, false},
      {"0123456789\rnext\n", false, {"0123456789", "next"}, false},
      {"ok\n0123456789A\r\n", false, {"ok"}, true},
      {"ok\n0123456789A\r\n", true, {"ok"}, true},
      {"ok\n0123456789\r\r\n", true, {"ok"}, true},  // the lone CR is text in a data line
      {"0123456789ABCDEF", false, {}, true},          // no line end at all
      {"0123456789A", true, {}, true},                // a data line that ends the stream one byte long
      {"ok\n0123456789\r", true, {"ok"}, true},      // its CR is text too, and over
      {"ok\n0123456789", true, {"ok", "0123456789"}, false},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    for (uint32_t chunk : {3u, 11u, 1024u}) {
      for (uint32_t piece = 0; piece <= 5; ++piece) {
        SCOPED_TRACE(testing::Message() << "case " << c << ", chunk " << chunk << ", piece " << piece);
        LfLineStream stream(cases[c].input, piece, chunk);
        stream.SetMaxLineLength(10);
        std::vector<std::string> lines;
        GString line;
        bool end = false;
        uint32_t consumed = 0;
        bool ok = true;
        for (int i = 0; i < 10; ++i) {
          ok = cases[c].lfOnly ? stream.ReadLfLine(line, end, consumed) : stream.ReadLine(line, end, consumed);
          if (!ok || end) break;
          lines.emplace_back(line.Buffer());
        }
        EXPECT_EQ(lines, cases[c].lines);
        EXPECT_EQ(!ok, cases[c].fails);
        EXPECT_EQ(stream.LineTooLong(), cases[c].fails);
        if (cases[c].fails) {
          EXPECT_STREQ(line, "0123456789");
          EXPECT_EQ(errno, EMSGSIZE);
        }
      }
    }
  }
}

// With the default limit a line that never ends stops being read after a
// few megabytes, rather than growing for as long as the device sends.
TEST(GStreamReadLine, ALineWithoutEndStopsAtTheDefaultLimit) {
  EndlessStream stream;
  GString line;
  bool end = false;
  uint32_t consumed = 0;
  EXPECT_FALSE(stream.ReadLine(line, end, consumed));
  EXPECT_TRUE(stream.LineTooLong());
  EXPECT_EQ(static_cast<uint32_t>(line.Length()), GStream::kDefaultMaxLineLength);
  EXPECT_EQ(consumed, GStream::kDefaultMaxLineLength);
  EXPECT_LE(stream.handedOut, uint64_t{GStream::kDefaultMaxLineLength} + stream.ChunkSize());
  EXPECT_GE(GStream::kDefaultMaxLineLength, 1u << 20);
}

// Data lines end at LF only: a lone CR is text, a CR before the LF is part
// of the line end, and the way each line ended is told. The same for every
// device read size, a CR and its LF arriving in different reads included.
TEST(GStreamReadLine, DataLinesEndAtLfAndKeepLoneCrs) {
  using End = GStream::LineEnd;
  const std::string input = "a\rb\r\nc\n\r\r\nx\r.\r\n\rlast\r";
  const std::vector<std::string> lines = {"a\rb", "c", "\r", "x\r.", "\rlast\r"};
  const std::vector<End> ends = {End::kCrLf, End::kLf, End::kCrLf, End::kCrLf, End::kNone};
  for (uint32_t chunk : {2u, 3u, 16u, 1024u}) {
    for (uint32_t piece = 0; piece <= 7; ++piece) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", piece " << piece);
      LfLineStream stream(input, piece, chunk);
      std::vector<std::string> got;
      std::vector<End> gotEnds;
      GString line;
      bool end = false;
      uint32_t consumed = 0;
      uint64_t total = 0;
      while (got.size() < 10 && stream.ReadLfLine(line, end, consumed) && !end) {
        got.emplace_back(line.Buffer());
        gotEnds.push_back(stream.LastLineEnd());
        total += consumed;
      }
      EXPECT_TRUE(end);
      EXPECT_EQ(got, lines);
      EXPECT_EQ(gotEnds, ends);
      EXPECT_EQ(total, input.size());
    }
  }
  // The ordinary reader still ends a line at a lone CR.
  LfLineStream plain("x\r.\r\n");
  LinesRead got = ReadAllLines(plain, 5);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"x", "."}));
}

TEST(GStreamPeek, DoesNotConsumeAndReadsTheDeviceOnceUpToChunkSize) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += static_cast<char>('0' + i % 10);
  ScriptedStream stream(input, 0, 1024);
  char buffer[4096];
  uint32_t got = 0;

  ASSERT_TRUE(stream.Peek(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 1024u);
  EXPECT_EQ(stream.DeviceReads(), 1);
  EXPECT_EQ(stream.ReadAheadCount(), 1024);
  ASSERT_TRUE(stream.Peek(buffer, 10, got));  // from the held bytes only
  EXPECT_EQ(std::string(buffer, got), input.substr(0, 10));
  EXPECT_EQ(stream.DeviceReads(), 1);

  // Reads take the held bytes first, then go to the device.
  ASSERT_TRUE(stream.Read(buffer, 1000, got));
  EXPECT_EQ(std::string(buffer, got), input.substr(0, 1000));
  EXPECT_EQ(stream.ReadAheadCount(), 24);
  ASSERT_TRUE(stream.Read(buffer, 100, got));
  EXPECT_EQ(std::string(buffer, got), input.substr(1000, 24));
  EXPECT_EQ(stream.ReadAheadCount(), 0);
  ASSERT_TRUE(stream.Read(buffer, 100, got));
  EXPECT_EQ(std::string(buffer, got), input.substr(1024, 100));

  ASSERT_TRUE(stream.Peek(buffer, 5, got));  // asks the device for 5 only
  EXPECT_EQ(stream.LargestRequest(), 1024u);
  EXPECT_EQ(got, 5u);
  stream.DiscardReadAhead();
  EXPECT_EQ(stream.ReadAheadCount(), 0);
  ASSERT_TRUE(stream.Read(buffer, 1, got));
  EXPECT_EQ(buffer[0], input[1129]);
}

TEST(GStreamSerialisation, EveryTypeRoundTripsWithTheDocumentedLayout) {
  GStringBuffer buffer;
  GStringStream out(&buffer);
  platform::SystemTime when;
  when.year = 2024;
  when.month = 2;
  when.dayOfWeek = 4;
  when.day = 29;
  when.hour = 23;
  when.minute = 59;
  when.second = 58;
  when.milliseconds = 999;
  std::string longest(GStream::kMaxStringLength, 'L');

  ASSERT_TRUE(out.WriteInt32(0x01020304));
  ASSERT_TRUE(out.WriteInt32(INT32_MIN));
  ASSERT_TRUE(out.WriteUInt32(0xFFFFFFFEu));
  ASSERT_TRUE(out.WriteByte(0xAB));
  ASSERT_TRUE(out.WriteBool(true));
  ASSERT_TRUE(out.WriteBool(false));
  ASSERT_TRUE(out.WriteString("ab"));
  ASSERT_TRUE(out.WriteString(""));
  ASSERT_TRUE(out.WriteString(longest.c_str()));
  ASSERT_TRUE(out.WriteDateTime(when));
  ASSERT_TRUE(out.WriteText("tx"));
  ASSERT_TRUE(out.WriteByte(0xFE));  // with the next byte: int16 -2
  ASSERT_TRUE(out.WriteByte(0xFF));

  std::string bytes = Bytes(buffer);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(bytes.substr(15, 6), std::string("\x02\x00\x00\x00" "ab", 6));
  size_t dateAt = 15 + 6 + 4 + 4 + longest.size();
  EXPECT_EQ(bytes.substr(dateAt, 8), std::string("\xE8\x07\x00\x00\x02\x00\x00\x00", 8));
  EXPECT_EQ(bytes.substr(dateAt + 8, 4), std::string("\x1D\x00\x00\x00", 4));  // day, no weekday
  EXPECT_EQ(bytes.size(), dateAt + 28 + 2 + 2);

  // The same bytes read whole and one byte per device read.
  for (uint32_t piece : {0u, 1u}) {
    SCOPED_TRACE(piece);
    ScriptedStream in(bytes, piece);
    int32_t i = 0;
    uint32_t u = 0;
    uint8_t b = 0;
    bool yes = false, no = true;
    GString s1, s2, s3;
    platform::SystemTime back;
    back.dayOfWeek = 6;
    char text[2];
    int16_t shortValue = 0;
    ASSERT_TRUE(in.ReadInt32(i));
    EXPECT_EQ(i, 0x01020304);
    ASSERT_TRUE(in.ReadInt32(i));
    EXPECT_EQ(i, INT32_MIN);
    ASSERT_TRUE(in.ReadUInt32(u));
    EXPECT_EQ(u, 0xFFFFFFFEu);
    ASSERT_TRUE(in.ReadByte(b));
    EXPECT_EQ(b, 0xAB);
    ASSERT_TRUE(in.ReadBool(yes));
    ASSERT_TRUE(in.ReadBool(no));
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    ASSERT_TRUE(in.ReadString(s1));
    ASSERT_TRUE(in.ReadString(s2));
    ASSERT_TRUE(in.ReadString(s3));
    EXPECT_STREQ(s1, "ab");
    EXPECT_STREQ(s2, "");
    EXPECT_TRUE(longest == s3.Buffer());
    ASSERT_TRUE(in.ReadDateTime(back));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.milliseconds, 999);
    EXPECT_EQ(back.dayOfWeek, 6);  // not stored, left alone
    ASSERT_TRUE(in.ReadExact(text, 2));
    EXPECT_EQ(std::string(text, 2), "tx");
    ASSERT_TRUE(in.ReadInt16(shortValue));
    EXPECT_EQ(shortValue, -2);
    EXPECT_FALSE(in.ReadByte(b));  // the end
  }
}

TEST(GStreamSerialisation, DamagedRecordsFailTheRead) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const Row rows[] = {
      {"length 65536", std::string("\x00\x00\x01\x00", 4) + std::string(70000, 'x')},
      {"negative length", std::string("\xFF\xFF\xFF\xFF", 4) + "abc"},
      {"file ends inside the text", std::string("\x0A\x00\x00\x00", 4) + "abc"},
      {"file ends inside the length", std::string("\x0A\x00", 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedStream in(row.bytes, 1);
    GString text("previous");
    EXPECT_FALSE(in.ReadString(text));
    EXPECT_STREQ(text, "");
  }

  ScriptedStream shortInput("abc");
  char buffer[8];
  EXPECT_FALSE(shortInput.ReadExact(buffer, 4));
  int32_t value = 0;
  ScriptedStream threeBytes(std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(threeBytes.ReadInt32(value));

  // A date field that does not fit the record is refused, the time kept.
  std::string date;
  for (int32_t field : {2024, 1, 1, 0, 0, 0, 70000}) {
    date.append(reinterpret_cast<const char*>(&field), 4);  // the test host is little-endian
  }
  ScriptedStream badDate(date);
  platform::SystemTime time;
  time.year = 1999;
  EXPECT_FALSE(badDate.ReadDateTime(time));
  EXPECT_EQ(time.year, 1999);
}

TEST(GStreamSerialisation, TooLongStringIsNotWritten) {
  ScriptedStream out;
  std::string tooLong(GStream::kMaxStringLength + 1, 'x');
  EXPECT_FALSE(out.WriteString(tooLong.c_str()));
  EXPECT_TRUE(out.Written().empty());
}

TEST(GStreamWriteLine, AppendsCrLfOnlyAfterTheTextWasWritten) {
  ScriptedStream out;
  uint32_t written = 0;
  ASSERT_TRUE(out.WriteLine("HELO x", written));
  ASSERT_TRUE(out.WriteLine(""));
  EXPECT_EQ(out.Written(), "HELO x\r\n\r\n");
  EXPECT_EQ(written, 8u);

  ScriptedStream failing;
  failing.FailWrites();
  EXPECT_FALSE(failing.WriteLine("lost", written));
  EXPECT_EQ(written, 0u);
}

namespace {
std::vector<std::string> logged;
void CaptureLog(const char* text) { logged.emplace_back(text); }
}  // namespace

TEST(GStreamTrafficLog, LinesAreLoggedOnlyWhenSwitchedOn) {
  logged.clear();
  GLogSinkFunction previous = GLogSetSink(CaptureLog);
  ScriptedStream stream("first\r\nsecond");
  GString line;
  bool end = false;
  ASSERT_TRUE(stream.ReadLine(line, end));
  stream.WriteLine("quiet");
  EXPECT_TRUE(logged.empty());

  stream.SetLogTraffic(true);
  ASSERT_TRUE(stream.ReadLine(line, end));
  ASSERT_TRUE(stream.ReadLine(line, end));  // the end: nothing to log
  ASSERT_TRUE(end);
  stream.WriteLine("USER me");
  GLogSetSink(previous);
  EXPECT_EQ(logged, (std::vector<std::string>{"SOCKET: [RX]: second", "SOCKET: [TX]: USER me"}));
}

TEST(GStringStream, ReadsFromItsOffsetAndAppendsWrites) {
  GStringBuffer buffer = BufferOf(std::string("ab\0c", 4));
  GStringStream stream(&buffer);
  char bytes[8];
  uint32_t got = 0;
  ASSERT_TRUE(stream.Read(bytes, 3, got));
  EXPECT_EQ(std::string(bytes, got), std::string("ab\0", 3));
  ASSERT_TRUE(stream.WriteLine("de"));
  EXPECT_EQ(Bytes(buffer), std::string("ab\0cde\r\n", 8));
  GString line;
  bool end = false;
  ASSERT_TRUE(stream.ReadLine(line, end));
  EXPECT_STREQ(line, "cde");
  ASSERT_TRUE(stream.ReadLine(line, end));
  EXPECT_TRUE(end);

  stream.Attach(nullptr);
  ASSERT_TRUE(stream.Read(bytes, 8, got));
  EXPECT_EQ(got, 0u);
  uint32_t written = 0;
  EXPECT_TRUE(stream.Write("x", 1, written));
  EXPECT_EQ(Bytes(buffer), std::string("ab\0cde\r\n", 8));

  stream.Attach(&buffer);  // reads from the start again
  ASSERT_TRUE(stream.Read(bytes, 2, got));
  EXPECT_EQ(std::string(bytes, got), "ab");
}

TEST(GProxyStream, ForwardsEveryOperationToItsTarget) {
  ScriptedStream target("line one\r\nrest of it", 0, 16);
  GProxyStream proxy(&target);
  GStream& stream = proxy;
  char bytes[32];
  uint32_t got = 0;

  ASSERT_TRUE(stream.Peek(bytes, 4, got));
  EXPECT_EQ(std::string(bytes, got), "line");
  EXPECT_EQ(target.ReadAheadCount(), 4);
  EXPECT_EQ(stream.ReadAheadCount(), 4);
  GString line;
  bool end = false;
  ASSERT_TRUE(stream.ReadLine(line, end));
  EXPECT_STREQ(line, "line one");
  ASSERT_TRUE(stream.ReadExact(bytes, 4));  // through Read, held bytes first
  EXPECT_EQ(std::string(bytes, 4), "rest");
  ASSERT_TRUE(stream.WriteLine("sent"));
  ASSERT_TRUE(stream.WriteInt32(7));
  EXPECT_EQ(target.Written(), std::string("sent\r\n\x07\x00\x00\x00", 10));

  GProxyStream empty;
  EXPECT_FALSE(empty.Read(bytes, 1, got));
  EXPECT_FALSE(empty.WriteLine("x"));
  EXPECT_FALSE(empty.ReadLine(line, end));
}
