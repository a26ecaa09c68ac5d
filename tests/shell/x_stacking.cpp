/*
 * Asks the X server which top-level windows exist, how they are stacked and whose window has the
 * focus, and can put up a window of the calling process to cover others. Windows are matched to
 * processes through the _NET_WM_PID property. The two queries open a connection for each call,
 * while OwnWindow holds one for its lifetime, since its window would vanish with the connection.
 */
#include "tests/shell/x_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace velmora::testing {

namespace {

pid_t pid_of(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  // Xlib hands back 32-bit items as an array of unsigned long, 8 bytes each on 64-bit Linux, hence
  // the cast. A window without the property gives -1.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data && format == 32 && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::string title_of(Display* display, Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 4-byte units, so at most 4096 bytes of title are read; with format 8, items
  // is the byte count.
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return out;
}

}  // namespace

std::vector<TopWindow> top_windows() {
  std::vector<TopWindow> out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from bottom to top, so a higher index in the result means nearer the
  // front.
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      TopWindow w;
      w.pid = pid_of(display, children[i]);
      w.viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                   attributes.map_state == IsViewable;
      w.title = title_of(display, children[i]);
      out.push_back(std::move(w));
    }
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return out;
}

pid_t focused_window_pid() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root = DefaultRootWindow(display);
  pid_t pid = -1;
  // Up to the window whose parent is the root: that is the top-level one.
  while (focus != None && focus != PointerRoot && focus != root) {
    Window parent = 0, *children = nullptr, top = 0;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &top, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) {
      pid = pid_of(display, focus);
      break;
    }
    focus = parent;
  }
  XCloseDisplay(display);
  return pid;
}

struct OwnWindow::X {
  Display* display = nullptr;
  Window window = 0;
};

// Without a display the object stays empty, and the other methods check for that.
OwnWindow::OwnWindow() : x_(std::make_unique<X>()) {
  x_->display = XOpenDisplay(nullptr);
  if (!x_->display) return;
  Display* d = x_->display;
  x_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 1024, 0, 0, 0);
  // Format 32 makes Xlib read a long from this address, so a plain pid_t would be too short.
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(d, x_->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // Must come before mapping, or MapNotify is not delivered and the loop below waits forever.
  XSelectInput(d, x_->window, StructureNotifyMask);
  XMapRaised(d, x_->window);
  // Focusing a window that is not yet viewable is an X error, so wait until it is mapped.
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  bring_to_front();
}

OwnWindow::~OwnWindow() {
  if (!x_->display) return;
  XDestroyWindow(x_->display, x_->window);
  XCloseDisplay(x_->display);
}

bool OwnWindow::bring_to_front() {
  if (!x_->display) return false;
  XRaiseWindow(x_->display, x_->window);
  XSetInputFocus(x_->display, x_->window, RevertToParent, CurrentTime);
  // Waits until the server has handled both requests, so a query over another connection sees
  // their effect.
  XSync(x_->display, False);
  return true;
}

}  // namespace velmora::testing
