// CDOM_FolderList: reads the folders-list file element by element, wherever each
// element stands, into the working folder, and stores a folder at the next Folder
// element or at the end of the file.
#include "common/DOMFolderList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <utility>

#include "common/PXException.h"
#include "common/Tool_FileSystem.h"

namespace {

// The error code of every record this file writes; kModule names the module in those records.
constexpr int kLoadFailed = 4003;
constexpr const char* kModule = "CDOM_FolderList";
// Line numbers of these sites' error records: part of the system's error texts, so
// fixed whatever line of this file writes them.
constexpr int kLineNotXml = 716;
constexpr int kLineDomError = 722;
constexpr int kLineOtherError = 727;
constexpr int kLineNoDocument = 734;
constexpr int kLineElementError = 1219;

// The path is appended to the detail text; the internal code is 0.
void LoadError(int line, const CString& path) {
  PXEXCEPTION::CPXException_General(kLoadFailed, 0, line, kModule, "Load", "Impossible to load xml file : " + path, "");
}

// TRUE only for "TRUE" in any case; empty or other text such as "1" gives FALSE.
BOOL TrueSwitch(const CString& text) { return text.CompareNoCase("TRUE") == 0 ? TRUE : FALSE; }
// FALSE only for "false" in any case; any other text, empty included, gives TRUE, so these
// switches are on unless explicitly turned off.
BOOL FalseSwitch(const CString& text) { return text.CompareNoCase("FALSE") == 0 ? FALSE : TRUE; }

// The leading decimal integer of a text (blanks, a sign, digits); 0 when there is none.
int LeadingInteger(const CString& text) {
  errno = 0;
  // strtol skips leading blanks, reads a sign and digits, and stops at the first other character,
  // so "12abc" gives 12 and "abc" gives 0.
  const long value = std::strtol(text, nullptr, 10);
  // long may be wider than int, so out-of-range values are clamped; for example, "99999999999"
  // gives INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

using TextSetter = void (PX::CFolder::*)(const CString&);
using SwitchSetter = void (PX::CFolder::*)(BOOL);

// Pairs an element name with the CFolder setter it feeds; the setter is called through a pointer
// to member.
struct TextElement {
  const char* name;
  TextSetter set;
};

// Elements whose text is the property's value, wherever they stand.
constexpr TextElement kTextElements[] = {
    {"Reference", &PX::CFolder::SetReference},
    {"Name", &PX::CFolder::SetName},
    {"LinkToAccountingFiles", &PX::CFolder::SetLinkToAccountingFiles},
    {"Password", &PX::CFolder::SetPassword},
    {"VATNumber", &PX::CFolder::SetVATNumber},
    {"ArchivePath", &PX::CFolder::SetArchivePath},
    {"OriginalPath", &PX::CFolder::SetOriginalPath},
    {"ProcessingPath", &PX::CFolder::SetProcessingPath},
    {"ScanningPath", &PX::CFolder::SetScanningPath},
    {"UploadedFTPPath", &PX::CFolder::SetUploadedFTPPath},
    {"EInvoicesPath", &PX::CFolder::SetEInvoicesPath},
    {"OutboxPath", &PX::CFolder::SetOutboxPath},
    {"HostName", &PX::CFolder::SetHostName},
    {"CatName", &PX::CFolder::SetCatName},
    {"UploadSrcDirectory", &PX::CFolder::SetUploadSrcDirectory},
    {"UploadDstDirectory", &PX::CFolder::SetUploadDstDirectory},
    {"UploadAccount", &PX::CFolder::SetUploadAccount},
    {"UploadPrefixe", &PX::CFolder::SetUploadPrefixe},
    {"Country", &PX::CFolder::SetCountry},
    {"DEPEmailNotification", &PX::CFolder::SetDEPEmailNotification},
    {"DEPFolderID", &PX::CFolder::SetDEPFolderID},
    {"ApprovalRuleForNewSupplier", &PX::CFolder::SetApprovalRuleForNewSupplier},
};

// parse turns the element's text into the BOOL, and the choice of parser decides which value
// unrecognised text gets.
struct SwitchElement {
  const char* name;
  SwitchSetter set;
  BOOL (*parse)(const CString&);
};

constexpr SwitchElement kSwitchElements[] = {
    {"UseSpecificCatalogue", &PX::CFolder::SetUseSpecificCatalogue, TrueSwitch},
    {"UseMIS", &PX::CFolder::SetUseMIS, TrueSwitch},
    {"UseAutomaticUpload", &PX::CFolder::SetUseAutomaticUpload, TrueSwitch},
    {"UploadSrcSubDirectory", &PX::CFolder::SetUploadSrcSubDirectory, FalseSwitch},
    {"ActivateSecureScanning", &PX::CFolder::SetActivateSecureScanning, FalseSwitch},
    {"UsePXStamp", &PX::CFolder::SetUsePXStamp, TrueSwitch},
};

}  // namespace

// With loadNow FALSE, the map stays empty and IsLoaded stays FALSE until Load is called.
CDOM_FolderList::CDOM_FolderList(CString path, BOOL loadNow) : m_Path(std::move(path)) {
  if (loadNow) Load();
}

CDOM_FolderList::~CDOM_FolderList() = default;

// A failure to create the document is caught here and reported only after the existence check, so
// a missing file logs nothing even when no parser is available.
void CDOM_FolderList::Load() {
  std::unique_ptr<platform::xml::Document> document;
  try {
    document = std::make_unique<platform::xml::Document>();
  } catch (const std::exception&) {
    document.reset();
  }
  CTool_FileSystem fileSystem;
  if (!fileSystem.PathExists(m_Path)) return;
  if (!document) {
    LoadError(kLineNoDocument, m_Path);
    return;
  }
  try {
    // Directories and other non-regular paths are reported the same way as a file that does not
    // parse.
    if (!fileSystem.IsRegularFile(m_Path) || !document->Load(m_Path)) {
      LoadError(kLineNotXml, m_Path);
      return;
    }
    // Resets the working folder, so that elements before the first Folder element do not inherit
    // values from an earlier Load.
    m_WorkingFolder = PX::CFolder();
    // The walk starts at the root's children, so the root element itself is never handled.
    processchildnodes(document->Root().Children());
    // Stores the file's last folder, which has no following Folder element to store it; earlier
    // folders are already in the map.
    StoreWorkingFolder();
    // This is reached only when the whole walk completes; on an exception the flag keeps its
    // earlier value.
    m_IsLoaded = TRUE;
  } catch (const std::exception&) {
    LoadError(kLineOtherError, m_Path);
  } catch (...) {
    LoadError(kLineDomError, m_Path);
  }
}

// Depth first, each node before its children, without recursion: the file is outside
// input and may nest deeper than the stack would allow.
void CDOM_FolderList::processchildnodes(const std::vector<platform::xml::Node>& nodes) {
  // Holds a copy of one list of siblings and the index of the next sibling to visit.
  struct Level {
    std::vector<platform::xml::Node> nodes;
    size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back(Level{nodes, 0});
  while (!stack.empty()) {
    // The reference is not used after the push at the end of the iteration, where the vector may
    // reallocate.
    Level& level = stack.back();
    if (level.next >= level.nodes.size()) {
      stack.pop_back();
      continue;
    }
    // The node is copied and next advanced before the push below can invalidate level.
    const platform::xml::Node node = level.nodes[level.next++];
    const platform::xml::Node parent = node.Parent();
    const CString name = node.Name();
    // A node without a parent gets an empty parent name.
    const CString parentName = parent ? parent.Name() : CString();
    // Only element nodes are handled; the children of every node are still pushed.
    if (node.TypeName() == "element") {
      // An element whose handling throws is logged with internal code 0, and the walk goes on to
      // its children and its siblings.
      try {
        HandleElement(node, name, parentName);
      } catch (const std::exception&) {
        PXEXCEPTION::CPXException_General(kLoadFailed, 0, kLineElementError, kModule, "processchildnodes", "", "");
      }
    }
    std::vector<platform::xml::Node> children = node.Children();
    // Children are pushed after the node is handled, so they come before its next sibling: Folder,
    // then its Reference and Name, then the next Folder.
    if (!children.empty()) stack.push_back(Level{std::move(children), 0});
  }
}

// Tests run in a fixed order and the first match returns, so a Name element inside
// DocumentTypeSubFolder still sets the folder's name.
void CDOM_FolderList::HandleElement(const platform::xml::Node& node, const CString& name, const CString& parentName) {
  if (name == "Folder") {
    // Stores the folder being filled, if it has a Reference, and starts a blank one for the
    // elements that follow.
    StoreWorkingFolder();
    m_WorkingFolder = PX::CFolder();
    return;
  }
  for (const TextElement& element : kTextElements) {
    if (name == element.name) {
      (m_WorkingFolder.*element.set)(node.Text());
      return;
    }
  }
  if (name == "AutomationPlugIn") {
    // Called once for each AutomationPlugIn element, wherever it stands.
    m_WorkingFolder.AddAutomationPlugIn(node.Text());
    return;
  }
  if (name == "FolderType") {
    // The match is case-sensitive; any other text leaves the type unchanged.
    const CString type = node.Text();
    if (type == "SUPPLIER")
      m_WorkingFolder.SetFolderType(PX::FOLDER_TYPE_SUPPLIER);
    else if (type == "CUSTOMER")
      m_WorkingFolder.SetFolderType(PX::FOLDER_TYPE_CUSTOMER);
    else if (type == "SUPPLIER-CUSTOMER")
      m_WorkingFolder.SetFolderType(PX::FOLDER_TYPE_SUPPLIER_CUSTOMER);
    return;
  }
  for (const SwitchElement& element : kSwitchElements) {
    if (name == element.name) {
      (m_WorkingFolder.*element.set)(element.parse(node.Text()));
      return;
    }
  }
  // CompanyId counts only directly under TarnholtConnect; anywhere else it matches nothing below
  // and is ignored.
  if (name == "CompanyId" && parentName == "TarnholtConnect") {
    m_WorkingFolder.SetCompanyId(node.Text());
    return;
  }
  // Only a SubFolder with both Type and Path attributes is taken; Type is matched without regard
  // to case, and an unknown type such as "MISC" sets the other sub folder.
  if (parentName == "DocumentTypeSubFolder") {
    if (name != "SubFolder" || !node.HasAttribute("Type") || !node.HasAttribute("Path")) return;
    const CString type = node.Attribute("Type");
    const CString path = node.Attribute("Path");
    if (type.CompareNoCase("BANK") == 0)
      m_WorkingFolder.SetBankSubFolder(path);
    else if (type.CompareNoCase("SALE") == 0)
      m_WorkingFolder.SetSaleSubFolder(path);
    else if (type.CompareNoCase("PURCHASE") == 0)
      m_WorkingFolder.SetPurchaseSubFolder(path);
    else
      m_WorkingFolder.SetOtherSubFolder(path);
    return;
  }
  // If any one of the four attributes is missing, none of them is applied.
  if (name == "DocumentMoving") {
    if (!node.HasAttribute("CanSort") || !node.HasAttribute("SortBy") || !node.HasAttribute("MoveNCToTop") ||
        !node.HasAttribute("AutoMoveAfterDownloading"))
      return;
    m_WorkingFolder.SetCanSort(TrueSwitch(node.Attribute("CanSort")));
    // SortBy takes the leading integer, so "2 " gives 2 and "x" gives 0.
    m_WorkingFolder.SetSortBy(LeadingInteger(node.Attribute("SortBy")));
    m_WorkingFolder.SetMoveNCToTop(TrueSwitch(node.Attribute("MoveNCToTop")));
    m_WorkingFolder.SetAutoMoveAfterDownloading(TrueSwitch(node.Attribute("AutoMoveAfterDownloading")));
  }
}

void CDOM_FolderList::StoreWorkingFolder() {
  // Reference is the map key, so a folder with an empty Reference is dropped, for example a Folder
  // element with no Reference child.
  if (!m_WorkingFolder.GetReference().IsEmpty()) AddFolder(m_WorkingFolder);
}

PX::CFolder CDOM_FolderList::GetFolder(const char* reference) const {
  PX::CFolder folder;
  // A null reference is looked up as the empty string, which StoreWorkingFolder never stores.
  if (!m_Folders.Lookup(reference ? reference : "", folder)) return PX::CFolder();
  return folder;
}

std::vector<CString> CDOM_FolderList::GetKeys() const {
  std::vector<CString> keys;
  keys.reserve(static_cast<size_t>(m_Folders.GetCount()));
  m_Folders.ForEach([&](const CString& key, const PX::CFolder&) { keys.push_back(key); });
  return keys;
}

void CDOM_FolderList::AddFolder(const PX::CFolder& folder) {
  const CString reference = folder.GetReference();
  // When the file repeats a Reference, the later folder replaces the earlier one.
  m_Folders.SetAt(reference, folder);
}

// Behaves exactly like AddFolder, so an unknown Reference is added rather than refused.
void CDOM_FolderList::UpdateFolder(const PX::CFolder& folder) { AddFolder(folder); }
