#include <stdlib.h>

#include "shell/platform.h"
#include "shell/shell.h"

namespace velmora {

void place_library_caches() {
  auto dir = platform::app_data_dir();
  if (!dir) return;
  // WebKit plays sound through GStreamer, which would keep the list of its
  // plugins under XDG_CACHE_HOME; GStreamer makes the file (and its folder)
  // itself, and the web processes inherit the variable.
  const std::string registry = (*dir / "webview" / "cache" / "gstreamer-registry.bin").string();
  setenv("GST_REGISTRY", registry.c_str(), 1);
}

}  // namespace velmora
