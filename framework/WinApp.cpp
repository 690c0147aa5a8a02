// The application object and the program entry of a module program.
#include "framework/WinApp.h"

CWinApp* CWinApp::s_app = nullptr;

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "") {
  // The first application object is the program's; later ones are not registered.
  if (s_app == nullptr) s_app = this;
}

CWinApp::~CWinApp() {
  if (s_app == this) s_app = nullptr;
}

CWinApp* AfxGetApp() { return CWinApp::GetApp(); }

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  CString commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += " ";
    commandLine += argv[i];
  }
  app->m_lpCmdLine = commandLine;
  if (app->InitInstance()) app->Run();
  return app->ExitInstance();
}
