#include "core/model_status.h"

namespace velmora {

std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  std::uint64_t d = downloaded < total ? downloaded : total;
  return static_cast<std::uint8_t>(d * 100 / total);
}

ModelStatus ModelStatus::downloading(std::uint64_t downloaded, std::uint64_t total) {
  return {State::Downloading, downloaded, total, download_percent(downloaded, total), {}};
}

}  // namespace velmora
