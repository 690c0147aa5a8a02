// The about box on wxWidgets, laid out in dialog units.
#include "framework/window/KestrixModuleAboutDlg.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "framework/window/KestrixModuleDlgModel.h"
#include "framework/window/KestrixPictures.h"
#include "framework/window/KestrixWxText.h"

using namespace kestrix::window;

namespace {

// These are the ids of the controls that show module data. Fixed labels, the frame and the emblem
// take wxID_ANY.
constexpr int IDC_LIBRARY_VERSION = 21001;
constexpr int IDC_MODULE_NAME = 21007;
constexpr int IDC_VERSION = 21008;
constexpr int IDC_DESCRIPTION = 21009;
constexpr int IDC_ICON = 21010;
constexpr int IDC_COPYRIGHT = 21011;
constexpr int IDC_AUTHOR = 21012;

const char* const kCreditLine =
    "Kestrix service framework\n"
    "runs this module as a service\n"
    "or as a window application";

}  // namespace

CKestrixModuleAboutDlg::CKestrixModuleAboutDlg(wxWindow* parent) : parent_(parent) {}

CKestrixModuleAboutDlg::~CKestrixModuleAboutDlg() = default;

int CKestrixModuleAboutDlg::DoModal() {
  wxDialog dlg(parent_, wxID_ANY, "About Dunmere-Kestrix Module");
  // The font is set before any conversion, because dialog units are derived from the window's
  // font.
  dlg.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  auto at = [&dlg](int x, int y) { return dlg.ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [&dlg](int w, int h) { return dlg.ConvertDialogToPixels(wxSize(w, h)); };
  // Mnemonics are escaped so an '&' in a module text shows as itself. wxST_NO_AUTORESIZE keeps
  // each label at its laid-out size.
  auto text = [&](int id, const CString& label, int x, int y, int w, int h, long style) {
    return new wxStaticText(&dlg, id, wxControl::EscapeMnemonics(ToWx(label)), at(x, y), size(w, h),
                            style | wxST_NO_AUTORESIZE);
  };
  // The icon is 32 pixels when 20 dialog units come to at least 32 pixels high, otherwise 16.
  // Larger fonts therefore get the larger pictures.
  const int iconSize = size(20, 20).y >= 32 ? 32 : 16;

  wxBitmap icon = ModuleBitmap(iconSize);
  // When set, the module's icon replaces the framework bitmap. It is read through the HICON field
  // as a wxIcon pointer.
  if (auto* moduleIcon = static_cast<const wxIcon*>(m_ModuleIcon)) icon.CopyFromIcon(*moduleIcon);
  new wxStaticBitmap(&dlg, IDC_ICON, icon, at(11, 17), size(20, 20));
  text(IDC_MODULE_NAME, m_ModuleName, 31, 7, 193, 8, wxALIGN_CENTRE_HORIZONTAL);
  text(IDC_DESCRIPTION, m_ModuleDescription, 39, 18, 181, 22, wxALIGN_CENTRE_HORIZONTAL);
  text(wxID_ANY, "Version", 102, 45, 30, 9, wxALIGN_RIGHT);
  text(IDC_VERSION, m_ModuleVersion, 136, 45, 48, 9, wxALIGN_LEFT);
  text(IDC_COPYRIGHT, m_CopyrightNotice, 31, 58, 193, 8, wxALIGN_CENTRE_HORIZONTAL);
  text(IDC_AUTHOR, WrittenByLine(m_ModuleAuthor), 31, 73, 193, 16, wxALIGN_CENTRE_HORIZONTAL);
  // This frame holds the credit line, the framework emblem and the library version. It reaches x
  // 259 and y 150, inside the 266 by 157 client area.
  new wxStaticBox(&dlg, wxID_ANY, wxString(), at(7, 94), size(252, 56));
  text(wxID_ANY, kCreditLine, 31, 102, 193, 32, wxALIGN_CENTRE_HORIZONTAL);
  new wxStaticBitmap(&dlg, wxID_ANY, FrameworkEmblem(iconSize), at(13, 124), size(20, 20));
  text(IDC_LIBRARY_VERSION, LibraryVersionLine(CKestrixModule::GetDllVersion()), 32, 136, 193, 8,
       wxALIGN_CENTRE_HORIZONTAL);
  // The OK button carries wxID_OK, so pressing it ends ShowModal with that id.
  auto* ok = new wxButton(&dlg, wxID_OK, "OK", at(225, 134), size(32, 14));
  ok->SetDefault();
  ok->SetFocus();

  // The caption drops the '&' markers of the loaded about string.
  dlg.SetTitle(ToWx(AboutCaption(KestrixLoadString(IDS_ABOUT), m_ModuleName)));
  dlg.SetClientSize(size(266, 157));
  dlg.CentreOnParent();
  // The dialog lives on the stack, so its controls go when DoModal returns.
  return dlg.ShowModal();
}
