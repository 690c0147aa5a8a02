// CTool_String: wide-string round trips, bytes that are not UTF-8 included.
#include <gtest/gtest.h>

#include <cwchar>

#include "common/Tool_String.h"

namespace {

TEST(ToolStringTest, RoundTripsAreByteExact) {
  CTool_String tool;
  // The last two strings are not valid UTF-8 and must still come back byte for byte.
  for (const char* text : {"", "/data/Folders.xml", "caf\xC3\xA9 \xE2\x82\xAC", "latin1 \xE9t\xE9", "\xFF\xFE"}) {
    BSTR wide = tool.AnsiToBSTR(text);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(tool.BSTRToString(wide), text);
    SysFreeString(wide);
  }
  BSTR euro = tool.AnsiToBSTR("\xE2\x82\xAC");
  // Valid UTF-8 is decoded, so the three-byte euro sign becomes a single wide character.
  EXPECT_EQ(std::wcslen(euro), 1u);
  EXPECT_EQ(euro[0], L'\x20AC');
  SysFreeString(euro);
}

TEST(ToolStringTest, NullInputs) {
  CTool_String tool;
  EXPECT_EQ(tool.AnsiToBSTR(nullptr), nullptr);
  EXPECT_TRUE(tool.BSTRToString(nullptr).IsEmpty());
  SysFreeString(nullptr);
}

}  // namespace
