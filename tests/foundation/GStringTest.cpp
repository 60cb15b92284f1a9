/*
 * Table-driven gtest checks of GString, with a short part on GStringBuffer: construction from text
 * and numbers, block reuse on assignment, lent (borrowed) bytes, exact concatenation blocks,
 * comparison, slicing and search, in-place edits, tokens, placeholders, hex conversion, bounded
 * copying and the small pattern matcher Match. Most tests fill an array of rows, pass each row to
 * one call, and tag any failure with the row index through SCOPED_TRACE. Capacity checks pin down
 * block sizes: a new block is exactly length + 1, and the tests expect an existing block to be
 * reused whenever the new text fits. Tests share no state; each builds its own strings.
 */
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

// ---- construction, numbers, allocation ------------------------------------

TEST(GString, ConstructorsAlwaysHoldText) {
  struct Row {
    GString value;
    const char* expected;
  };
  // A null pointer yields "". A counted constructor stops at an embedded NUL, so ("ab\0cd", 5)
  // gives "ab". The double rows expect six significant digits, so 123456789.0 prints as
  // "1.23457e+08".
  const Row rows[] = {
      {GString(), ""},
      {GString(static_cast<const char*>(nullptr)), ""},
      {GString("abc"), "abc"},
      {GString('x'), "x"},
      {GString("abcdef", 3), "abc"},
      {GString("ab\0cd", 5), "ab"},
      {GString(int32_t{0}), "0"},
      {GString(int32_t{-42}), "-42"},
      {GString(int32_t{INT32_MIN}), "-2147483648"},
      {GString(int32_t{INT32_MAX}), "2147483647"},
      {GString(uint32_t{4294967295u}), "4294967295"},
      {GString(1.5), "1.5"},
      {GString(0.1), "0.1"},
      {GString(123456789.0), "1.23457e+08"},
      {GString(1e20), "1e+20"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(rows[i].value.Buffer(), rows[i].expected);
    // An empty string needs no block of its own.
    if (rows[i].expected[0] != '\0') {
      // Empty results are left out because an empty string may have no block: the Mid rows below
      // expect capacity 0 for "".
      EXPECT_GE(rows[i].value.Capacity(), rows[i].value.Length() + 1);
    }
  }
}

TEST(GString, AssignmentReusesABlockThatFitsAndNeverShrinks) {
  GString s("hello world");
  // "hello world" is 11 bytes, so the block is exactly 12: the text plus its NUL.
  ASSERT_EQ(s.Capacity(), 12);
  const char* block = s.Buffer();

  // "hi" needs 3 of the 12 bytes, so the same block is kept and capacity stays 12.
  s = "hi";
  EXPECT_EQ(s.Buffer(), block);
  EXPECT_EQ(s.Capacity(), 12);

  // "a temporary" is 11 bytes plus NUL, exactly 12, so the existing block is kept instead of the
  // temporary's.
  s = GString("a temporary");  // moved in, but the block still fits
  EXPECT_EQ(s.Buffer(), block);
  EXPECT_STREQ(s, "a temporary");

  GString copy("xyz");
  s = copy;
  EXPECT_EQ(s.Buffer(), block);
  EXPECT_EQ(s.Capacity(), 12);

  // 16 bytes need 17, more than 12, so a new block of exactly 17 is taken, with no slack.
  s = "0123456789abcdef";  // larger: exactly length + 1
  EXPECT_EQ(s.Capacity(), 17);
  EXPECT_STREQ(s, "0123456789abcdef");

  // Removing "0123456789" leaves "abcdef", and Mid(1, 2) gives "bc"; assigning that back must not
  // shrink the 17-byte block.
  s.Replace("0123456789", "");
  s = s.Mid(1, 2);
  EXPECT_EQ(s.Capacity(), 17);
  EXPECT_STREQ(s, "bc");
}

// Borrowed bytes belong to the lender: the string never frees them, and no
// other string ends up pointing at them, whichever way it gets the value.
// The lender here is a heap block freed after the strings are done with, so
// a stolen pointer shows up as a read after free (and a free by the string
// as a double free).
TEST(GString, BorrowedBytesStayWithTheStringTheyWereLentTo) {
  auto lender = std::make_unique<char[]>(32);
  // 13 bytes: "borrowed" (8), a NUL, "XYZ" (3) and the literal's NUL, so bytes + 9 reads "XYZ".
  std::memcpy(lender.get(), "borrowed\0" "XYZ", 13);
  char* const bytes = lender.get();
  {
    GString s;
    // Borrow takes the lender's pointer and length without copying: Buffer() is the lender's
    // address.
    s.Borrow(bytes, 8);
    EXPECT_TRUE(s.IsBorrowed());
    EXPECT_EQ(s.Buffer(), bytes);
    EXPECT_EQ(s.Length(), 8);
  }  // destroyed without freeing them

  GString moved;
  GString assigned("x");
  GString copied;
  GString grown;
  GString replaced;
  std::vector<GString> list;
  {
    GString a;
    a.Borrow(bytes, 8);
    moved = GString(std::move(a));
    assigned = std::move(a);
    copied = a;
    list.push_back(std::move(a));
    // Forty more elements force the vector to reallocate, which moves the element that came from
    // a; it too must not end up on the lent bytes.
    for (int i = 0; i < 40; ++i) list.emplace_back("grows the vector");  // elements move
    EXPECT_STREQ(a, "borrowed");  // the lent bytes are still its value

    grown.Borrow(bytes, 8);
    grown += " and grown";  // past its bytes: a block of its own
    EXPECT_FALSE(grown.IsBorrowed());
    EXPECT_STREQ(bytes + 9, "XYZ");  // nothing written past the lent bytes

    replaced.Borrow(bytes, 8);
    replaced = GString("a longer owned value");  // takes the other's block, frees nothing
    EXPECT_FALSE(replaced.IsBorrowed());
  }
  // All six strings must hold their own blocks before the lender is freed below.
  for (const GString* s : {&moved, &assigned, &copied, &list.front(), &grown, &replaced}) {
    EXPECT_NE(s->Buffer(), bytes);
    EXPECT_FALSE(s->IsBorrowed());
  }
  // Any string still pointing into the freed block would make the reads below a read after free.
  lender.reset();
  EXPECT_STREQ(moved, "borrowed");
  EXPECT_STREQ(assigned, "borrowed");
  EXPECT_STREQ(copied, "borrowed");
  EXPECT_STREQ(list.front(), "borrowed");
  EXPECT_STREQ(grown, "borrowed and grown");
  EXPECT_STREQ(replaced, "a longer owned value");
}

// Lent bytes are never written: every edit of a borrowed string, even one
// that would fit, gives it a block of its own first, so the lender can tell
// an unchanged string by its pointer. A borrowed string reads like any other.
TEST(GString, BorrowedStringEditsIntoABlockOfItsOwn) {
  using Edit = std::function<void(GString&)>;
  // name labels failures, edit is applied to a freshly borrowed string, and expected is its text
  // afterwards.
  struct Case {
    const char* name;
    Edit edit;
    const char* expected;
  } cases[] = {
      {"trim", [](GString& s) { s.Trim(); }, "Mixed Case"},
      {"trim left", [](GString& s) { s.TrimLeft(); }, "Mixed Case  "},
      {"trim right", [](GString& s) { s.TrimRight(); }, "  Mixed Case"},
      {"upper", [](GString& s) { s.ToUpper(); }, "  MIXED CASE  "},
      {"lower", [](GString& s) { s.ToLower(); }, "  mixed case  "},
      {"shorter text", [](GString& s) { s = "short"; }, "short"},
      {"counted text", [](GString& s) { s.Assign("abc", 3); }, "abc"},
      {"empty", [](GString& s) { s = ""; }, ""},
      {"own bytes from inside", [](GString& s) { s = s.Buffer() + 2; }, "Mixed Case  "},
      {"appended", [](GString& s) { s += "!"; }, "  Mixed Case  !"},
      {"replaced", [](GString& s) { s.Replace("Case", "Bag"); }, "  Mixed Bag  "},
      {"padded", [](GString& s) { s.PadRight(16, '.'); }, "  Mixed Case  .."},
  };
  for (const Case& c : cases) {
    // Layout: the 14-byte lent text, a NUL at index 14, then "guard" from index 15 to detect
    // writes past the loan.
    char bytes[] = "  Mixed Case  \0guard";
    bytes[14] = 0;
    GString s;
    // Even edits that shorten the text, such as trim, must move it into a block of its own.
    s.Borrow(bytes, 14);
    c.edit(s);
    EXPECT_STREQ(s, c.expected) << c.name;
    EXPECT_FALSE(s.IsBorrowed()) << c.name;
    EXPECT_NE(s.Buffer(), bytes) << c.name;
    EXPECT_STREQ(bytes, "  Mixed Case  ") << c.name;
    EXPECT_STREQ(bytes + 15, "guard") << c.name;
  }

  // Its own text given again changes nothing: it stays lent.
  char bytes[] = "lent";
  GString s;
  s.Borrow(bytes, 4);
  // Assigning its own buffer, re-assigning the same 4 bytes, and a Trim with nothing to trim leave
  // the value unchanged, so the string stays borrowed with the lender's pointer.
  s = s.Buffer();
  s.Assign(s.Buffer(), 4);
  s.Trim();
  EXPECT_TRUE(s.IsBorrowed());
  EXPECT_EQ(s.Buffer(), bytes);

  // A buffer that was lent bytes appends, cuts and clears in a block of its own.
  for (int edit = 0; edit < 3; ++edit) {
    char text[] = "abcdef";
    GStringBuffer b;
    b.Borrow(text, 6);
    if (edit == 0) b.Append("g", 1);
    if (edit == 1) b.Truncate(2);
    if (edit == 2) b.Clear().Append('z');
    EXPECT_STREQ(b, edit == 0 ? "g" : edit == 1 ? "" : "z") << edit;
    EXPECT_STREQ(text, "abcdef") << edit;
  }

  // A null pointer lends nothing: the string becomes empty and is not marked borrowed.
  s.Borrow(nullptr, 3);  // nothing to lend: empty
  EXPECT_STREQ(s, "");
  EXPECT_FALSE(s.IsBorrowed());
}

TEST(GString, AssignmentFromInsideItsOwnBlock) {
  GString s("hello world");
  const char* block = s.Buffer();
  // The source lies inside the string's own block: "world" starts 6 bytes in. The copy must handle
  // the overlap, and 6 bytes fit, so the block is kept.
  s = s.Buffer() + 6;
  EXPECT_STREQ(s, "world");
  EXPECT_EQ(s.Buffer(), block);
  s = s.Buffer();
  EXPECT_STREQ(s, "world");
  s = s;  // NOLINT: self-assignment on purpose
  EXPECT_STREQ(s, "world");
}

TEST(GString, CountedAssignmentTakesExactlyTheBytesGiven) {
  GString s("hello world");
  const char* block = s.Buffer();
  // Only the count is used: 3 bytes are taken from "abcdef" even though more follow.
  s.Assign("abcdef", 3);  // not a terminated run: only the count decides
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(s.Buffer(), block);
  s.Assign(s.Buffer() + 1, 2);  // from inside its own block
  EXPECT_STREQ(s, "bc");
  // The count is 3, but the NUL at index 1 ends the text, so Length() is 1.
  s.Assign("a\0b", 3);  // a NUL ends the text
  EXPECT_STREQ(s, "a");
  EXPECT_EQ(s.Length(), 1);
  s.Assign("0123456789abcdef", 16);  // larger: a new block of length + 1
  EXPECT_STREQ(s, "0123456789abcdef");
  EXPECT_EQ(s.Capacity(), 17);
  // A negative count and a null pointer both yield the empty string.
  s.Assign("xyz", -1);
  EXPECT_STREQ(s, "");
  s.Assign(nullptr, 5);
  EXPECT_STREQ(s, "");
}

TEST(GString, ConcatenationBlockIsExact) {
  GString a("abc");
  GString b = a + "de";
  EXPECT_STREQ(b, "abcde");
  // "abc" + "de" is 5 bytes, so the result block is 6: the two lengths plus one for the NUL.
  EXPECT_EQ(b.Capacity(), 6);
  GString c = "x" + a;
  EXPECT_STREQ(c, "xabc");
  EXPECT_EQ(c.Capacity(), 5);
  GString d = a + GString("");
  EXPECT_EQ(d.Capacity(), 4);
  GString e = a + 'z';
  EXPECT_STREQ(e, "abcz");
  EXPECT_EQ(e.Capacity(), 5);
  // The right operand points into a's own block while the result is built.
  GString f = a + a.Buffer();
  EXPECT_STREQ(f, "abcabc");

  GString g("0123456789");
  // g keeps its 11-byte block from "0123456789"; "ab", then "cd" and 'e', all fit, so the same
  // block and capacity 11 remain.
  g = "ab";
  const char* block = g.Buffer();
  g += "cd";
  g += 'e';
  EXPECT_STREQ(g, "abcde");
  EXPECT_EQ(g.Buffer(), block);
  EXPECT_EQ(g.Capacity(), 11);
}

TEST(GString, Comparisons) {
  GString s("Inbox");
  EXPECT_TRUE(s == "Inbox");
  EXPECT_FALSE(s == "INBOX");
  EXPECT_TRUE("Inbox" == s);
  EXPECT_TRUE(s == GString("Inbox"));
  EXPECT_TRUE(s != "inbox");
  EXPECT_TRUE(s.EqualsNoCase("INBOX"));
  EXPECT_TRUE(s.Equals("iNbOx", false));
  EXPECT_FALSE(s.Equals("iNbOx", true));
  EXPECT_FALSE(s.EqualsNoCase("Inbo"));
  EXPECT_TRUE(s < "Inboy");
  EXPECT_TRUE(s > "Inbo");
  // Bytes compare as unsigned: 0xE0 is 224, above 'z' at 122.
  EXPECT_TRUE(GString("\xe0") > "z");  // byte-wise, unsigned
  EXPECT_TRUE(GString().IsEmpty());
  // A default string compares equal to a null pointer.
  EXPECT_TRUE(GString() == nullptr);
}

// ---- slicing and search ---------------------------------------------------

TEST(GString, MidLeftRight) {
  const GString s("abcdef");
  struct Row {
    int32_t start, count;
    const char* expected;
  };
  // A count of -1 means "to the end"; a count past the end is clamped, so {4, 10} gives "ef"; a
  // start at or beyond the length, or a negative start, gives "".
  const Row mid[] = {
      {0, -1, "abcdef"}, {2, -1, "cdef"}, {2, 2, "cd"},  {4, 10, "ef"}, {5, 1, "f"},
      {6, 1, ""},        {7, -1, ""},     {-1, 3, ""},   {0, 0, ""},    {-5, -1, ""},
  };
  for (size_t i = 0; i < std::size(mid); ++i) {
    SCOPED_TRACE(i);
    GString r = s.Mid(mid[i].start, mid[i].count);
    EXPECT_STREQ(r, mid[i].expected);
    // Each slice gets a block of exactly its length + 1, and none when empty.
    EXPECT_EQ(r.Capacity(), r.IsEmpty() ? 0 : r.Length() + 1);  // exactly count bytes, none for ""
  }
  EXPECT_STREQ(s.Left(3), "abc");
  EXPECT_STREQ(s.Left(10), "abcdef");
  EXPECT_STREQ(s.Left(0), "");
  EXPECT_STREQ(s.Right(2), "ef");
  EXPECT_STREQ(s.Right(6), "abcdef");
  // Right clamps differently from Left: Right(7) on 6 bytes gives "", while Left(10) gives the
  // whole text.
  EXPECT_STREQ(s.Right(7), "");
  EXPECT_STREQ(s.Right(0), "");
  EXPECT_STREQ(GString().Mid(0, -1), "");
}

TEST(GString, FindAndFindLast) {
  struct Row {
    const char* text;
    const char* sub;
    int32_t start, maxPos;
    bool caseSensitive;
    int32_t find, findLast;
  };
  // maxPos bounds where a hit may begin: with maxPos 3 the second "bc" at 4 is out, so both
  // searches give 1, while a hit exactly at maxPos still counts. FindLast also honours start: from
  // 2 it finds 4. On "abc" the empty pattern gives 0 forwards and 2 backwards.
  const Row rows[] = {
      {"abcabc", "bc", 0, -1, true, 1, 4},
      {"abcabc", "bc", 2, -1, true, 4, 4},
      {"abcabc", "bc", 5, -1, true, -1, -1},
      {"abcabc", "bc", 6, -1, true, -1, -1},   // start at the length
      {"abcabc", "bc", -1, -1, true, -1, -1},  // negative start
      {"abcabc", "bc", 0, 3, true, 1, 1},      // the second hit passes maxPos
      {"abcabc", "bc", 2, 3, true, -1, -1},
      {"abcabc", "bc", 0, 1, true, 1, 1},      // a hit at maxPos counts
      {"abcabc", "BC", 0, -1, true, -1, -1},
      {"abcabc", "BC", 0, -1, false, 1, 4},
      {"aBcAbC", "bc", 0, -1, false, 1, 4},
      {"abc", "", 0, -1, true, 0, 2},          // the empty pattern hits at start
      {"", "", 0, -1, true, -1, -1},           // nothing is found in ""
      {"", "a", 0, -1, true, -1, -1},
      {"aaaa", "aa", 0, -1, true, 0, 2},       // each retry starts one byte on
      {"abc", "abcd", 0, -1, true, -1, -1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    GString s(r.text);
    // Both searches get the same arguments so each row checks the two against each other.
    EXPECT_EQ(s.Find(r.sub, r.start, r.maxPos, r.caseSensitive), r.find);
    EXPECT_EQ(s.FindLast(r.sub, r.start, r.maxPos, r.caseSensitive), r.findLast);
  }
}

TEST(GString, StartsWithEndsWith) {
  GString s("Subject: Hi");
  EXPECT_TRUE(s.StartsWith("Subject:"));
  EXPECT_FALSE(s.StartsWith("SUBJECT:"));
  // A second argument of false makes the prefix test ignore case.
  EXPECT_TRUE(s.StartsWith("SUBJECT:", false));
  EXPECT_TRUE(s.StartsWith(""));
  EXPECT_FALSE(s.StartsWith("Subject: Hi!"));
  EXPECT_TRUE(s.EndsWith("Hi"));
  EXPECT_TRUE(s.EndsWith("hI", false));
  EXPECT_FALSE(s.EndsWith("hI"));
  EXPECT_TRUE(s.EndsWith("Subject: Hi"));
  EXPECT_FALSE(s.EndsWith("XSubject: Hi"));
  EXPECT_TRUE(GString().EndsWith(""));
}

// ---- editing --------------------------------------------------------------

TEST(GString, CaseMappingIsAsciiOnly) {
  // Only ASCII letters change case; 0xE0 and 0xC0 pass through in both directions.
  GString s("aZ09\xe0\xc0-");
  EXPECT_STREQ(s.ToUpper(), "AZ09\xe0\xc0-");
  EXPECT_STREQ(s.ToLower(), "az09\xe0\xc0-");
}

TEST(GString, Trim) {
  struct Row {
    const char* text;
    bool alsoControl;
    const char *left, *right, *both;
  };
  // Without alsoControl only spaces are trimmed, so tabs and CR/LF stay; with it they are trimmed
  // too.
  const Row rows[] = {
      {"  ab c  ", false, "ab c  ", "  ab c", "ab c"},
      {"\t ab \r\n", false, "\t ab \r\n", "\t ab \r\n", "\t ab \r\n"},
      {"\t ab \r\n", true, "ab \r\n", "\t ab", "ab"},
      {"   ", false, "", " ", ""},  // TrimRight keeps the first byte
      {"\r\n", true, "", "\r", ""},
      {"x", false, "x", "x", "x"},
      {"", true, "", "", ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_STREQ(GString(r.text).TrimLeft(r.alsoControl), r.left);
    EXPECT_STREQ(GString(r.text).TrimRight(r.alsoControl), r.right);
    EXPECT_STREQ(GString(r.text).Trim(r.alsoControl), r.both);
  }
}

TEST(GString, Replace) {
  struct Row {
    const char *text, *what, *with;
    bool caseSensitive;
    const char* expected;
  };
  // Matches are replaced left to right without overlap: "aaaa" with "aa" becomes "bb". An empty
  // pattern leaves the text as it is. Ignoring case replaces all three greetings.
  const Row rows[] = {
      {"aaa", "a", "aa", true, "aaaaaa"},  // inserted text is not rescanned
      {"abab", "ab", "", true, ""},
      {"aaaa", "aa", "b", true, "bb"},
      {"Hello hello HELLO", "hello", "x", true, "Hello x HELLO"},
      {"Hello hello HELLO", "hello", "x", false, "x x x"},
      {"abc", "z", "y", true, "abc"},
      {"abc", "", "y", true, "abc"},
      {"", "a", "b", true, ""},
      {"a.b.c", ".", "::", true, "a::b::c"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_STREQ(GString(r.text).Replace(r.what, r.with, r.caseSensitive), r.expected);
  }
}

TEST(GString, Padding) {
  struct Row {
    const char* text;
    int32_t width;
    const char *left, *right;
  };
  // A width at or below the length, or a negative width, changes nothing; an empty text is filled
  // to the full width.
  const Row rows[] = {
      {"7", 2, "07", "70"}, {"123", 2, "123", "123"}, {"12", 2, "12", "12"},
      {"", 3, "000", "000"}, {"ab", -1, "ab", "ab"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(GString(rows[i].text).PadLeft(rows[i].width, '0'), rows[i].left);
    EXPECT_STREQ(GString(rows[i].text).PadRight(rows[i].width, '0'), rows[i].right);
  }
}

TEST(GString, GetToken) {
  struct Row {
    const char *text, *separator, *token, *rest;
  };
  // The token is the text before the separator with leading spaces removed, and the text keeps
  // what follows: "  key: value" gives "key" and " value". Without a separator the token is empty
  // and the text is unchanged.
  const Row rows[] = {
      {"  key: value", ":", "key", " value"},
      {"a b c", " ", "a", "b c"},
      {"a::b", "::", "a", ":b"},  // only the separator's first byte is dropped
      {"abc", ",", "", "abc"},    // no separator: nothing taken
      {",abc", ",", "", "abc"},
      {"abc,", ",", "abc", ""},
      {"aXb", "x", "", "aXb"},    // case-sensitive
      {"", ",", "", ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    GString s(rows[i].text);
    EXPECT_STREQ(s.GetToken(rows[i].separator), rows[i].token);
    EXPECT_STREQ(s, rows[i].rest);
  }
}

TEST(GString, GetQuotedToken) {
  struct Row {
    const char* text;
    const char* separators;
    bool singleQuotes;
    bool inQuoteBefore;
    const char* token;
    const char* rest;
    bool inQuoteAfter;
  };
  // Quotes are dropped and shield separators; a backslash makes the next byte literal; inQuote
  // carries an open quote from one call to the next. With singleQuotes, ' quotes and " is an
  // ordinary byte.
  const Row rows[] = {
      {"a\"b;c\"d;e", ";", false, false, "ab;c", "e", false},
      {"plain;rest;more", ";", false, false, "plain", "rest;more", false},
      {"last", ";", false, false, "last", "", false},
      {"", ";", false, false, "", "", false},
      {"a\\;b;c", ";", false, false, "a;b", "c", false},     // escaped separator
      {"a\\\"b;c", ";", false, false, "a\"b", "c", false},   // escaped quote
      {"a\\\\b;c", ";", false, false, "a\\b", "c", false},   // escaped backslash
      {"ab\\", ";", false, false, "ab", "", false},          // trailing backslash
      {"'x;y'z;w", ";", true, false, "x;y", "w", false},
      {"a\"b;c", ";", true, false, "a\"b", "c", false},      // " is plain with single quotes
      {"a,b;c", ",;", false, false, "a", "b;c", false},
      {"b;c\"d;e", ";", false, true, "b;c", "e", false},     // a quote begun in an earlier call
      {"a\"b;c", ";", false, false, "ab;c", "", true},       // unterminated: still inside
      {"\"q\" x\\;y;z", ";", false, false, "q", "z", false}, // all after the closing quote dropped
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    GString s(r.text);
    bool inQuote = r.inQuoteBefore;
    EXPECT_STREQ(s.GetQuotedToken(r.separators, inQuote, r.singleQuotes), r.token);
    EXPECT_STREQ(s, r.rest);
    EXPECT_EQ(inQuote, r.inQuoteAfter);
  }

  // A list taken apart call by call.
  GString list("one;\"two;2\";three\\;3");
  bool inQuote = false;
  EXPECT_STREQ(list.GetQuotedToken(";", inQuote), "one");
  EXPECT_STREQ(list.GetQuotedToken(";", inQuote), "two;2");
  EXPECT_STREQ(list.GetQuotedToken(";", inQuote), "three;3");
  EXPECT_TRUE(list.IsEmpty());
}

TEST(GString, PlaceholdersAndFormat) {
  // Placeholders are numbered from 1 and may repeat or come in any order. A number with no
  // argument ({4}), a spaced one ({ 1}) and an unclosed one ({1) are copied unchanged.
  EXPECT_STREQ(GString::Format("{1} of {2}", 3, 10), "3 of 10");
  EXPECT_STREQ(GString::Format("File {1} not found.", GFormatArg::Quoted("a b.txt")), "File \"a b.txt\" not found.");
  EXPECT_STREQ(GString::Format("{2}{1}{3}{1}", "a", GString("b"), -7), "ba-7a");
  EXPECT_STREQ(GString::Format("{1} {4} { 1} {1", "x"), "x {4} { 1} {1");

  GString s("{1}/{1}");
  // Every occurrence of the placeholder is filled; with the quoting flag even "" becomes a pair of
  // double quotes.
  EXPECT_STREQ(s.FillPlaceholder(1, int32_t{-5}), "-5/-5");
  GString q("<{2}>");
  EXPECT_STREQ(q.FillPlaceholder(2, "", true), "<\"\">");
}

TEST(GString, Hexadecimal) {
  struct HexRow {
    const char* text;
    uint32_t value;
  };
  // Upper- and lower-case digits both convert, and "" gives 0.
  const HexRow toInt[] = {{"1G", 16},    {"FF", 255},   {"ff", 255},          {"", 0},
                          {"0100", 256}, {"zz", 0},     {"7fffffff", 0x7fffffffu}, {"a1", 161}};
  for (size_t i = 0; i < std::size(toInt); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GString(toInt[i].text).HexToInt(), toInt[i].value);
  }
  // Output is upper case with an even number of digits, so 15 gives "0F" and 0x12345 gives
  // "012345".
  const HexRow toHex[] = {{"00", 0},         {"0F", 15},       {"FF", 255},        {"0100", 256},
                          {"012345", 0x12345}, {"FFFFFFFF", 0xFFFFFFFFu}, {"10000000", 0x10000000u}};
  for (size_t i = 0; i < std::size(toHex); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(GString::IntToHex(toHex[i].value), toHex[i].text);
  }
}

TEST(GString, CopyToStaysInBounds) {
  struct Row {
    int32_t size;
    const char* expected;
  };
  // size counts the terminator: 5 gives "hell" plus NUL, and 1 gives only the NUL. Bytes from
  // index size on must stay 'X'.
  const Row rows[] = {{10, "hello"}, {6, "hello"}, {5, "hell"}, {2, "h"}, {1, ""}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    char dest[16];
    std::memset(dest, 'X', sizeof dest);
    GString("hello").CopyTo(dest, rows[i].size);
    EXPECT_STREQ(dest, rows[i].expected);
    for (int32_t k = rows[i].size; k < 16; ++k) EXPECT_EQ(dest[k], 'X') << k;
  }
  char untouched = 'X';
  // A size of 0 writes no byte at all.
  GString("hello").CopyTo(&untouched, 0);
  EXPECT_EQ(untouched, 'X');
}

// ---- Match ------------------------------------------------------------------

TEST(GString, Match) {
  struct Row {
    const char* text;
    const char* pattern;
    bool matches;
  };
  // ^ anchors only at the pattern's start and $ only at its end; elsewhere both are literal. A
  // backslash escapes, . is any byte, classes take ranges and ^ negates anywhere inside them, and
  // * + ? {n} {n,} {n,m} repeat. Unclosed classes and trailing backslashes never match.
  const Row rows[] = {
      // literals and the anchor
      {"abc", "b", true},
      {"abc", "d", false},
      {"abc", "^a", true},
      {"abc", "^b", false},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"a^b", "a^b", true},
      // escapes and any byte
      {"a.c", "a\\.c", true},
      {"abc", "a\\.c", false},
      {"a*c", "^a\\*c$", true},
      {"abc", "a.c", true},
      {"ac", "a.c", false},
      // classes
      {"b", "[abc]", true},
      {"d", "[abc]", false},
      {"m", "^[a-z]$", true},
      {"M", "^[a-z]$", false},
      {"C", "^[0-9A-F]$", true},
      {"G", "^[0-9A-F]$", false},
      {"]", "[\\]]", true},
      {"-", "^[a\\-z]$", true},
      {"b", "^[a\\-z]$", false},
      {"-", "^[a-]$", true},
      {"#", "^[.]$", true},  // "." in a class is any byte
      {"d", "[^abc]", true},
      {"a", "^[^abc]$", false},
      {"a", "^[ab^]$", false},  // "^" negates wherever it stands
      {"x", "^[ab^]$", true},
      {"x", "[^.]", false},
      {"\xe9", "^[\xe0-\xef]$", true},
      // repetition
      {"ac", "^ab*c$", true},
      {"abbbc", "^ab*c$", true},
      {"adc", "^ab*c$", false},
      {"ac", "^ab+c$", false},
      {"abbc", "^ab+c$", true},
      {"ac", "^ab?c$", true},
      {"abc", "^ab?c$", true},
      {"abbc", "^ab?c$", false},
      {"abbc", "^ab{2}c$", true},
      {"abc", "^ab{2}c$", false},
      {"abbbc", "^ab{2}c$", false},
      {"abbbbc", "^ab{2,}c$", true},
      {"abc", "^ab{2,}c$", false},
      {"abbbc", "^ab{1,3}c$", true},
      {"abbbbc", "^ab{1,3}c$", false},
      {"ac", "^ab{0,1}c$", true},
      {"a{b", "^a{b$", true},  // not a count: a literal brace
      {"x12-345", "^x[0-9]{2}-[0-9]{3}$", true},
      // lazy repetition still backtracks to a match
      {"aab", "^a*ab$", true},
      {"xaaay", "a+y", true},
      {"abcabd", "^.*abd$", true},
      {"abcabd", "^a.*c$", false},
      // "$"
      {"abc", "c$", true},
      {"abcd", "c$", false},
      {"abc", "^abc$", true},
      {"", "^$", true},
      {"a", "^$", false},
      {"a$b", "a$b", true},  // inside the pattern: a literal byte
      {"ab", "a$b", false},
      {"cost $5", "t $[0-9]", true},
      {"ab$x", "$x", true},
      // quote levels
      {"> > text", "^> *>", true},
      {">>text", "^> *>", true},
      {"> text", "^> *>", false},
      {" > > x", "^> *>", false},
      // malformed patterns
      {"abc", "[abc", false},
      {"abc", "a[bc", false},
      {"abc", "abc\\", false},
      {"abc", "[a\\", false},
      {"a", "a$b", false},     // continues after "$" met the end
      {"a", "^a$.", false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << i << ": \"" << rows[i].text << "\" ~ \"" << rows[i].pattern << "\"");
    // Only the sign of the result is checked: any value of 0 or more is a match, and -1 is no
    // match.
    int32_t result = GString(rows[i].text).Match(rows[i].pattern);
    if (rows[i].matches)
      EXPECT_GE(result, 0);
    else
      EXPECT_EQ(result, -1);
  }
  // A null pattern never matches.
  EXPECT_EQ(GString("abc").Match(nullptr), -1);
}
