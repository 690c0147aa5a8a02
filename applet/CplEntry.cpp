// The module's application object and its one export, CPlApplet.
#include "applet/AppletResources.h"
#include "applet/ControlPanelApp.h"
#include "applet/ui/DemoDlg.h"
#include "applet/ui/Toolkit.h"

namespace {

// This module's application: one applet, the indexing service's configuration.
class CApp : public CControlPanelApp {
 public:
  int OnInit() override {
    if (GetAppletCount() > 0) return GetAppletCount();  // a repeated CPL_INIT adds nothing
    AddApplet(
        std::make_unique<CControlPanelApplet>(mistlake::IDS_APPLET_CAPTION, &mistlake::ui::CDemoDlg::RuntimeClass));
    return GetAppletCount();
  }
};

CApp theApp;

}  // namespace

extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND hwndCPl, UINT msg, LPARAM lParam1,
                                                                 LPARAM lParam2) {
  static const BOOL initialised = theApp.InitInstance();
  (void)initialised;
  const LONG answer = theApp.DoCplApplet(hwndCPl, msg, lParam1, lParam2);
  // The Control Panel is done with the module: let go of the toolkit it started.
  if (msg == CPL_EXIT) mistlake::ui::ShutdownToolkit();
  return answer;
}
