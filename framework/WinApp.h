// The application object and program entry of a module program: one CWinApp per
// process, whose InitInstance runs the program and whose ExitInstance gives its status.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // TRUE enters Run (which does nothing more here); FALSE goes to ExitInstance at once.
  virtual BOOL InitInstance() { return TRUE; }
  virtual int Run() { return 0; }
  // The program's exit status: m_nExitCode unless a module changes it.
  virtual int ExitInstance() { return m_nExitCode; }
  // Names the registry key of the application's own settings (kept, not used here).
  void SetRegistryKey(const char* key) { m_RegistryKey = key ? key : ""; }

  static CWinApp* GetApp() { return s_app; }

  CString m_pszAppName;
  // The command line after the program name: arguments joined by one blank.
  CString m_lpCmdLine;
  CString m_RegistryKey;
  int m_nExitCode = 0;

 private:
  static CWinApp* s_app;
};

CWinApp* AfxGetApp();

// The program entry: builds m_lpCmdLine from argv, runs InitInstance (and Run when it
// returns TRUE), then ExitInstance, whose result is returned.
int AfxWinMain(int argc, char** argv);
