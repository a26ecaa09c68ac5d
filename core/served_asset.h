// One file of the page as the asset scheme serves it.
#pragma once

#include <string>

namespace velmora {

struct ServedAsset {
  std::string bytes;  // plain (decompressed) content
  std::string mime;   // response type
};

}  // namespace velmora
