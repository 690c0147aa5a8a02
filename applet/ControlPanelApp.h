// The applet module's application object and its applets: answers to the Control Panel.
#pragma once

#include <memory>
#include <vector>

#include "applet/ControlPanel.h"
#include "platform/cstring.h"

// A dialog an applet shows when it is opened.
class CAppletDialog {
 public:
  virtual ~CAppletDialog() = default;
  virtual int DoModal() = 0;
};

// What an applet knows of its dialog: how to make one.
struct CRuntimeDialogClass {
  const char* className;
  // Null when the dialog cannot be made.
  std::unique_ptr<CAppletDialog> (*CreateObject)();
};

// One Control Panel applet: its resources, its dialog class and its answers.
class CControlPanelApplet {
 public:
  CControlPanelApplet(int resourceId, const CRuntimeDialogClass* dialogClass);
  virtual ~CControlPanelApplet();
  CControlPanelApplet(const CControlPanelApplet&) = delete;
  CControlPanelApplet& operator=(const CControlPanelApplet&) = delete;

  virtual int OnDblclk(HWND parent);
  virtual int OnStartParms(HWND parent, const char* params);
  virtual int OnInquire(CPLINFO* info);
  virtual int OnNewInquire(NEWCPLINFO* info);
  virtual int OnSelect();
  virtual int OnStop();

  // Starts the applet anew with administrator rights; TRUE when that instance ran.
  BOOL RunElevated(const CString& file, const CString& directory);

  int GetResourceId() const { return m_nResourceId; }
  const CString& GetCaption() const { return m_strCaption; }

 protected:
  // Shows the dialog in this process: 0 once it was shown, 1 when it could not be made.
  int ShowDialog();

 private:
  const CRuntimeDialogClass* m_pDialogClass;
  int m_nResourceId;
  CString m_strCaption;
};

// The module's application object: keeps the applets and dispatches the messages.
class CControlPanelApp {
 public:
  CControlPanelApp() = default;
  virtual ~CControlPanelApp();
  CControlPanelApp(const CControlPanelApp&) = delete;
  CControlPanelApp& operator=(const CControlPanelApp&) = delete;

  virtual BOOL InitInstance();
  virtual LONG DoCplApplet(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2);
  virtual int OnInit();
  virtual int OnExit();

  void AddApplet(std::unique_ptr<CControlPanelApplet> applet);
  int GetAppletCount() const { return static_cast<int>(m_applets.size()); }
  const CString& GetRegistryKey() const { return m_strRegistryKey; }

 private:
  CControlPanelApplet* AppletAt(LPARAM index) const;

  std::vector<std::unique_ptr<CControlPanelApplet>> m_applets;
  CString m_strRegistryKey;
};
