// What the window benchmark sees of the X screen and does to it, over a connection of its own.
#include "window/XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace windowbench {

namespace {

// A window may go between two calls: its errors are expected, not fatal.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Casts the opaque pointer kept in the header back to Display*, so the header needs no Xlib
// include.
Display* D(void* display) { return static_cast<Display*>(display); }

}  // namespace

XScreen::XScreen() {
  // Xlib requires XInitThreads before any other Xlib call for the connection to be usable from
  // several threads.
  XInitThreads();
  // A null name opens the display that DISPLAY names; on failure display_ stays null and every
  // method returns without doing anything.
  display_ = XOpenDisplay(nullptr);
  // The handler is process-wide and replaces Xlib's default handler, which ends the process on an
  // X error.
  if (display_) XSetErrorHandler(&IgnoreErrors);
}

XScreen::~XScreen() {
  if (display_) XCloseDisplay(D(display_));
}

Rect XScreen::FindWindow(const std::string& title) const {
  Rect found;
  if (!display_) return found;
  Display* d = D(display_);
  // XQueryTree lists only the root's direct children, the top-level windows, from the bottom of
  // the stacking order up.
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
  // The loop stops at the first match, since a viewable window always has a width of at least 1.
  for (unsigned i = 0; i < count && found.width == 0; ++i) {
    char* name = nullptr;
    // Unnamed windows, and windows gone since the query, are skipped.
    if (!XFetchName(d, children[i], &name) || !name) continue;
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes;
    if (!match || !XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = 0;
    // Translating the window's own (0,0) gives its top-left corner in root coordinates.
    XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
    found = Rect{x, y, attributes.width, attributes.height};
  }
  if (children) XFree(children);
  return found;
}

std::vector<unsigned> XScreen::Pixels(const Rect& area) const {
  std::vector<unsigned> pixels;
  // A zero or negative size returns an empty vector without any request to the server.
  if (!display_ || area.width <= 0 || area.height <= 0) return pixels;
  Display* d = D(display_);
  XImage* image = XGetImage(d, DefaultRootWindow(d), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  // XGetImage returns null when the rectangle does not lie within the root, for example when x
  // plus width runs past the screen's edge.
  if (!image) return pixels;
  // The product is taken in size_t so that it cannot overflow int.
  pixels.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) pixels.push_back(static_cast<unsigned>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  XDestroyImage(image);
  return pixels;
}

void XScreen::MovePointer(int x, int y) const {
  if (!display_) return;
  // Screen -1 means the screen the pointer is on; x and y are absolute root coordinates.
  XTestFakeMotionEvent(D(display_), -1, x, y, CurrentTime);
  // Requests are buffered, so without the flush the event would wait for a later call.
  XFlush(D(display_));
}

void XScreen::Click(int x, int y) const {
  if (!display_) return;
  // The pointer moves first so that button 1's press and release both land at (x, y).
  XTestFakeMotionEvent(D(display_), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(D(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(D(display_), 1, False, CurrentTime);
  XFlush(D(display_));
}

double PaintedShare(const std::vector<unsigned>& pixels) {
  if (pixels.empty()) return 0;
  size_t painted = 0;
  for (unsigned p : pixels) painted += p != 0;
  // For example, 3 non-zero pixels out of 4 give 0.75.
  return static_cast<double>(painted) / static_cast<double>(pixels.size());
}

}  // namespace windowbench
