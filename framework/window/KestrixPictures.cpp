// Draws the framework's icons and row pictures with the toolkit's vector drawing, so
// that no image files need to ship with the library.
#include "framework/window/KestrixPictures.h"

#include <cstring>
#include <functional>
#include <memory>

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/pen.h>

#include "framework/window/KestrixModuleDlgModel.h"

namespace kestrix::window {

namespace {

using Painter = std::function<void(wxGraphicsContext& gc, double size)>;

// A transparent square image painted by `paint`.
wxBitmap Paint(int size, const Painter& paint) {
  wxImage image(size, size);
  image.InitAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(size) * size);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (gc) {
      gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
      paint(*gc, size);
    }
  }  // the context writes back into the image when it goes
  return wxBitmap(image);
}

void Disc(wxGraphicsContext& gc, double s, const wxColour& fill) {
  gc.SetPen(wxPen(fill.ChangeLightness(70), 1));
  gc.SetBrush(wxBrush(fill));
  gc.DrawEllipse(0.5, 0.5, s - 1.5, s - 1.5);
}

void Stroke(wxGraphicsContext& gc, double width, const wxColour& colour) {
  gc.SetPen(wxPen(colour, static_cast<int>(width + 0.5)));
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
}

void WarningPicturePaint(wxGraphicsContext& gc, double s) {
  wxGraphicsPath path = gc.CreatePath();
  path.MoveToPoint(s / 2, 1);
  path.AddLineToPoint(s - 1, s - 1.5);
  path.AddLineToPoint(1, s - 1.5);
  path.CloseSubpath();
  gc.SetPen(wxPen(wxColour(150, 110, 0), 1));
  gc.SetBrush(wxBrush(wxColour(250, 200, 30)));
  gc.DrawPath(path);
  Stroke(gc, s / 8, *wxBLACK);
  gc.StrokeLine(s / 2, s * 0.35, s / 2, s * 0.65);
  gc.StrokeLine(s / 2, s * 0.76, s / 2, s * 0.80);
}

void ErrorPicturePaint(wxGraphicsContext& gc, double s) {
  Disc(gc, s, wxColour(210, 40, 40));
  Stroke(gc, s / 8, *wxWHITE);
  gc.StrokeLine(s * 0.32, s * 0.32, s * 0.66, s * 0.66);
  gc.StrokeLine(s * 0.66, s * 0.32, s * 0.32, s * 0.66);
}

void InfoPicturePaint(wxGraphicsContext& gc, double s) {
  Disc(gc, s, wxColour(40, 100, 210));
  Stroke(gc, s / 8, *wxWHITE);
  gc.StrokeLine(s / 2, s * 0.25, s / 2, s * 0.30);
  gc.StrokeLine(s / 2, s * 0.42, s / 2, s * 0.75);
}

void SuccessPicturePaint(wxGraphicsContext& gc, double s) {
  Disc(gc, s, wxColour(40, 160, 70));
  Stroke(gc, s / 8, *wxWHITE);
  wxGraphicsPath tick = gc.CreatePath();
  tick.MoveToPoint(s * 0.27, s * 0.52);
  tick.AddLineToPoint(s * 0.44, s * 0.69);
  tick.AddLineToPoint(s * 0.73, s * 0.33);
  gc.StrokePath(tick);
}

// A rounded square holding a stylised K: the module icon in blue, the framework's
// emblem in slate grey.
void BadgePaint(wxGraphicsContext& gc, double s, const wxColour& fill) {
  gc.SetPen(wxPen(fill.ChangeLightness(60), 1));
  gc.SetBrush(wxBrush(fill));
  gc.DrawRoundedRectangle(0.5, 0.5, s - 1.5, s - 1.5, s / 5);
  Stroke(gc, s / 9, *wxWHITE);
  gc.StrokeLine(s * 0.33, s * 0.22, s * 0.33, s * 0.78);
  gc.StrokeLine(s * 0.70, s * 0.22, s * 0.36, s * 0.52);
  gc.StrokeLine(s * 0.45, s * 0.46, s * 0.72, s * 0.78);
}

}  // namespace

wxBitmap ModuleBitmap(int size) {
  return Paint(size, [](wxGraphicsContext& gc, double s) { BadgePaint(gc, s, wxColour(30, 90, 170)); });
}

wxIconBundle ModuleIcons() {
  wxIconBundle bundle;
  for (int size : {16, 32}) {
    wxIcon icon;
    icon.CopyFromBitmap(ModuleBitmap(size));
    bundle.AddIcon(icon);
  }
  return bundle;
}

wxBitmap FrameworkEmblem(int size) {
  return Paint(size, [](wxGraphicsContext& gc, double s) { BadgePaint(gc, s, wxColour(90, 100, 115)); });
}

wxImageList* CreateRowPictures() {
  auto* list = new wxImageList(16, 16, true, NoPicture + 1);
  // Added in the order of their indexes.
  const Painter painters[] = {WarningPicturePaint, ErrorPicturePaint, InfoPicturePaint, SuccessPicturePaint};
  static_assert(WarningPicture == 0 && ErrorPicture == 1 && InfoPicture == 2 && SuccessPicture == 3);
  for (const auto& paint : painters) list->Add(Paint(16, paint));
  // Slots 4 and 5 stay empty: plain messages keep their text in line with the others.
  while (list->GetImageCount() <= NoPicture) list->Add(Paint(16, [](wxGraphicsContext&, double) {}));
  return list;
}

}  // namespace kestrix::window
