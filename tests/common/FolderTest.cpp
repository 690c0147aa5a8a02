// PX::CFolder: defaults, copies, plug-in names and the null-safe getters.
#include <gtest/gtest.h>

#include "common/Folder.h"

namespace {

// Exercises PX::CFolder as a value type: a default-constructed record, copy construction,
// assignment and self-assignment. It also covers the ordered list of automation plug-in names and
// the static getters that accept a null pointer. Defaults are mostly empty texts and FALSE flags,
// with a few set values the tests pin exactly. The plug-in list keeps insertion order and drops
// exact duplicates only. The monitored flag is set at run time, yet it travels with copies like
// the stored fields.
TEST(FolderTest, NewRecordHoldsTheDefaults) {
  const PX::CFolder f;
  for (const CString& text : {f.GetReference(),
                              f.GetName(),
                              f.GetVATNumber(),
                              f.GetLinkToAccountingFiles(),
                              f.GetScanningPath(),
                              f.GetProcessingPath(),
                              f.GetArchivePath(),
                              f.GetOriginalPath(),
                              f.GetUploadedFTPPath(),
                              f.GetEInvoicesPath(),
                              f.GetOutboxPath(),
                              f.GetPassword(),
                              f.GetCatName(),
                              f.GetHostName(),
                              f.GetUploadSrcDirectory(),
                              f.GetUploadDstDirectory(),
                              f.GetUploadAccount(),
                              f.GetUploadPrefixe(),
                              f.GetDEPEmailNotification(),
                              f.GetPurchaseSubFolder(),
                              f.GetSaleSubFolder(),
                              f.GetOtherSubFolder(),
                              f.GetBankSubFolder(),
                              f.GetDEPFolderID(),
                              f.GetCompanyId()})
    EXPECT_TRUE(text.IsEmpty()) << text;
  // Country, approval rule and three flags are the only non-empty or TRUE defaults checked here. A
  // change to the constructor's initial values must be matched in these lines.
  EXPECT_EQ(f.GetCountry(), "BE");
  EXPECT_EQ(f.GetApprovalRuleForNewSupplier(), "DEFAULT APPROVAL");
  EXPECT_EQ(f.GetUploadSrcSubDirectory(), TRUE);
  EXPECT_EQ(f.GetActivateSecureScanning(), TRUE);
  EXPECT_EQ(f.GetUsePXStamp(), TRUE);
  for (BOOL off : {f.GetUseSpecificCatalogue(), f.GetUseMIS(), f.GetUseAutomaticUpload(), f.GetCanSort(),
                   f.GetMoveNCToTop(), f.GetAutoMoveAfterDownloading(), f.IsMonitored()})
    EXPECT_EQ(off, FALSE);
  EXPECT_EQ(f.GetFolderType(), 0);
  EXPECT_EQ(f.GetSortBy(), 0);
  EXPECT_TRUE(f.GetAutomationPlugIns().empty());
}

TEST(FolderTest, CopyCarriesTheRunTimeFlagAndThePlugInsInOrder) {
  PX::CFolder f;
  f.SetReference("R1");
  f.SetMonitored(TRUE);
  // Adding Beta before Alpha shows that the list keeps insertion order and is not sorted.
  f.AddAutomationPlugIn("Beta");
  f.AddAutomationPlugIn("Alpha");
  const PX::CFolder copy(f);
  PX::CFolder assigned;
  assigned = f;
  for (const PX::CFolder* c : std::vector<const PX::CFolder*>{&copy, &assigned}) {
    EXPECT_EQ(c->IsMonitored(), TRUE);
    EXPECT_EQ(c->GetReference(), "R1");
    EXPECT_EQ(c->GetAutomationPlugIns(), (std::vector<CString>{"Beta", "Alpha"}));
  }
}

TEST(FolderTest, PlugInNamesAreDistinctWithLetterCaseCounting) {
  PX::CFolder f;
  f.AddAutomationPlugIn("Scan");
  f.AddAutomationPlugIn("Scan");
  // The second exact "Scan" is dropped while "SCAN" is kept, so the duplicate check compares with
  // letter case.
  f.AddAutomationPlugIn("SCAN");
  EXPECT_EQ(f.GetAutomationPlugIns(), (std::vector<CString>{"Scan", "SCAN"}));
  f.ClearAutomationPlugIns();
  EXPECT_TRUE(f.GetAutomationPlugIns().empty());
}

TEST(FolderTest, TextGettersOfAMissingRecordGiveEmptyTexts) {
  const PX::CFolder* none = nullptr;
  // The static overloads take a pointer and return an empty text for null. A caller can pass a
  // lookup result without testing it first. With a real record they return the member value, as
  // the last check shows.
  EXPECT_TRUE(PX::CFolder::GetReference(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetName(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetArchivePath(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetProcessingPath(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetScanningPath(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetOriginalPath(none).IsEmpty());
  EXPECT_TRUE(PX::CFolder::GetEInvoicesPath(none).IsEmpty());
  PX::CFolder f;
  f.SetArchivePath("/data/archive");
  EXPECT_EQ(PX::CFolder::GetArchivePath(&f), "/data/archive");
}

TEST(FolderTest, SelfAssignmentChangesNothing) {
  PX::CFolder f;
  f.SetReference("X");
  f.SetFolderType(2);
  f.SetUseMIS(TRUE);
  f.AddAutomationPlugIn("P");
  PX::CFolder& same = f;
  // Assigning an object to itself through an alias must keep its reference, type, flags and
  // plug-in list unchanged.
  f = same;
  EXPECT_EQ(f.GetReference(), "X");
  EXPECT_EQ(f.GetFolderType(), 2);
  EXPECT_EQ(f.GetUseMIS(), TRUE);
  EXPECT_EQ(f.GetAutomationPlugIns(), std::vector<CString>{"P"});
}

}  // namespace
