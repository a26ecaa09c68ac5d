/*
 * Connects to the display named by the environment, walks the direct children of the root window
 * and keeps the class pair of those whose _NET_WM_PID equals the given process id. A display that
 * cannot be opened gives the same empty list as a process without windows.
 */
#include "tests/install/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::testing {

std::vector<std::pair<std::string, std::string>> window_classes_of(pid_t pid) {
  std::vector<std::pair<std::string, std::string>> out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  // With True the atom is only looked up: if no client has created it, the result is None and the
  // tree is not queried.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (pid_atom != None && XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) != Success)
        continue;
      // Xlib returns 32-bit items as an array of unsigned long, 8 bytes each on 64-bit Linux, so
      // the value is read as a long first.
      const bool ours = data && format == 32 && items == 1 &&
                        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      if (data) XFree(data);
      XClassHint hint{};
      if (ours && XGetClassHint(display, children[i], &hint)) {
        out.emplace_back(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return out;
}

}  // namespace velmora::testing
