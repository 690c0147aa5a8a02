// CMap's iteration order (observable by callers) and the array and list basics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/containers.h"

namespace {
using StringMap = CMap<CString, LPCSTR, int, int>;

std::vector<std::string> KeysInOrder(const StringMap& map) {
  std::vector<std::string> keys;
  for (POSITION pos = map.GetStartPosition(); pos;) {
    CString key;
    int value;
    map.GetNextAssoc(pos, key, value);
    keys.push_back(key.str());
  }
  return keys;
}
}  // namespace

// Worked example: hashes (h*33 + signed byte) mod 17 give
// BETA->1, F018->2, Z->5, ACME->11, F001->13, F002->14, F003->15, "été"->15.
TEST(CMapTest, IteratesBucketsInOrderNewestFirstWithinBucket) {
  EXPECT_EQ(HashKey("F001"), 2569495u);
  EXPECT_EQ(HashKey("\xc3\xa9t\xc3\xa9"), 4219623820u);  // bytes >= 0x80 count negative

  StringMap map;
  int n = 0;
  for (const char* key : {"F001", "F002", "F003", "ACME", "BETA", "Z", "\xc3\xa9t\xc3\xa9", "F018"}) map[key] = n++;
  const std::vector<std::string> expected = {"BETA", "F018", "Z", "ACME", "F001", "F002", "\xc3\xa9t\xc3\xa9", "F003"};
  EXPECT_EQ(KeysInOrder(map), expected);

  // Replacing a value keeps the entry's place.
  map.SetAt("F003", 99);
  EXPECT_EQ(KeysInOrder(map), expected);
  int value = 0;
  ASSERT_TRUE(map.Lookup("F003", value));
  EXPECT_EQ(value, 99);

  EXPECT_TRUE(map.RemoveKey("\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(map.RemoveKey("missing"));
  EXPECT_EQ(map.GetCount(), 7);
  EXPECT_EQ(KeysInOrder(map).back(), "F003");
}

TEST(CArrayTest, AddRemoveInsert) {
  CArray<CString> a;
  a.Add("x");
  a.Add("z");
  a.InsertAt(1, "y");
  ASSERT_EQ(a.GetSize(), 3);
  EXPECT_EQ(a[1], "y");
  a.RemoveAt(0);
  EXPECT_EQ(a.GetAt(0), "y");
  EXPECT_THROW(a.RemoveAt(5), std::out_of_range);

  CList<int> l;
  l.AddTail(2);
  l.AddHead(1);
  EXPECT_EQ(l.RemoveHead(), 1);
  EXPECT_EQ(l.GetCount(), 1);
}
