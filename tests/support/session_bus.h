// A D-Bus session bus of the test's own: dbus-daemon with the session
// configuration, listening on a socket in a folder the test gives (a session's
// runtime folder), ended with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velmora::testing {

class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool started() const { return pid_ > 0; }
  // "unix:path=<folder>/bus", for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace velmora::testing
