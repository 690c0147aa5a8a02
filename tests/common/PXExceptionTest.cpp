// The error classes: how each constructor fills its record, and what it writes.
#include <gtest/gtest.h>

#include <cerrno>

#include "CommonTestSupport.h"
#include "common/PXException.h"
#include "platform/fileexception.h"

namespace {

using namespace PXEXCEPTION;

// Checks how the exception classes fill an ErrorRecord. The catalogue text comes from the error
// code. The detail text comes from a PDF-library code, the system error, a file exception or the
// given text. Module, function, line, path and time are recorded too. Each test runs inside a
// commontest::ErrorLogScope held by the fixture. The last test shows that a record reaches the
// error log only when the write flag is set.
class PXExceptionTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
};

TEST_F(PXExceptionTest, PdfLibraryCodesChooseTheDetailText) {
  const std::pair<int, const char*> cases[] = {
      {404, "Invalid password"},
      {405, "Document is not encrypted"},
      {401, "Could not open input file"},
      {409, "Invalid file structure, file is damaged"},
      {501, "The specified FileHandle was invalid"},
      {0, "Unknow error"},
      {413, "Unknow error"},
      {600, "Unknow error"},
  };
  for (const auto& [code, text] : cases) {
    // With this module name and the last flag TRUE, the internal code picks a fixed detail text
    // and the given text is ignored. Codes without an entry give "Unknow error".
    CPXException e(121, code, 10, "CTool_QuickPDFLib", "Open", "ignored", "/x.pdf", FALSE, FALSE, TRUE);
    const ErrorRecord r = e.GetErrorRecord();
    EXPECT_EQ(r.DetailText, text) << code;
    EXPECT_EQ(r.InternalCode, code);
    EXPECT_EQ(r.CatalogueText, "Error while creating CImageObject");
  }
}

TEST_F(PXExceptionTest, LastErrorReplacesTheInternalCodeAndText) {
  // errno is set first because the flag before last makes the constructor read the current system
  // error. Its number replaces the internal code and its message replaces the detail text.
  errno = ENOENT;
  CPXException e(4020, 4020, 77, "CTool_Global", "GetOSVersionInfo", "ignored", "", FALSE, TRUE, FALSE);
  const ErrorRecord r = e.GetErrorRecord();
  EXPECT_EQ(r.InternalCode, ENOENT);
  EXPECT_EQ(r.DetailText, "No such file or directory");
  EXPECT_EQ(r.CatalogueText, "RtlGetVersion was not found");
  EXPECT_EQ(r.Line, 77);
  EXPECT_EQ(r.Module, "CTool_Global");
  EXPECT_EQ(r.Function, "GetOSVersionInfo");
}

TEST_F(PXExceptionTest, RecordFieldsAndLineFeeds) {
  const CTime before = CTime::GetCurrentTime();
  CPXException_General e(0, -1, 5, "M", "F", "one\r\ntwo\nthree\r", "/dir");
  const ErrorRecord r = e.GetErrorRecord();
  // CR LF becomes CR, a lone LF is removed, and a trailing lone CR stays, so the detail holds no
  // line feed.
  EXPECT_EQ(r.DetailText, "one\rtwothree\r");
  EXPECT_EQ(r.InternalCode, -1);
  EXPECT_EQ(r.FileOrDirectory, "/dir");
  EXPECT_EQ(r.CatalogueText, "There's an error !");
  EXPECT_GE(r.Time, before);
  EXPECT_LE(r.Time, CTime::GetCurrentTime());
}

TEST_F(PXExceptionTest, ImageErrorsTakeThePathBeforeTheText) {
  // The image class takes the path before the text, the reverse of the general class's order.
  CPXException_Image e(140, 7, 12, "CTool_QuickPDFLib", "GetPageText", "/docs/a.pdf", "page 3 failed", FALSE);
  const ErrorRecord r = e.GetErrorRecord();
  EXPECT_EQ(r.FileOrDirectory, "/docs/a.pdf");
  EXPECT_EQ(r.DetailText, "page 3 failed");
  EXPECT_EQ(r.CatalogueText, "Error when saving image");
}

TEST_F(PXExceptionTest, FileExceptionIsTakenOverWrittenOrNot) {
  for (BOOL writeLog : {FALSE, TRUE}) {
    // Any leak or double free of the exception shows under the sanitizers.
    CPXException_General e(CFileException::FromErrno(EACCES, "/locked.pdf"), 4010, 99, "Tool_FileSystem", "DeleteFileA",
                           writeLog);
    const ErrorRecord r = e.GetErrorRecord();
    // The file exception's cause becomes the internal code and its file name the path. The detail
    // includes the system message and is capped at 255 characters, as the 400-character name
    // shows. A null exception leaves the detail empty.
    EXPECT_EQ(r.InternalCode, CFileException::accessDenied);
    EXPECT_EQ(r.FileOrDirectory, "/locked.pdf");
    EXPECT_NE(r.DetailText.Find("Permission denied"), -1) << r.DetailText;
    EXPECT_LE(r.DetailText.GetLength(), 255);
  }
  const std::string longName(400, 'n');
  CPXException e(CFileException::FromErrno(ENOENT, longName.c_str()), 4010, 1, "M", "F", FALSE);
  EXPECT_EQ(e.GetErrorRecord().DetailText.GetLength(), 255);
  CPXException none(nullptr, 4010, 1, "M", "F", FALSE);
  EXPECT_TRUE(none.GetErrorRecord().DetailText.IsEmpty());
}

TEST_F(PXExceptionTest, VirtualOperations) {
  CPXException_General general(4010, 0, 1, "M", "F", "t", "");
  CPXException& base = general;
  EXPECT_EQ(base.GetErrorCode(), 4010);
  EXPECT_EQ(base.GetErrorMessage(), "Impossible to delete file");
  // The language is stored and read back, yet code 4010 gives the same text afterwards.
  base.SetLanguage(3);
  EXPECT_EQ(base.GetLanguage(), 3);
  EXPECT_EQ(base.GetErrorMessage(), "Impossible to delete file");
  CPXException_General unknown(2000, 0, 1, "M", "F", "t", "");
  EXPECT_TRUE(unknown.GetErrorMessage().IsEmpty());
  EXPECT_TRUE(unknown.GetErrorRecord().CatalogueText.IsEmpty());
}

TEST_F(PXExceptionTest, WritesItsRecordOnlyWhenAsked) {
  commontest::TempDir dir;
  const std::string log = dir / "VeltranelogError.txt";
  ASSERT_EQ(SetErrorLogPath(log.c_str()), TRUE);
  { CPXException quiet(0, 0, 1, "M", "F", "quiet", "", FALSE, FALSE, FALSE); }
  EXPECT_FALSE(std::filesystem::exists(log));
  { CPXException loud(0, 0, 2, "M", "F", "loud", "", TRUE, FALSE, FALSE); }
  const std::vector<std::string> lines = commontest::ReadLines(log);
  // A written record spans seven lines. The given text sits on the last line, after a comma and
  // before a tab.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[6].find(", loud\t"), std::string::npos);
}

}  // namespace
