// The X display of the test run, read and written with Xlib (kept apart:
// Xlib's macros clash with other headers): which top-level window has the
// keyboard focus, how they are stacked, and a window of the test's own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

struct TopWindow {
  pid_t pid = -1;  // _NET_WM_PID, -1 without one
  bool viewable = false;
  std::string title;  // _NET_WM_NAME
};

// The top-level windows of the display, from the bottom of the stack to its top.
std::vector<TopWindow> top_windows();
// The owner (_NET_WM_PID) of the top-level window holding the keyboard
// focus; -1 when none or unknown.
pid_t focused_window_pid();

// A plain window of this process, shown on top of the others and given the
// keyboard focus, as another program's window would be.
class OwnWindow {
 public:
  OwnWindow();
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  // Raises it and gives it the focus again; false without a display.
  bool bring_to_front();

 private:
  struct X;
  std::unique_ptr<X> x_;
};

}  // namespace velmora::testing
