// The application under WebKitWebDriver on a data folder of its own: a fresh
// temporary folder as XDG_DATA_HOME with the app's data folder made in it,
// and the driver (which starts the app) told where downloads come from.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/webdriver.h"

namespace velmora::testing {

class AppUnderDriver {
 public:
  AppUnderDriver();
  // The driver goes first, and the app with it; then the folder.
  ~AppUnderDriver();
  AppUnderDriver(const AppUnderDriver&) = delete;
  AppUnderDriver& operator=(const AppUnderDriver&) = delete;

  // XDG_DATA_HOME, and the app's data folder in it (made empty).
  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& data() const { return data_; }

  // Starts WebKitWebDriver with XDG_DATA_HOME=root(),
  // VELMORA_DOWNLOAD_BASE=`download_base` and the variables in `extra_env`
  // ("NAME=value"); false when it cannot be started.
  bool start_driver(const std::string& download_base,
                    const std::vector<std::string>& extra_env = {});
  // After start_driver.
  WebDriverProcess& driver() { return *driver_; }
  int port() const { return driver_->port(); }
  pid_t pid() const { return driver_->pid(); }

 private:
  TempDir root_;
  std::filesystem::path data_;
  std::unique_ptr<WebDriverProcess> driver_;
};

}  // namespace velmora::testing
