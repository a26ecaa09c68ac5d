/*
 * Runs dbus-daemon as a child process and takes the appearance of its socket file as the sign that
 * it is up, waiting up to 10 s for it.
 */
#include "tests/support/session_bus.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/webdriver.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SessionBus::SessionBus(const fs::path& folder) {
  const fs::path socket = folder / "bus";
  address_ = "unix:path=" + socket.string();
  // --nofork keeps the daemon in the very process spawned, so pid_ can be signalled and waited
  // for.
  pid_t pid = spawn_process(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
      environment_with({}));
  if (pid <= 0) return;
  pid_ = pid;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  if (!fs::exists(socket)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes started() false and keeps the destructor from signalling a pid already reaped.
    pid_ = -1;
  }
}

SessionBus::~SessionBus() {
  if (pid_ <= 0) return;
  // What the bus started on demand (the accessibility bus) goes with it.
  for (pid_t child : children_of(pid_)) ::kill(child, SIGKILL);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace velmora::testing
