/*
 * Lays out a temporary data folder and starts a driver process whose environment points at it.
 */
#include "tests/support/app_driver.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// Reads root_, which is declared before data_ and so is already constructed here.
AppUnderDriver::AppUnderDriver() : data_(root_ / "ru.varnelo.local") {
  fs::create_directories(data_);
}

AppUnderDriver::~AppUnderDriver() {
  driver_.reset();
}

bool AppUnderDriver::start_driver(const std::string& download_base,
                                  const std::vector<std::string>& extra_env) {
  std::vector<std::string> env{"XDG_DATA_HOME=" + root().string(),
                               "VELMORA_DOWNLOAD_BASE=" + download_base};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  driver_ = std::make_unique<WebDriverProcess>(env);
  return driver_->started();
}

}  // namespace velmora::testing
