// The X display of the test run, read with Xlib (kept apart: Xlib's macros
// clash with other headers).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// WM_CLASS (instance, class) of every top-level window of the display that
// the process `pid` owns (by _NET_WM_PID).
std::vector<std::pair<std::string, std::string>> window_classes_of(pid_t pid);

}  // namespace velmora::testing
