// Dialog layouts given in dialog units, turned into pixels for the window's font.
#pragma once

#include <wx/window.h>

namespace mistlake::ui {

// PathText: a text that shows a path too long for it with its middle left out, so that
// the file name stays in view.
enum class ControlKind {
  Group,
  Label,
  Text,
  PathText,
  CentredText,
  Button,
  DefaultButton,
  Edit,
  FirstRadio,
  Radio,
  Check
};

// One control of a dialog template: position and size in dialog units.
struct DialogItem {
  int id;  // wxID_ANY for labels and frames
  ControlKind kind;
  const char* caption;
  int x, y, width, height;
};

// Room on the screen left for the window manager's frame around a dialog, and a panel or two.
constexpr int kWindowFrame = 64;

// The rectangle in pixels of a rectangle in dialog units of parent.
wxRect DialogRect(wxWindow* parent, int x, int y, int width, int height);
wxSize DialogSize(wxWindow* parent, int width, int height);

// A fixed-size dialog of width x height dialog units that the screen could not hold (large
// text on a small screen) gets a font just small enough for it to fit, before its
// controls are made: its Save and Close buttons stay on the screen.
void FitFontToScreen(wxWindow* dialog, int width, int height);

// Creates every control of the table as a child of parent.
template <size_t N>
void CreateControls(wxWindow* parent, const DialogItem (&items)[N]);
void CreateControls(wxWindow* parent, const DialogItem* items, size_t count);

template <size_t N>
void CreateControls(wxWindow* parent, const DialogItem (&items)[N]) {
  CreateControls(parent, items, N);
}

}  // namespace mistlake::ui
