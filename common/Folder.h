// One folder of the product's folders list: a plain value, copied whole wherever it goes.
#pragma once

#include <vector>

#include "common/Constants.h"
#include "platform/cstring.h"
#include "platform/types.h"

namespace PX {

// FolderType values.
enum { FOLDER_TYPE_SUPPLIER = 0, FOLDER_TYPE_CUSTOMER = 1, FOLDER_TYPE_SUPPLIER_CUSTOMER = 2 };

// Every member is a plain value (strings, BOOL flags, ints and a vector of names), so the
// defaulted copy operations give independent copies, plug-in list included. A default folder is a
// supplier folder in country "BE", with ActivateSecureScanning, UsePXStamp and
// UploadSrcSubDirectory TRUE, every path empty and the approval rule set to DEFAULT_APPROVAL_RULE.
class CFolder {
 public:
  // Each field takes the initialiser given in the private section; the fields without one start as
  // empty strings or an empty list.
  CFolder() = default;
  // Copies the plug-in names element by element, so adding to or clearing one copy's list leaves
  // the other's as it was.
  CFolder(const CFolder&) = default;
  CFolder& operator=(const CFolder&) = default;
  ~CFolder() = default;

  // Setters store the value as given, without any check.
  void SetReference(const CString& value) { m_Reference = value; }
  void SetName(const CString& value) { m_Name = value; }
  void SetVATNumber(const CString& value) { m_VATNumber = value; }
  void SetLinkToAccountingFiles(const CString& value) { m_LinkToAccountingFiles = value; }
  void SetScanningPath(const CString& value) { m_ScanningPath = value; }
  void SetProcessingPath(const CString& value) { m_ProcessingPath = value; }
  void SetArchivePath(const CString& value) { m_ArchivePath = value; }
  void SetOriginalPath(const CString& value) { m_OriginalPath = value; }
  void SetUploadedFTPPath(const CString& value) { m_UploadedFTPPath = value; }
  void SetEInvoicesPath(const CString& value) { m_EInvoicesPath = value; }
  void SetOutboxPath(const CString& value) { m_OutboxPath = value; }
  void SetPassword(const CString& value) { m_Password = value; }
  void SetCountry(const CString& value) { m_Country = value; }
  void SetUseSpecificCatalogue(BOOL value) { m_UseSpecificCatalogue = value; }
  void SetUseMIS(BOOL value) { m_UseMIS = value; }
  void SetCatName(const CString& value) { m_CatName = value; }
  void SetHostName(const CString& value) { m_HostName = value; }
  void SetUseAutomaticUpload(BOOL value) { m_UseAutomaticUpload = value; }
  void SetUploadSrcDirectory(const CString& value) { m_UploadSrcDirectory = value; }
  void SetUploadDstDirectory(const CString& value) { m_UploadDstDirectory = value; }
  void SetUploadAccount(const CString& value) { m_UploadAccount = value; }
  void SetUploadPrefixe(const CString& value) { m_UploadPrefixe = value; }
  void SetUploadSrcSubDirectory(BOOL value) { m_UploadSrcSubDirectory = value; }
  void SetActivateSecureScanning(BOOL value) { m_ActivateSecureScanning = value; }
  void SetUsePXStamp(BOOL value) { m_UsePXStamp = value; }
  // Any int is kept, also one outside the FOLDER_TYPE_ values; a reader comparing against those
  // constants finds no match for such a value.
  void SetFolderType(int value) { m_FolderType = value; }
  void SetDEPEmailNotification(const CString& value) { m_DEPEmailNotification = value; }
  void SetApprovalRuleForNewSupplier(const CString& value) { m_ApprovalRuleForNewSupplier = value; }
  void SetPurchaseSubFolder(const CString& value) { m_PurchaseSubFolder = value; }
  void SetSaleSubFolder(const CString& value) { m_SaleSubFolder = value; }
  void SetOtherSubFolder(const CString& value) { m_OtherSubFolder = value; }
  void SetBankSubFolder(const CString& value) { m_BankSubFolder = value; }
  void SetDEPFolderID(const CString& value) { m_DEPFolderID = value; }
  void SetCompanyId(const CString& value) { m_CompanyId = value; }
  // Any int is kept; the field is 0 until set.
  void SetSortBy(int value) { m_SortBy = value; }
  void SetCanSort(BOOL value) { m_CanSort = value; }
  void SetMoveNCToTop(BOOL value) { m_MoveNCToTop = value; }
  void SetAutoMoveAfterDownloading(BOOL value) { m_AutoMoveAfterDownloading = value; }
  void SetMonitored(BOOL value) { m_Monitored = value; }

  // A reference names the folder's catalogue directory: only a plain, non-empty name
  // (not "." or "..", no path separator) keeps that directory where catalogues belong.
  static bool IsPlainReference(const CString& reference);

  // Appends a plug-in name unless the same text (letter case counts) is already listed.
  void AddAutomationPlugIn(const CString& name);
  // After this the list holds only the names added by later AddAutomationPlugIn calls, in the
  // order of those calls.
  void ClearAutomationPlugIns() { m_AutomationPlugIns.clear(); }

  // Getters return copies, never references into the record.
  CString GetReference() const { return m_Reference; }
  CString GetName() const { return m_Name; }
  CString GetVATNumber() const { return m_VATNumber; }
  CString GetLinkToAccountingFiles() const { return m_LinkToAccountingFiles; }
  CString GetScanningPath() const { return m_ScanningPath; }
  CString GetProcessingPath() const { return m_ProcessingPath; }
  CString GetArchivePath() const { return m_ArchivePath; }
  CString GetOriginalPath() const { return m_OriginalPath; }
  CString GetUploadedFTPPath() const { return m_UploadedFTPPath; }
  CString GetEInvoicesPath() const { return m_EInvoicesPath; }
  CString GetOutboxPath() const { return m_OutboxPath; }
  CString GetPassword() const { return m_Password; }
  CString GetCountry() const { return m_Country; }
  BOOL GetUseSpecificCatalogue() const { return m_UseSpecificCatalogue; }
  BOOL GetUseMIS() const { return m_UseMIS; }
  CString GetCatName() const { return m_CatName; }
  CString GetHostName() const { return m_HostName; }
  BOOL GetUseAutomaticUpload() const { return m_UseAutomaticUpload; }
  CString GetUploadSrcDirectory() const { return m_UploadSrcDirectory; }
  CString GetUploadDstDirectory() const { return m_UploadDstDirectory; }
  CString GetUploadAccount() const { return m_UploadAccount; }
  CString GetUploadPrefixe() const { return m_UploadPrefixe; }
  BOOL GetUploadSrcSubDirectory() const { return m_UploadSrcSubDirectory; }
  BOOL GetActivateSecureScanning() const { return m_ActivateSecureScanning; }
  BOOL GetUsePXStamp() const { return m_UsePXStamp; }
  int GetFolderType() const { return m_FolderType; }
  CString GetDEPEmailNotification() const { return m_DEPEmailNotification; }
  CString GetApprovalRuleForNewSupplier() const { return m_ApprovalRuleForNewSupplier; }
  CString GetPurchaseSubFolder() const { return m_PurchaseSubFolder; }
  CString GetSaleSubFolder() const { return m_SaleSubFolder; }
  CString GetOtherSubFolder() const { return m_OtherSubFolder; }
  CString GetBankSubFolder() const { return m_BankSubFolder; }
  CString GetDEPFolderID() const { return m_DEPFolderID; }
  CString GetCompanyId() const { return m_CompanyId; }
  int GetSortBy() const { return m_SortBy; }
  BOOL GetCanSort() const { return m_CanSort; }
  BOOL GetMoveNCToTop() const { return m_MoveNCToTop; }
  BOOL GetAutoMoveAfterDownloading() const { return m_AutoMoveAfterDownloading; }
  BOOL IsMonitored() const { return m_Monitored; }
  // Editing the returned vector changes nothing in the folder; AddAutomationPlugIn and
  // ClearAutomationPlugIns are the only ways to change the list. Names come in the order they were
  // first added.
  std::vector<CString> GetAutomationPlugIns() const { return m_AutomationPlugIns; }

  // The text getters for a record that may be missing: a null folder gives "".
  static CString GetReference(const CFolder* folder) { return folder ? folder->GetReference() : CString(); }
  // These share names with the member getters but are static and take a pointer, so
  // CFolder::GetName(folder) picks this one; a non-null pointer gives the same result as the
  // member getter.
  static CString GetName(const CFolder* folder) { return folder ? folder->GetName() : CString(); }
  static CString GetArchivePath(const CFolder* folder) { return folder ? folder->GetArchivePath() : CString(); }
  static CString GetProcessingPath(const CFolder* folder) { return folder ? folder->GetProcessingPath() : CString(); }
  static CString GetScanningPath(const CFolder* folder) { return folder ? folder->GetScanningPath() : CString(); }
  static CString GetOriginalPath(const CFolder* folder) { return folder ? folder->GetOriginalPath() : CString(); }
  static CString GetEInvoicesPath(const CFolder* folder) { return folder ? folder->GetEInvoicesPath() : CString(); }

 private:
  // Stored unchecked, although it names a directory: CIndexingConfig::CatalogueDirectoryOf appends
  // it to a path only after IsPlainReference accepts it, so a reference such as "../x" yields no
  // catalogue directory at all.
  CString m_Reference;
  CString m_Name;
  CString m_VATNumber;
  CString m_LinkToAccountingFiles;
  CString m_ScanningPath;
  CString m_ProcessingPath;
  // In archive-catalogue mode the catalogue directory lies under this path: archive path A and
  // reference F1 give A, then a PATH_SEPARATOR if A lacks a trailing one, then "Catalogue_IS",
  // PATH_SEPARATOR and F1. An empty archive path gives no catalogue directory.
  CString m_ArchivePath;
  CString m_OriginalPath;
  CString m_UploadedFTPPath;
  CString m_EInvoicesPath;
  CString m_OutboxPath;
  CString m_Password;
  // A folder whose country is never set reports "BE".
  CString m_Country{"BE"};
  BOOL m_UseSpecificCatalogue{FALSE};
  BOOL m_UseMIS{FALSE};
  CString m_CatName;
  CString m_HostName;
  BOOL m_UseAutomaticUpload{FALSE};
  CString m_UploadSrcDirectory;
  CString m_UploadDstDirectory;
  CString m_UploadAccount;
  CString m_UploadPrefixe;
  // These three flags start TRUE, unlike every other BOOL here, so a folder whose settings never
  // set them has them switched on.
  BOOL m_UploadSrcSubDirectory{TRUE};
  BOOL m_ActivateSecureScanning{TRUE};
  BOOL m_UsePXStamp{TRUE};
  // 0 is FOLDER_TYPE_SUPPLIER.
  int m_FolderType{0};
  CString m_DEPEmailNotification;
  // Starts as DEFAULT_APPROVAL_RULE rather than empty, so a folder whose rule is never set still
  // names that default.
  CString m_ApprovalRuleForNewSupplier{DEFAULT_APPROVAL_RULE};
  CString m_PurchaseSubFolder;
  CString m_SaleSubFolder;
  CString m_OtherSubFolder;
  CString m_BankSubFolder;
  CString m_DEPFolderID;
  CString m_CompanyId;
  int m_SortBy{0};
  BOOL m_CanSort{FALSE};
  BOOL m_MoveNCToTop{FALSE};
  BOOL m_AutoMoveAfterDownloading{FALSE};
  BOOL m_Monitored{FALSE};
  // Holds no duplicates as long as it is filled only through AddAutomationPlugIn; that check
  // compares exact text, so "Plug" and "plug" are both kept.
  std::vector<CString> m_AutomationPlugIns;
};

}  // namespace PX
