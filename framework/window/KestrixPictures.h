// The framework's own pictures, drawn in code: the icons of the dialogs and the
// pictures of the trace and log rows.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/imaglist.h>

namespace kestrix::window {

// The module icon of the dialogs (the framework's default when the module sets none),
// in its 16 and 32 pixel sizes.
wxIconBundle ModuleIcons();
wxBitmap ModuleBitmap(int size);
// The framework's emblem shown at the foot of both dialogs.
wxBitmap FrameworkEmblem(int size);
// The image list the two lists share, 16 pixels per picture: 0 warning, 1 error,
// 2 information, 3 success; 4 and 5 are blank (5 is the plain log message's).
wxImageList* CreateRowPictures();

}  // namespace kestrix::window
