// The applet module's application object and its applets: answers to the Control Panel.
#include "applet/ControlPanelApp.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "applet/AppletResources.h"
#include "applet/Elevation.h"

namespace {

// Copies text into a fixed field, cut to fit with its terminating NUL.
template <size_t N>
void CopyField(char (&field)[N], const CString& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// The part of a resource string between line feeds (0 = before the first).
CString StringPart(const CString& text, int part) {
  int start = 0;
  for (int i = 0; i < part; ++i) {
    int lf = text.Find('\n', start);
    if (lf < 0) return "";
    start = lf + 1;
  }
  int end = text.Find('\n', start);
  return end < 0 ? text.Mid(start) : text.Mid(start, end - start);
}

// The full path of the module this code was loaded from.
CString ModuleFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StringPart), &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace

CControlPanelApplet::CControlPanelApplet(int resourceId, const CRuntimeDialogClass* dialogClass)
    : m_pDialogClass(dialogClass), m_nResourceId(resourceId), m_strCaption("Pella Vox Indexing Service") {}

CControlPanelApplet::~CControlPanelApplet() = default;

int CControlPanelApplet::OnInquire(CPLINFO*) {
  // The extended inquiry answers for us.
  return 1;
}

int CControlPanelApplet::OnNewInquire(NEWCPLINFO* info) {
  std::memset(info, 0, sizeof(*info));
  info->dwSize = sizeof(NEWCPLINFO);
  info->dwFlags = 0;
  info->dwHelpContext = 0;
  info->lData = reinterpret_cast<LONG_PTR>(this);
  info->hIcon = mistlake::LoadResourceIcon(m_nResourceId);
  const CString text = mistlake::LoadResourceString(m_nResourceId);
  CopyField(info->szName, m_strCaption);
  CopyField(info->szInfo, StringPart(text, 1));
  CopyField(info->szHelpFile, StringPart(text, 2));
  return 0;
}

int CControlPanelApplet::OnSelect() { return 0; }

int CControlPanelApplet::OnStop() { return 1; }

int CControlPanelApplet::OnStartParms(HWND, const char*) {
  // "runasadmin" only marks an elevated start; the double-click that follows opens the dialog.
  return 0;
}

int CControlPanelApplet::OnDblclk(HWND) {
  if (mistlake::NeedsElevation()) {
    const CString path = ModuleFilePath().Left(1023);
    const int slash = path.ReverseFind('/');
    const CString directory = slash >= 0 ? path.Left(slash) : CString();
    if (RunElevated(path, directory)) return 0;
    // Refused or impossible: go on here without the rights.
  }
  return ShowDialog();
}

int CControlPanelApplet::ShowDialog() {
  if (m_pDialogClass == nullptr || m_pDialogClass->CreateObject == nullptr) return 1;
  std::unique_ptr<CAppletDialog> dialog = m_pDialogClass->CreateObject();
  if (!dialog) return 1;
  dialog->DoModal();
  return 0;
}

BOOL CControlPanelApplet::RunElevated(const CString& file, const CString& directory) {
  return mistlake::RunElevated(file, directory);
}

CControlPanelApp::~CControlPanelApp() { m_applets.clear(); }

BOOL CControlPanelApp::InitInstance() {
  m_strRegistryKey = "Tarnholt Application";
  return TRUE;
}

int CControlPanelApp::OnInit() { return GetAppletCount(); }

int CControlPanelApp::OnExit() { return 1; }

void CControlPanelApp::AddApplet(std::unique_ptr<CControlPanelApplet> applet) {
  m_applets.push_back(std::move(applet));
}

CControlPanelApplet* CControlPanelApp::AppletAt(LPARAM index) const {
  if (index < 0 || index >= static_cast<LPARAM>(m_applets.size())) return nullptr;
  return m_applets[static_cast<size_t>(index)].get();
}

LONG CControlPanelApp::DoCplApplet(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2) {
  switch (msg) {
    case CPL_INIT: return OnInit();
    case CPL_GETCOUNT: return GetAppletCount();
    case CPL_EXIT: return OnExit();
    default: break;
  }
  const bool perApplet = msg == CPL_INQUIRE || msg == CPL_SELECT || msg == CPL_DBLCLK || msg == CPL_STOP ||
                         msg == CPL_NEWINQUIRE || msg == CPL_STARTWPARMS;
  if (!perApplet) return 1;
  CControlPanelApplet* applet = AppletAt(lParam1);
  // A position beyond the count names no applet; answer as for an unknown message.
  if (applet == nullptr) return 1;
  switch (msg) {
    case CPL_INQUIRE: {
      auto* info = reinterpret_cast<CPLINFO*>(lParam2);
      info->idIcon = mistlake::IDI_APPLET_256;
      info->idName = mistlake::IDS_APPLET_NAME;
      info->idInfo = mistlake::IDS_APPLET_DESCRIPTION;
      info->lData = 0;
      return applet->OnInquire(info);
    }
    case CPL_SELECT: return applet->OnSelect();
    case CPL_DBLCLK: return applet->OnDblclk(hwndCPl);
    case CPL_STOP: return applet->OnStop();
    case CPL_NEWINQUIRE: return applet->OnNewInquire(reinterpret_cast<NEWCPLINFO*>(lParam2));
    case CPL_STARTWPARMS: return applet->OnStartParms(hwndCPl, reinterpret_cast<const char*>(lParam2));
    default: return 1;
  }
}
