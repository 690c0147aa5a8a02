// Dialog layouts given in dialog units, turned into pixels for the window's font.
#include "applet/ui/DialogUnits.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace mistlake::ui {

// Dialog units scale with the parent's current font, so rectangles taken after FitFontToScreen
// shrink with it.
wxRect DialogRect(wxWindow* parent, int x, int y, int width, int height) {
  return wxRect(parent->ConvertDialogToPixels(wxPoint(x, y)), parent->ConvertDialogToPixels(wxSize(width, height)));
}

void FitFontToScreen(wxWindow* dialog, int width, int height) {
  const wxRect screen = wxDisplay(dialog).GetClientArea();
  const wxSize needed = DialogSize(dialog, width, height);
  // Example: a 1024x700 client area and 800x760 needed give (1024-64)/800 = 1.2 and (700-64)/760 ≈
  // 0.84, so the font is cut to about 84%. The outer min never lets the font grow.
  const double scale =
      std::min(1.0, std::min(static_cast<double>(screen.GetWidth() - kWindowFrame) / needed.GetWidth(),
                             static_cast<double>(screen.GetHeight() - kWindowFrame) / needed.GetHeight()));
  if (scale >= 1.0) return;
  wxFont font = dialog->GetFont();
  font.SetFractionalPointSize(font.GetFractionalPointSize() * scale);
  dialog->SetFont(font);  // the controls made next take it over
}

wxSize DialogSize(wxWindow* parent, int width, int height) {
  return parent->ConvertDialogToPixels(wxSize(width, height));
}

// Items are created in table order, which is also the order the focus moves through them. Each
// control is owned by parent.
void CreateControls(wxWindow* parent, const DialogItem* items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const DialogItem& s = items[i];
    const wxRect r = DialogRect(parent, s.x, s.y, s.width, s.height);
    const wxString caption = wxString::FromUTF8(s.caption);
    switch (s.kind) {
      case ControlKind::Group: new wxStaticBox(parent, s.id, caption, r.GetPosition(), r.GetSize()); break;
      case ControlKind::Label:
      case ControlKind::Text:
        // wxST_NO_AUTORESIZE keeps the table's size when the text is changed later, so a long
        // state or path does not push into the controls beside it.
        new wxStaticText(parent, s.id, caption, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
        break;
      case ControlKind::PathText:
        new wxStaticText(parent, s.id, caption, r.GetPosition(), r.GetSize(),
                         wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
        break;
      case ControlKind::CentredText:
        new wxStaticText(parent, s.id, caption, r.GetPosition(), r.GetSize(),
                         wxST_NO_AUTORESIZE | wxALIGN_CENTRE_HORIZONTAL);
        break;
      case ControlKind::Button: new wxButton(parent, s.id, caption, r.GetPosition(), r.GetSize()); break;
      case ControlKind::DefaultButton:
        (new wxButton(parent, s.id, caption, r.GetPosition(), r.GetSize()))->SetDefault();
        break;
      case ControlKind::Edit: new wxTextCtrl(parent, s.id, caption, r.GetPosition(), r.GetSize()); break;
      case ControlKind::FirstRadio:
        // wxRB_GROUP starts a new group. The Radio items that follow join it, up to the next
        // FirstRadio.
        new wxRadioButton(parent, s.id, caption, r.GetPosition(), r.GetSize(), wxRB_GROUP);
        break;
      case ControlKind::Radio: new wxRadioButton(parent, s.id, caption, r.GetPosition(), r.GetSize()); break;
      case ControlKind::Check: new wxCheckBox(parent, s.id, caption, r.GetPosition(), r.GetSize()); break;
    }
  }
}

}  // namespace mistlake::ui
