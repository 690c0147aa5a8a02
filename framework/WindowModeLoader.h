// Window mode lives in a library of its own (wxWidgets and GTK with it), so that a
// service never maps the toolkit. Kestrix opens it only when window mode is asked for;
// loading it registers its runner with CKestrixModule.
#pragma once

#include <string>

namespace kestrix {

// File name of the window-mode library.
inline constexpr char kWindowModeLibrary[] = "libKestrixWindow.so";

// Opens the window-mode library: first beside the Kestrix library itself, then by name
// through the loader's search path. Empty on success, else what the loader said.
std::string LoadWindowModeLibrary();

}  // namespace kestrix
