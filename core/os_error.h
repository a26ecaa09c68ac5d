// Describes operating-system errors the way the system's texts show them.
#pragma once

#include <string>
#include <system_error>

namespace velmora {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace velmora
