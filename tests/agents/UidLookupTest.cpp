// The identifier lookup the POP3 and IMAP agents match an index through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/UidLookup.h"

TEST(UidLookup, FindsTheFirstRowOfEachIdentifierAndTrustsOnlyRowsStillThere) {
  std::vector<std::string> table;
  for (int i = 0; i < 1000; ++i) table.push_back("uid" + std::to_string(i));
  table[500] = "uid7";  // listed twice: the first row wins
  table[600] = "";      // no identifier: never found
  auto at = [&table](size_t row) { return table[row].c_str(); };
  UidLookup lookup;
  EXPECT_EQ(lookup.Find("uid1", table.size(), at), -1);  // not built yet
  lookup.Build(table.size(), at);
  ASSERT_FALSE(lookup.Empty());
  EXPECT_EQ(lookup.Rows(), table.size());
  struct Case {
    const char* id;
    size_t rows;  // the table's size at the lookup
    int32_t want;
  } cases[] = {
      {"uid0", 1000, 0}, {"uid999", 1000, 999}, {"uid7", 1000, 7},    {"uid500", 1000, -1},
      {"", 1000, -1},    {"UID1", 1000, -1},    {"uid999", 999, -1},  {"uid5", 6, 5},
      {"uid", 1000, -1}, {"uid10x", 1000, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup.Find(c.id, c.rows, at), c.want) << c.id << " in " << c.rows;
  // Only the rows Find can answer are first rows.
  for (size_t row : {size_t{0}, size_t{7}, size_t{499}, size_t{999}}) EXPECT_TRUE(lookup.IsFirst(row)) << row;
  for (size_t row : {size_t{500}, size_t{600}, size_t{1000}}) EXPECT_FALSE(lookup.IsFirst(row)) << row;
  lookup.Clear();
  EXPECT_TRUE(lookup.Empty());
  EXPECT_EQ(lookup.Find("uid0", table.size(), at), -1);
  EXPECT_FALSE(lookup.IsFirst(0));
}
