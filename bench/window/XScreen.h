// What the window benchmark sees of the X screen and does to it, over a connection of its
// own: finding a top-level window by title, reading its pixels, and real pointer input.
#pragma once

#include <string>
#include <vector>

namespace windowbench {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XScreen {
 public:
  XScreen();  // opens DISPLAY; ok() false without one
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The viewable top-level window of that title, in root coordinates; width 0 when none.
  Rect FindWindow(const std::string& title) const;
  // The pixels of a rectangle of the screen (0xRRGGBB each); empty when it cannot be read.
  std::vector<unsigned> Pixels(const Rect& area) const;
  // Moves the pointer, and clicks the first button there.
  void MovePointer(int x, int y) const;
  void Click(int x, int y) const;

 private:
  void* display_ = nullptr;  // Display*
};

// The share of pixels that are not black: an unpainted window on Xvfb is black.
double PaintedShare(const std::vector<unsigned>& pixels);

}  // namespace windowbench
