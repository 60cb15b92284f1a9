// The bounded matcher: the same results as plain backtracking, in bounded work.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/GString.h"

namespace {

// Plain backtracking over the same language, the way the matcher worked
// before it was bounded: the reference for its results (exponential on
// crafted patterns, so only fed small ones here).
namespace reference {

// Outcome of one anchored attempt; kError, from a malformed atom or a '$' reached at the text's
// end with pattern left, ends the whole search.
enum class R { kNo, kYes, kError };

// Reads one atom at p and returns the byte after it, setting kind to 0 for a literal in lit (an
// escaped byte included), 1 for '.', 2 for a bracket class whose body runs from cs up to ce, and 3
// for '$'; ok turns false, with p returned, on a trailing backslash or a class that never closes.
// A '^' here is just a literal.
const char* SkipAtom(const char* p, bool& ok, int& kind, unsigned char& lit, const char*& cs, const char*& ce) {
  ok = true;
  kind = 0;
  if (*p == '\\') {
    if (p[1] == 0) return ok = false, p;
    lit = static_cast<unsigned char>(p[1]);
    return p + 2;
  }
  if (*p == '.') return kind = 1, p + 1;
  if (*p == '[') {
    const char* q = p + 1;
    // A backslash inside the class skips the next byte, so an escaped ']' does not close it.
    while (*q != 0 && *q != ']') {
      if (*q == '\\') {
        if (q[1] == 0) return ok = false, p;
        ++q;
      }
      ++q;
    }
    if (*q == 0) return ok = false, p;
    kind = 2, cs = p + 1, ce = q;
    return q + 1;
  }
  if (*p == '$') return kind = 3, p + 1;
  lit = static_cast<unsigned char>(*p);
  return p + 1;
}

// Tests byte c against the class body: a '^' anywhere in it negates the result, a '.' matches
// every byte, and "x-y" is an inclusive range whose upper end may be escaped; for "^a-z" and c =
// 'x' the range hits and the negation gives false.
bool InClass(const char* cs, const char* ce, unsigned char c) {
  bool neg = false, hit = false;
  for (const char* p = cs; p < ce; ++p) {
    if (*p == '^') {
      neg = true;
      continue;
    }
    if (*p == '.') {
      hit = true;
      continue;
    }
    if (*p == '\\') ++p;
    unsigned char lo = static_cast<unsigned char>(*p);
    // A '-' only forms a range when a byte follows it inside the body; otherwise the byte before
    // it is compared as a literal and the '-' on the next round.
    if (p + 2 < ce && p[1] == '-') {
      const char* h = p + 2;
      if (*h == '\\' && h + 1 < ce) ++h;
      if (c >= lo && c <= static_cast<unsigned char>(*h)) hit = true;
      p = h;
      continue;
    }
    if (c == lo) hit = true;
  }
  return neg ? !hit : hit;
}

// Reads a run of decimal digits into v and advances p past it; false, with p untouched, when no
// digit is there.
bool Num(const char*& p, int& v) {
  if (*p < '0' || *p > '9') return false;
  v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return true;
}

// Anchored match of pat at the start of text: reads one atom and its count, consumes the required
// copies, then tries the rest of the pattern after the fewest copies first and adds one copy per
// round until the maximum or a mismatching byte.
R Here(const char* pat, const char* text) {
  if (*pat == 0) return R::kYes;
  if (pat[0] == '$' && pat[1] == 0) return *text == 0 ? R::kYes : R::kNo;
  bool ok;
  int kind;
  unsigned char lit = 0;
  const char *cs = nullptr, *ce = nullptr;
  const char* after = SkipAtom(pat, ok, kind, lit, cs, ce);
  if (!ok) return R::kError;
  int mn = 1, mx = 1;
  const char* next = after;
  // An mx of -1 means no upper bound; "{n}", "{n,}" and "{n,m}" set the bounds, and a brace that
  // fits none of these leaves the count at one so the '{' is read as the next literal atom.
  if (*after == '*') mn = 0, mx = -1, next = after + 1;
  else if (*after == '+') mn = 1, mx = -1, next = after + 1;
  else if (*after == '?') mn = 0, mx = 1, next = after + 1;
  else if (*after == '{') {
    const char* q = after + 1;
    int n = 0, m = 0;
    if (Num(q, n)) {
      if (*q == '}') mn = mx = n, next = q + 1;
      else if (*q == ',' && q[1] == '}') mn = n, mx = -1, next = q + 2;
      else if (*q == ',' && Num(++q, m) && *q == '}') mn = n, mx = m, next = q + 1;
    }
  }
  // A '$' with more pattern after it matches a literal '$' byte, but reaching it at the end of the
  // text is an error rather than a plain miss, so "a$b" on "a" fails for the whole search.
  if (kind == 3 && *text == 0) return R::kError;
  auto matches = [&](unsigned char c) {
    return kind == 1 ? true : kind == 2 ? InClass(cs, ce, c) : kind == 3 ? c == '$' : c == lit;
  };
  int count = 0;
  while (count < mn) {
    if (*text == 0 || !matches(static_cast<unsigned char>(*text))) return R::kNo;
    ++text, ++count;
  }
  for (;;) {
    R rest = Here(next, text);
    // Both a match and an error end the loop; only kNo lets one more copy be tried.
    if (rest != R::kNo) return rest;
    if (mx != -1 && count >= mx) return R::kNo;
    if (*text == 0 || !matches(static_cast<unsigned char>(*text))) return R::kNo;
    ++text, ++count;
  }
}

// Start position of the first match or -1: a leading '^' tries position 0 only, otherwise every
// start up to and including text.size(), so "$" on "abc" gives 3; an error at any start gives -1
// at once.
int Match(const std::string& text, const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '^') return Here(pattern.c_str() + 1, text.c_str()) == R::kYes ? 0 : -1;
  for (size_t start = 0; start <= text.size(); ++start) {
    R r = Here(pattern.c_str(), text.c_str() + start);
    if (r == R::kYes) return static_cast<int>(start);
    if (r == R::kError) return -1;
  }
  return -1;
}

}  // namespace reference

TEST(GStringMatch, GivesThePositionsOfPlainBacktrackingOnRandomPatterns) {
  // A fixed seed makes a failing case repeat; lengths run 0 to 8, and sizeof minus 1 keeps the
  // literal's terminating NUL out of the picks.
  std::mt19937 random(20240613);
  // Every syntax byte appears, and the text bytes include '$', '-', '{' and '1' so escaped and
  // unescaped metacharacters meet matching input.
  const char patternBytes[] = "ab$.^\\[]-*+?{}0123,";
  const char textBytes[] = "ab$-{1";
  auto pick = [&](const char* set, size_t size) { return set[random() % size]; };
  for (int i = 0; i < 200000; ++i) {
    std::string pattern, text;
    const int pl = static_cast<int>(random() % 9);
    const int tl = static_cast<int>(random() % 9);
    for (int j = 0; j < pl; ++j) pattern += pick(patternBytes, sizeof patternBytes - 1);
    for (int j = 0; j < tl; ++j) text += pick(textBytes, sizeof textBytes - 1);
    ASSERT_EQ(GString(text.c_str()).Match(pattern.c_str()), reference::Match(text, pattern))
        << "\"" << text << "\" ~ \"" << pattern << "\"";
  }
}

// Patterns that make plain backtracking run for ever end after little work.
TEST(GStringMatch, CraftedPatternsEndAfterBoundedWork) {
  const std::string as(3000, 'a');
  std::string many;
  // Forty optional atoms ahead of forty required ones, anchored at both ends, so the only match
  // has every "a?" take nothing.
  for (int i = 0; i < 40; ++i) many += "a?";
  const struct {
    std::string text;
    std::string pattern;
    int32_t position;
  } cases[] = {
      {as, "a*a*a*a*a*a*a*a*a*a*a*a*b", -1},
      {as, "^a*a*a*a*a*a*a*a*a*a*a*a*$", 0},
      {as + "b", "a*a*a*a*a*a*a*a*a*a*a*a*b", 0},
      {std::string(40, 'a'), "^" + many + std::string(40, 'a') + "$", 0},
      {std::string(100000, 'x'), ".*.*.*.*.*y", -1},
      {std::string(100000, 'x'), "x{0,50000}x{0,50000}y", -1},
      {std::string(20000, ' ') + "!", "[ ]*[ ]*[ ]*!$", 0},
      {std::string(50000, 'a'), ".*a.*a.*a.*b", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    GString::MatchOutcome outcome;
    EXPECT_EQ(GString(c.text.c_str()).Match(c.pattern.c_str(), outcome), c.position);
    EXPECT_EQ(outcome.status, c.position >= 0 ? GString::MatchOutcome::kMatched : GString::MatchOutcome::kNoMatch);
    // Each state once: a few steps per text byte and atom.
    EXPECT_LT(outcome.steps, 20 * static_cast<int64_t>(c.text.size() + 1) * static_cast<int64_t>(c.pattern.size()));
  }
}

TEST(GStringMatch, TellsWhyThereIsNoMatch) {
  GString::MatchOutcome outcome;
  EXPECT_EQ(GString("abc").Match("x", outcome), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kNoMatch);
  EXPECT_EQ(GString("abc").Match("c", outcome), 2);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kMatched);
  EXPECT_EQ(GString("abc").Match("ab[c", outcome), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kInvalidPattern);
  EXPECT_EQ(GString("xyz").Match("q\\", outcome), -1);  // malformed even where the text never gets there
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kInvalidPattern);
  EXPECT_EQ(GString("a").Match("a$b", outcome), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kEndThenMore);
  // The budget runs out: no match, and the reason.
  EXPECT_EQ(GString(std::string(1000, 'a').c_str()).Match("a*a*b", outcome, 100), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kTooCostly);
  // Steps may pass the budget of 100 by at most one.
  EXPECT_LE(outcome.steps, 101);

  // PatternError returns a message for a malformed pattern and an empty string for a well-formed
  // one.
  EXPECT_EQ(GString::PatternError("a[bc"), "a \"[\" class of the pattern is not closed");
  EXPECT_EQ(GString::PatternError("^ab\\"), "the pattern ends right after \"\\\"");
  EXPECT_EQ(GString::PatternError("^a[b]*\\.c{2,}$"), "");
}

// A pattern parsed once gives what Match gives, outcome included, on random
// patterns and texts (small enough that no search runs out of budget).
TEST(GStringMatchPattern, AgreesWithMatchOnRandomPatterns) {
  std::mt19937 random(77031);
  const char patternBytes[] = "ab$.^\\[]-*+?{}0123,";
  const char textBytes[] = "ab$-{1";
  auto pick = [&](const char* set, size_t size) { return set[random() % size]; };
  for (int i = 0; i < 100000; ++i) {
    std::string pattern, text;
    // Lengths reach 9 and 11; a length of -1 given to Search means the whole NUL-terminated text.
    const int pl = static_cast<int>(random() % 10);
    const int tl = static_cast<int>(random() % 12);
    for (int j = 0; j < pl; ++j) pattern += pick(patternBytes, sizeof patternBytes - 1);
    for (int j = 0; j < tl; ++j) text += pick(textBytes, sizeof textBytes - 1);
    GString::MatchOutcome plain, compiled;
    const GString::MatchPattern once(pattern.c_str());
    GString(text.c_str()).Match(pattern.c_str(), plain);
    once.Search(text.c_str(), -1, compiled);
    ASSERT_EQ(compiled.position, plain.position) << "\"" << text << "\" ~ \"" << pattern << "\"";
    ASSERT_EQ(compiled.status, plain.status) << "\"" << text << "\" ~ \"" << pattern << "\"";
  }
}

// Cases where skipping work could go wrong: byte runs at the ends, counts,
// classes, escapes, "$" inside and at the end, empty and malformed patterns.
TEST(GStringMatchPattern, AgreesWithMatchOnCraftedCases) {
  const struct {
    const char* text;
    const char* pattern;
  } cases[] = {
      {"RE: MEETING W4X12", "^RE: .*W4X[0-9]+"},
      {"FW: RE: MEETING W4X12", "^RE: .*W4X[0-9]+"},
      {"RE: W4X", "^RE: .*W4X[0-9]+"},
      {"XX W3X-REPORT YY", ".*W3X.REPORT.*"},
      {"XX W3XREPORT", ".*W3X.REPORT.*"},
      {"REPORT W3X-", ".*W3X.REPORT.*"},
      {"W3X-REPORT", "W3X.REPORT"},
      {"aW3X-REPORT", "^W3X.REPORT"},
      {"abbbc", "ab{2,3}c"},
      {"abc", "ab{2,3}c"},
      {"abbbbc", "ab{2,3}c"},
      {"abbc", "ab{2}c"},
      {"aaab", "a{2,}b"},
      {"ab", "a{2,}b"},
      {"a{2}b", "a\\{2}b"},
      {"x.y", "x\\.y"},
      {"xzy", "x\\.y"},
      {"a[b", "a\\[b"},
      {"abc", "[a-c]+$"},
      {"abd", "^[a-c]+$"},
      {"x^y", "x[\\^]y"},
      {"x-y", "x[^a-z]y"},
      {"xay", "x[^a-z]y"},
      {"end$", "end$"},
      {"end", "end$"},
      {"a$b", "a$b"},
      {"a", "a$b"},
      {"ab", "a$b"},
      {"", ""},
      {"abc", ""},
      {"", "$"},
      {"abc", "$"},
      {"", "^"},
      {"abc", "^$"},
      {"abc", "ab[c"},
      {"abc", "abc\\"},
      {"xyz", "^q\\"},
      {"baaa", "a*b"},
      {"ccc", "a?b?c"},
      {"xxab", "ab"},
      {"ab", "b+"},
      {"aaaaaaaa", "a{3}a{0,2}a{3}"},
      {"aaaaa", "a{3}a{0,2}a{3}"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz!", "z{70}!"},
      {"zzzzz!", "z{70}!"},
      {"abcabc", ".*c.*c"},
      {"abc", ".+c"},
      {"c", ".+c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    GString::MatchOutcome plain, compiled;
    const GString::MatchPattern once(c.pattern);
    GString(c.text).Match(c.pattern, plain);
    EXPECT_EQ(once.Search(c.text, -1, compiled), plain.position);
    EXPECT_EQ(compiled.status, plain.status);
    // The same object serves again with the same answer.
    EXPECT_EQ(once.Search(c.text, -1, compiled), plain.position);
  }
  GString::MatchOutcome outcome;
  // A null pattern gives no match rather than an invalid-pattern status.
  EXPECT_EQ(GString::MatchPattern(nullptr).Search("abc", -1, outcome), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kNoMatch);
  // A length shorter than the text bounds the search.
  EXPECT_EQ(GString::MatchPattern("c").Search("abc", 2, outcome), -1);
  // With length 2 only "ab" is searched, so "c" is not found and "$" matches where the bound ends,
  // right after the 'b' at 1.
  EXPECT_EQ(GString::MatchPattern("b$").Search("abc", 2, outcome), 1);
}

// A text without a needed byte run is decided without walking the search.
TEST(GStringMatchPattern, SkipsTextsWithoutTheNeededRuns) {
  const std::string text(100000, 'x');
  GString::MatchOutcome outcome;
  EXPECT_EQ(GString::MatchPattern(".*.*.*.*.*y").Search(text.c_str(), -1, outcome), -1);
  EXPECT_EQ(outcome.status, GString::MatchOutcome::kNoMatch);
  // Zero steps: the absent 'y' decides the result before any search state is visited.
  EXPECT_EQ(outcome.steps, 0);
}

}  // namespace
