// The about box of window mode: the module's name, description, version, author and
// notice, and the framework library's version.
#pragma once

#include "framework/KestrixModule.h"
#include "platform/cstring.h"

class wxWindow;

class CKestrixModuleAboutDlg {
 public:
  explicit CKestrixModuleAboutDlg(wxWindow* parent = nullptr);
  ~CKestrixModuleAboutDlg();
  CKestrixModuleAboutDlg(const CKestrixModuleAboutDlg&) = delete;
  CKestrixModuleAboutDlg& operator=(const CKestrixModuleAboutDlg&) = delete;

  // Shows the box until OK (or Escape) and returns the button's id.
  int DoModal();

  // The texts the caller sets before DoModal; the icon, when set, points to a wxIcon.
  CString m_ModuleName;
  CString m_ModuleDescription;
  CString m_ModuleVersion;
  CString m_ModuleAuthor;
  CString m_CopyrightNotice;
  HICON m_ModuleIcon = nullptr;

 private:
  wxWindow* parent_;
};
