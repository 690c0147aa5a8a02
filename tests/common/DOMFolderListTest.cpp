// CDOM_FolderList: folders-list files written by the tests, read as the product reads them.
#include <gtest/gtest.h>

#include <string>

#include "CommonTestSupport.h"
#include "common/DOMFolderList.h"

namespace {

using commontest::TempDir;

// A folders-list file with the given Folder elements.
std::string FoldersFile(const TempDir& dir, const std::string& folders) {
  // Wraps the given Folder elements in an XML declaration and a Folders root, written under a
  // fixed name in dir; a second call in the same dir overwrites the first file.
  const std::string path = dir / "Pellavox Folders.xml";
  commontest::WriteFile(path, "<?xml version=\"1.0\"?><Folders>" + folders + "</Folders>");
  return path;
}

// The Reference comes first, then the caller's elements exactly as given.
std::string Folder(const std::string& reference, const std::string& inner = "") {
  return "<Folder><Reference>" + reference + "</Reference>" + inner + "</Folder>";
}

// Loads a list that holds the single folder F1 with the given inner elements and returns that
// folder; a failed load is reported here before the caller checks any value.
PX::CFolder ReadOne(const std::string& inner) {
  TempDir dir;
  CDOM_FolderList list(FoldersFile(dir, Folder("F1", inner)).c_str(), TRUE);
  EXPECT_TRUE(list.IsLoaded());
  return list.GetFolder("F1");
}

// Each test starts from a reset error-log state and logs to its own temporary file, so what a load
// writes can be read back or shown to be absent.
class DOMFolderListTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
  TempDir logDir;
  // Declared after logDir, so logDir already exists when this path is built from it.
  std::string logPath = logDir / "VeltranelogError.txt";
  void SetUp() override { PXEXCEPTION::SetErrorLogPath(logPath.c_str()); }
};

// One table row: the element name for the failure message, the XML, the value expected and the
// getter to call through a member pointer.
struct SwitchCase {
  const char* element;
  const char* xml;  // "" when the element is left out
  BOOL expected;
  BOOL (PX::CFolder::*get)() const;
};

TEST_F(DOMFolderListTest, SwitchTexts) {
  // The rows show the rules: "true" in any letter case turns UseMIS, UseSpecificCatalogue and
  // UseAutomaticUpload on, while "1" and "yes" do not; ActivateSecureScanning and
  // UploadSrcSubDirectory are off only for "false" in any case, so "no" and "0" leave them on;
  // UsePXStamp is on when absent, off for "no".
  const SwitchCase cases[] = {
      {"UseMIS", "<Catalogue><UseMIS>true</UseMIS></Catalogue>", TRUE, &PX::CFolder::GetUseMIS},
      {"UseMIS", "<Catalogue><UseMIS>TRUE</UseMIS></Catalogue>", TRUE, &PX::CFolder::GetUseMIS},
      {"UseMIS", "<Catalogue><UseMIS>1</UseMIS></Catalogue>", FALSE, &PX::CFolder::GetUseMIS},
      {"UseMIS", "<UseMIS>True</UseMIS>", TRUE, &PX::CFolder::GetUseMIS},
      {"UseMIS", "<UseMIS></UseMIS>", FALSE, &PX::CFolder::GetUseMIS},
      {"UseSpecificCatalogue", "<Catalogue><UseSpecificCatalogue>TrUe</UseSpecificCatalogue></Catalogue>", TRUE,
       &PX::CFolder::GetUseSpecificCatalogue},
      {"UseAutomaticUpload", "<Upload><UseAutomaticUpload>yes</UseAutomaticUpload></Upload>", FALSE,
       &PX::CFolder::GetUseAutomaticUpload},
      {"ActivateSecureScanning", "<ActivateSecureScanning>no</ActivateSecureScanning>", TRUE,
       &PX::CFolder::GetActivateSecureScanning},
      {"ActivateSecureScanning", "<ActivateSecureScanning>false</ActivateSecureScanning>", FALSE,
       &PX::CFolder::GetActivateSecureScanning},
      {"UploadSrcSubDirectory", "<Upload><UploadSrcSubDirectory>FALSE</UploadSrcSubDirectory></Upload>", FALSE,
       &PX::CFolder::GetUploadSrcSubDirectory},
      {"UploadSrcSubDirectory", "<Upload><UploadSrcSubDirectory>0</UploadSrcSubDirectory></Upload>", TRUE,
       &PX::CFolder::GetUploadSrcSubDirectory},
      {"UsePXStamp", "", TRUE, &PX::CFolder::GetUsePXStamp},
      {"UsePXStamp", "<UsePXStamp>no</UsePXStamp>", FALSE, &PX::CFolder::GetUsePXStamp},
      {"UsePXStamp", "<UsePXStamp>true</UsePXStamp>", TRUE, &PX::CFolder::GetUsePXStamp},
  };
  for (const SwitchCase& c : cases) {
    const PX::CFolder f = ReadOne(c.xml);
    // The getter is called on the folder through its member pointer.
    EXPECT_EQ((f.*c.get)(), c.expected) << c.element << " from " << c.xml;
  }
}

TEST_F(DOMFolderListTest, FolderTypeTexts) {
  // Only the exact upper-case texts map to 1 and 2; lower case and unknown texts give 0.
  const std::pair<const char*, int> cases[] = {{"SUPPLIER", 0}, {"CUSTOMER", 1}, {"SUPPLIER-CUSTOMER", 2},
                                               {"customer", 0}, {"supplier", 0}, {"OTHER", 0}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ReadOne(std::string("<FolderType>") + text + "</FolderType>").GetFolderType(), expected) << text;
  // An unknown text leaves the type that an earlier element set.
  EXPECT_EQ(ReadOne("<FolderType>CUSTOMER</FolderType><FolderType>x</FolderType>").GetFolderType(), 1);
}

TEST_F(DOMFolderListTest, SubFolderTypes) {
  struct Case {
    const char* subFolders;
    const char* bank;
    const char* sale;
    const char* purchase;
    const char* other;
  };
  // Types match in any letter case; an unknown type goes to the Other sub-folder; a SubFolder
  // missing Type or Path sets nothing; of two with the same type the later wins; an element of
  // another name is ignored.
  const Case cases[] = {
      {"<SubFolder Type=\"bank\" Path=\"b\"/>", "b", "", "", ""},
      {"<SubFolder Type=\"Sale\" Path=\"s\"/><SubFolder Type=\"PURCHASE\" Path=\"p\"/>", "", "s", "p", ""},
      {"<SubFolder Type=\"Misc\" Path=\"o\"/>", "", "", "", "o"},
      {"<SubFolder Type=\"BANK\"/>", "", "", "", ""},
      {"<SubFolder Path=\"x\"/>", "", "", "", ""},
      {"<SubFolder Type=\"BANK\" Path=\"first\"/><SubFolder Type=\"Bank\" Path=\"second\"/>", "second", "", "", ""},
      {"<Other Type=\"BANK\" Path=\"x\"/>", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Each case is wrapped in DocumentTypeSubFolder, the only place where SubFolder counts.
    const PX::CFolder f = ReadOne(std::string("<DocumentTypeSubFolder>") + c.subFolders + "</DocumentTypeSubFolder>");
    EXPECT_EQ(f.GetBankSubFolder(), c.bank) << c.subFolders;
    EXPECT_EQ(f.GetSaleSubFolder(), c.sale) << c.subFolders;
    EXPECT_EQ(f.GetPurchaseSubFolder(), c.purchase) << c.subFolders;
    EXPECT_EQ(f.GetOtherSubFolder(), c.other) << c.subFolders;
  }
  // A SubFolder outside DocumentTypeSubFolder is not one.
  EXPECT_TRUE(ReadOne("<SubFolder Type=\"BANK\" Path=\"x\"/>").GetBankSubFolder().IsEmpty());
}

TEST_F(DOMFolderListTest, DocumentMovingNeedsAllFourAttributes) {
  struct Case {
    const char* attributes;
    BOOL canSort;
    int sortBy;
    BOOL moveNC;
    BOOL autoMove;
  };
  // All four attributes are needed: if any one is missing, all four keep their defaults. CanSort
  // reads "true" in any case, so "1" gives FALSE; SortBy takes a leading integer, skipping leading
  // spaces and stopping at the first other character, so " -7x" gives -7 and "abc" gives 0.
  const Case cases[] = {
      {"CanSort=\"TRUE\" SortBy=\"12\" MoveNCToTop=\"true\" AutoMoveAfterDownloading=\"True\"", TRUE, 12, TRUE, TRUE},
      {"CanSort=\"1\" SortBy=\"abc\" MoveNCToTop=\"no\" AutoMoveAfterDownloading=\"\"", FALSE, 0, FALSE, FALSE},
      {"CanSort=\"TRUE\" SortBy=\" -7x\" MoveNCToTop=\"FALSE\" AutoMoveAfterDownloading=\"TRUE\"", TRUE, -7, FALSE,
       TRUE},
      {"SortBy=\"3\" MoveNCToTop=\"TRUE\" AutoMoveAfterDownloading=\"TRUE\"", FALSE, 0, FALSE, FALSE},
      {"CanSort=\"TRUE\" MoveNCToTop=\"TRUE\" AutoMoveAfterDownloading=\"TRUE\"", FALSE, 0, FALSE, FALSE},
      {"CanSort=\"TRUE\" SortBy=\"3\" AutoMoveAfterDownloading=\"TRUE\"", FALSE, 0, FALSE, FALSE},
      {"CanSort=\"TRUE\" SortBy=\"3\" MoveNCToTop=\"TRUE\"", FALSE, 0, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    const PX::CFolder f = ReadOne(std::string("<DocumentMoving ") + c.attributes + "/>");
    EXPECT_EQ(f.GetCanSort(), c.canSort) << c.attributes;
    EXPECT_EQ(f.GetSortBy(), c.sortBy) << c.attributes;
    EXPECT_EQ(f.GetMoveNCToTop(), c.moveNC) << c.attributes;
    EXPECT_EQ(f.GetAutoMoveAfterDownloading(), c.autoMove) << c.attributes;
  }
  // Under DocumentTypeSubFolder it is not handled at all.
  EXPECT_EQ(ReadOne("<DocumentTypeSubFolder><DocumentMoving CanSort=\"TRUE\" SortBy=\"1\" MoveNCToTop=\"TRUE\" "
                    "AutoMoveAfterDownloading=\"TRUE\"/></DocumentTypeSubFolder>")
                .GetCanSort(),
            FALSE);
}

TEST_F(DOMFolderListTest, EveryTextElementReachesItsProperty) {
  // Sets every text element once, each inside the group element its getter reads from, and adds a
  // repeated plug-in.
  const PX::CFolder f = ReadOne(
      "<Name>Dossier A</Name><VATNumber>BE0123</VATNumber><LinkToAccountingFiles>L</LinkToAccountingFiles>"
      "<Password>pw</Password><ArchivePath>/a</ArchivePath><OriginalPath>/o</OriginalPath>"
      "<ProcessingPath>/p</ProcessingPath><ScanningPath>/s</ScanningPath><UploadedFTPPath>/f</UploadedFTPPath>"
      "<EInvoicesPath>/e</EInvoicesPath><OutboxPath>/x</OutboxPath><Country>NL</Country>"
      "<Catalogue><HostName>h</HostName><CatName>c</CatName></Catalogue>"
      "<Upload><UploadSrcDirectory>us</UploadSrcDirectory><UploadDstDirectory>ud</UploadDstDirectory>"
      "<UploadAccount>ua</UploadAccount><UploadPrefixe>up</UploadPrefixe></Upload>"
      "<DEP><DEPEmailNotification>m@x</DEPEmailNotification><DEPFolderID>d1</DEPFolderID></DEP>"
      "<TarnholtConnect><CompanyId>c1</CompanyId></TarnholtConnect>"
      "<ApprovalRuleForNewSupplier>RULE</ApprovalRuleForNewSupplier>"
      "<AutomationPlugIn>P1</AutomationPlugIn><AutomationPlugIn>P2</AutomationPlugIn>"
      "<AutomationPlugIn>P1</AutomationPlugIn>");
  // Pairs each getter's result with the text written for it, so a wrong mapping shows which
  // property failed.
  const std::pair<CString, const char*> expected[] = {{f.GetName(), "Dossier A"},
                                                      {f.GetVATNumber(), "BE0123"},
                                                      {f.GetLinkToAccountingFiles(), "L"},
                                                      {f.GetPassword(), "pw"},
                                                      {f.GetArchivePath(), "/a"},
                                                      {f.GetOriginalPath(), "/o"},
                                                      {f.GetProcessingPath(), "/p"},
                                                      {f.GetScanningPath(), "/s"},
                                                      {f.GetUploadedFTPPath(), "/f"},
                                                      {f.GetEInvoicesPath(), "/e"},
                                                      {f.GetOutboxPath(), "/x"},
                                                      {f.GetCountry(), "NL"},
                                                      {f.GetHostName(), "h"},
                                                      {f.GetCatName(), "c"},
                                                      {f.GetUploadSrcDirectory(), "us"},
                                                      {f.GetUploadDstDirectory(), "ud"},
                                                      {f.GetUploadAccount(), "ua"},
                                                      {f.GetUploadPrefixe(), "up"},
                                                      {f.GetDEPEmailNotification(), "m@x"},
                                                      {f.GetDEPFolderID(), "d1"},
                                                      {f.GetCompanyId(), "c1"},
                                                      {f.GetApprovalRuleForNewSupplier(), "RULE"}};
  for (const auto& [value, text] : expected) EXPECT_EQ(value, text);
  // P1 appears twice but is kept once, in the order first seen.
  EXPECT_EQ(f.GetAutomationPlugIns(), (std::vector<CString>{"P1", "P2"}));
  // No element set the monitored flag, so it stays FALSE.
  EXPECT_EQ(f.IsMonitored(), FALSE);
}

TEST_F(DOMFolderListTest, CompanyIdCountsOnlyInsideItsGroup) {
  // A CompanyId outside its group element is ignored.
  EXPECT_TRUE(ReadOne("<CompanyId>direct</CompanyId>").GetCompanyId().IsEmpty());
  EXPECT_EQ(ReadOne("<TarnholtConnect><CompanyId>grouped</CompanyId></TarnholtConnect>").GetCompanyId(), "grouped");
}

TEST_F(DOMFolderListTest, DuplicateAndMissingReferences) {
  TempDir dir;
  // Six Folder elements give three keys: a Folder without a Reference and one with an empty
  // Reference are not stored, and the second "A" replaces the first.
  const std::string path = FoldersFile(
      dir, Folder("A", "<Name>first</Name>") + Folder("B") + "<Folder><Name>no reference</Name></Folder>" +
               "<Folder><Reference></Reference></Folder>" + Folder("A", "<Name>third</Name>") + Folder("a"));
  CDOM_FolderList list(path.c_str(), TRUE);
  ASSERT_TRUE(list.IsLoaded());
  EXPECT_EQ(list.GetKeys().size(), 3u);
  EXPECT_EQ(list.GetFolder("A").GetName(), "third");
  EXPECT_EQ(list.GetFolder("a").GetReference(), "a");
  // Keys compare with letter case: another case finds nothing.
  const PX::CFolder missing = list.GetFolder("b");
  EXPECT_TRUE(missing.GetReference().IsEmpty());
  // A reference that is not found gives a default record, whose country is "BE".
  EXPECT_EQ(missing.GetCountry(), "BE");
}

TEST_F(DOMFolderListTest, NoValueOfOneFolderReachesTheNext) {
  TempDir dir;
  // F1 sets document moving, an approval rule and UseMIS; F2 sets nothing, so each value it reads
  // must be its own default.
  const std::string path = FoldersFile(
      dir,
      Folder("F1",
             "<DocumentMoving CanSort=\"TRUE\" SortBy=\"4\" MoveNCToTop=\"TRUE\" AutoMoveAfterDownloading=\"TRUE\"/>"
             "<ApprovalRuleForNewSupplier>STRICT</ApprovalRuleForNewSupplier><UseMIS>TRUE</UseMIS>") +
          Folder("F2"));
  CDOM_FolderList list(path.c_str(), TRUE);
  const PX::CFolder second = list.GetFolder("F2");
  EXPECT_EQ(second.GetCanSort(), FALSE);
  EXPECT_EQ(second.GetSortBy(), 0);
  EXPECT_EQ(second.GetMoveNCToTop(), FALSE);
  EXPECT_EQ(second.GetAutoMoveAfterDownloading(), FALSE);
  EXPECT_EQ(second.GetUseMIS(), FALSE);
  // The default approval rule text, not F1's "STRICT".
  EXPECT_EQ(second.GetApprovalRuleForNewSupplier(), "DEFAULT APPROVAL");
  EXPECT_EQ(list.GetFolder("F1").GetSortBy(), 4);
}

TEST_F(DOMFolderListTest, ElementsOutsideFoldersFollowTheMatchAnywhereRule) {
  TempDir dir;
  const std::string path = dir / "list.xml";
  // Values before the first Folder are dropped with their unnamed record; values after
  // the last Folder's subtree still change the last folder; a nested Folder stores the outer one.
  commontest::WriteFile(path,
                        "<Folders><Name>orphan</Name>"
                        "<Folder><Reference>OUT</Reference><Folder><Reference>IN</Reference></Folder></Folder>"
                        "<Name>late</Name></Folders>");
  CDOM_FolderList list(path.c_str(), TRUE);
  ASSERT_TRUE(list.IsLoaded());
  // OUT and IN are both stored; the orphan Name went to a record that was never stored.
  EXPECT_EQ(list.GetKeys().size(), 2u);
  EXPECT_TRUE(list.GetFolder("OUT").GetName().IsEmpty());
  EXPECT_EQ(list.GetFolder("IN").GetName(), "late");
}

TEST_F(DOMFolderListTest, KeysComeInTheMapsBucketOrder) {
  TempDir dir;
  // "A" and "R" share bucket 14, "B" and "1" bucket 15; the newer key leads its bucket.
  CDOM_FolderList list(FoldersFile(dir, Folder("A") + Folder("B") + Folder("R") + Folder("1")).c_str(), TRUE);
  EXPECT_EQ(list.GetKeys(), (std::vector<CString>{"R", "A", "1", "B"}));
  // Replacing a record keeps its key's place.
  PX::CFolder a = list.GetFolder("A");
  a.SetMonitored(TRUE);
  list.UpdateFolder(a);
  EXPECT_EQ(list.GetKeys(), (std::vector<CString>{"R", "A", "1", "B"}));
  EXPECT_EQ(list.GetFolder("A").IsMonitored(), TRUE);
}

TEST_F(DOMFolderListTest, StoringTakesAnyRecordEvenWithoutReference) {
  // No file exists at this path, so the list starts empty.
  CDOM_FolderList list("/nonexistent/list.xml", FALSE);
  EXPECT_TRUE(list.GetKeys().empty());
  PX::CFolder unnamed;
  unnamed.SetName("no key");
  list.AddFolder(unnamed);
  // The empty reference becomes a key like any other.
  EXPECT_EQ(list.GetKeys(), std::vector<CString>{""});
  EXPECT_EQ(list.GetFolder("").GetName(), "no key");
}

// A missing file leaves the list unloaded and empty and writes nothing to the error log.
TEST_F(DOMFolderListTest, NothingAtThePathIsNotAnError) {
  TempDir dir;
  CDOM_FolderList list((dir / "missing.xml").c_str(), TRUE);
  EXPECT_FALSE(list.IsLoaded());
  EXPECT_TRUE(list.GetKeys().empty());
  EXPECT_FALSE(std::filesystem::exists(logPath));
}

TEST_F(DOMFolderListTest, BadFilesAreLoggedAndNotLoaded) {
  TempDir dir;
  // Five bad inputs: a root never closed, an empty file, plain text, two roots, and an entity XML
  // does not define.
  const std::string cases[] = {"<Folders><Folder><Reference>A</Reference></Folder>", "", "not xml at all",
                               "<Folders><Folder><Reference>A</Reference></Folder></"
                               "Folders><Folders><Folder><Reference>B</Reference></Folder></Folders>",
                               "<Folders><Folder><Reference>A&nbsp;</Reference></Folder></Folders>"};
  int written = 0;
  for (const std::string& content : cases) {
    // Each reading as a new run: an equal record right after another is not written again.
    PXEXCEPTION::detail::ResetErrorLogState();
    PXEXCEPTION::SetErrorLogPath(logPath.c_str());
    // A separate file for each case, so the path each record names tells them apart.
    const std::string path = dir / ("bad" + std::to_string(written++) + ".xml");
    commontest::WriteFile(path, content);
    CDOM_FolderList list(path.c_str(), TRUE);
    EXPECT_FALSE(list.IsLoaded()) << content;
    EXPECT_TRUE(list.GetKeys().empty());
    const std::vector<std::string> lines = commontest::ReadLines(logPath);
    ASSERT_FALSE(lines.empty());
    // The newest line of the log is the record of this load.
    const std::string& record = lines.back();
    // The record carries error number 4003 and the load message, fields separated by tabs.
    EXPECT_NE(record.find("Error n\xC2\xB0: 4003, Impossible to load file\t"), std::string::npos) << record;
    // The rest of the record names the file path, the module and the function that failed.
    EXPECT_NE(record.find(", Impossible to load xml file : " + path +
                          "\t,line : 716\tmodule : CDOM_FolderList\t"
                          "function : Load\t,File or directory : "),
              std::string::npos)
        << record;
  }
  // A directory in place of the file is a file that cannot be loaded.
  PXEXCEPTION::detail::ResetErrorLogState();
  PXEXCEPTION::SetErrorLogPath(logPath.c_str());
  // A directory passed as the path goes the same way as a broken file: not loaded, and logged with
  // its path.
  CDOM_FolderList list(dir.path().c_str(), TRUE);
  EXPECT_FALSE(list.IsLoaded());
  EXPECT_NE(commontest::ReadLines(logPath).back().find("Impossible to load xml file : " + dir.str()),
            std::string::npos);
}

TEST_F(DOMFolderListTest, WellFormedFileWithoutFoldersIsLoadedEmpty) {
  TempDir dir;
  // Being loaded needs only a well-formed file; a file without Folder elements loads with no keys.
  CDOM_FolderList list(FoldersFile(dir, "<!-- none --><Other>text</Other>").c_str(), TRUE);
  EXPECT_TRUE(list.IsLoaded());
  EXPECT_TRUE(list.GetKeys().empty());
}

TEST_F(DOMFolderListTest, DeeplyNestedFileIsWalkedWithoutExhaustingTheStack) {
  TempDir dir;
  // The Name sits 200000 elements below the Folder and must still reach DEEP, as names anywhere
  // inside a folder's subtree do.
  const int depth = 200000;
  std::string xml = "<Folders><Folder><Reference>DEEP</Reference>";
  for (int i = 0; i < depth; ++i) xml += "<g>";
  xml += "<Name>bottom</Name>";
  for (int i = 0; i < depth; ++i) xml += "</g>";
  xml += "</Folder></Folders>";
  const std::string path = dir / "deep.xml";
  commontest::WriteFile(path, xml);
  CDOM_FolderList list(path.c_str(), TRUE);
  ASSERT_TRUE(list.IsLoaded());
  EXPECT_EQ(list.GetFolder("DEEP").GetName(), "bottom");
}

}  // namespace
