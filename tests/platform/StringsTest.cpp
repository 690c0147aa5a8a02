// CString members, time formatting and the byte-exact wide-string round trip.
#include <gtest/gtest.h>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/encoding.h"

TEST(EncodingTest, InvalidUtf8PathSurvivesRoundTrip) {
  // The paths mix plain ASCII, valid UTF-8 and byte runs that are not valid UTF-8, and each must
  // come back byte for byte.
  const std::string paths[] = {
      "/data/Folder 1/Inv-2024_001.pdf",
      "/data/caf\xc3\xa9/\xe2\x82\xac-invoice.pdf",  // valid UTF-8
      "/data/latin1-\xe9t\xe9/x.pdf",                // Latin-1 bytes, not UTF-8
      std::string("/data/\xff\xfe\x80/\xc3(bad", 16),
      "/data/overlong-\xc0\xaf.pdf",
      "/data/surrogate-\xed\xa0\x80.pdf",
  };
  for (const auto& p : paths) {
    const std::wstring wide = platform::AnsiToWide(p);
    // The path is streamed on failure, so a broken case shows which one it was.
    EXPECT_EQ(platform::WideToAnsi(wide), p) << p;
  }
  EXPECT_EQ(platform::AnsiToWide("caf\xc3\xa9"), L"caf\u00e9");
  // A byte that is not valid UTF-8 becomes 0xDC00 plus the byte, here 0xE9 giving 0xDCE9, so
  // WideToAnsi can restore the byte.
  EXPECT_EQ(platform::AnsiToWide("\xe9"), std::wstring(1, wchar_t(0xDCE9)));
  // Every length of sequence, and what has no UTF-8 form.
  EXPECT_EQ(platform::WideToAnsi(L"a\u00e9\u20ac\U0001F600z"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  EXPECT_EQ(platform::AnsiToWide("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"), L"a\u00e9\u20ac\U0001F600z");
  // A lone surrogate and a value above the Unicode range have no UTF-8 form, and each becomes one
  // question mark.
  EXPECT_EQ(platform::WideToAnsi(std::wstring{wchar_t(0xD800), wchar_t(0x110000), L'x'}), "??x");
  // A sequence cut short is not decoded, so each of its bytes is kept on its own in the 0xDC00
  // range.
  EXPECT_EQ(platform::AnsiToWide("\xf0\x9f"), (std::wstring{wchar_t(0xDCF0), wchar_t(0xDC9F)}));
}

TEST(CStringTest, MembersBehaveAsMfc) {
  CString s("  Hello, World  ");
  s.Trim();
  EXPECT_EQ(s, "Hello, World");
  // Positions count from zero in the trimmed text, so the comma is at 5, W at 7 and the second o
  // at 8.
  EXPECT_EQ(s.Find(','), 5);
  EXPECT_EQ(s.Find("World"), 7);
  EXPECT_EQ(s.Find('o', 5), 8);
  EXPECT_EQ(s.Find('x'), -1);
  // A start past the end gives -1 instead of failing.
  EXPECT_EQ(s.Find('o', 100), -1);
  EXPECT_EQ(s.ReverseFind('o'), 8);
  EXPECT_EQ(s.Left(5), "Hello");
  EXPECT_EQ(s.Right(5), "World");
  EXPECT_EQ(s.Mid(7), "World");
  EXPECT_EQ(s.Mid(7, 2), "Wo");
  EXPECT_EQ(s.Mid(50), "");
  // Out-of-range counts are clamped: a negative count gives nothing and an oversized one gives the
  // whole string.
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Right(99), "Hello, World");
  EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
  EXPECT_LT(CString("abc").Compare("abd"), 0);

  CString path("C:\\dir\\file.pdf");
  // Replace returns the number of replacements made.
  EXPECT_EQ(path.Replace('\\', '_'), 2);
  EXPECT_EQ(path, "C:_dir_file.pdf");
  CString repl("a--b--c");
  EXPECT_EQ(repl.Replace("--", "+"), 2);
  EXPECT_EQ(repl, "a+b+c");
  CString upper("report.pdf");
  EXPECT_EQ(upper.MakeUpper(), "REPORT.PDF");

  CString f;
  // A precision on %d pads with zeros, so 124, 0 and 7 become 0124, 00 and 07.
  f.Format("%.4d%.2d%.2d", 124, 0, 7);
  EXPECT_EQ(f, "01240007");
  f.AppendFormat("-%s", "x");
  EXPECT_EQ(f, "01240007-x");

  CString del("abcdef");
  del.Delete(1, 2);
  EXPECT_EQ(del, "adef");
  del.Insert(1, "bc");
  EXPECT_EQ(del, "abcdef");
  CString trimmed("xxabcxx");
  EXPECT_EQ(trimmed.Trim('x'), "abc");

  int pos = 0;
  const CString list("a;b;;c");
  std::vector<std::string> tokens;
  // Tokenize skips empty tokens between repeated separators and sets pos to -1 once the text is
  // used up.
  for (CString t = list.Tokenize(";", pos); pos != -1; t = list.Tokenize(";", pos)) tokens.push_back(t.str());
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CTimeTest, FormatsLocalAndUtc) {
  const CTime t(static_cast<std::time_t>(1700000000));  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(t.FormatGmt("%d/%m/%Y-%H:%M:%S"), "14/11/2023-22:13:20");
  std::tm gmt{};
  ASSERT_TRUE(t.GetGmtTm(gmt));
  // tm_year counts from 1900 and tm_mon from zero.
  EXPECT_EQ(gmt.tm_year, 123);
  EXPECT_EQ(gmt.tm_mon, 10);
  const CTime later = t + CTimeSpan(1, 2, 3, 4);
  // The span is days, hours, minutes and seconds: 86400 + 7200 + 180 + 4 = 93784.
  EXPECT_EQ((later - t).GetTotalSeconds(), 93784);
  // GetHours gives the hours part of the span, not the total hours.
  EXPECT_EQ((later - t).GetHours(), 2);
  const CTime local(2024, 2, 29, 12, 30, 0);
  EXPECT_EQ(local.GetMonth(), 2);
  EXPECT_EQ(local.GetDay(), 29);
  EXPECT_EQ(local.Format("%Y-%m-%d %H:%M"), "2024-02-29 12:30");
}
