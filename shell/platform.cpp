/*
 * Finds the shell's folders, reads the memory size and hands links to the desktop's opener,
 * reporting failures as values. The folder functions build on each other: app_data_dir feeds the
 * environment into app_data_dir_from, and resource_dir starts from executable_dir. They only
 * compute paths and create nothing on disk.
 */
#include "shell/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all fail here, so the caller moves on to its next candidate.
bool usable_dir_value(const char* value) {
  return value != nullptr && value[0] == '/';
}

}  // namespace

Result<fs::path> app_data_dir_from(const char* xdg_data_home, const char* home) {
  if (usable_dir_value(xdg_data_home)) return fs::path(xdg_data_home) / kAppIdentifier;
  if (usable_dir_value(home)) return fs::path(home) / ".local" / "share" / kAppIdentifier;
  return make_error(
      "cannot resolve AppLocalData path: neither XDG_DATA_HOME nor HOME names an absolute "
      "folder");
}

Result<fs::path> app_data_dir() {
  return app_data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("cannot resolve the executable path: " + os_error_text(ec));
  return exe.parent_path();
}

Result<fs::path> resource_dir() {
  auto exe = executable_dir();
  if (!exe) return make_error("cannot resolve the resource folder: " + exe.error());
  // Removes the ".." by text alone, without touching the disk: /opt/app/bin becomes
  // /opt/app/share/velmora.
  return (*exe / ".." / "share" / "velmora").lexically_normal();
}

std::optional<std::uint64_t> total_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the product
  // from overflowing where unsigned long has 32 bits.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

Status open_link(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int err = posix_spawn_file_actions_init(&actions))
    return make_error("open_url: " + os_error_text(err));
  if (int err = posix_spawnattr_init(&attr)) {
    // The file actions are already initialised at this point, so this early return has to release
    // them itself.
    posix_spawn_file_actions_destroy(&actions);
    return make_error("open_url: " + os_error_text(err));
  }
  // The opener reads nothing from us; it starts with the default signal mask.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  char program[] = "xdg-open";
  // argv takes pointers to writable characters, hence a local copy of the link.
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = -1;
  int err = posix_spawnp(&pid, program, &actions, &attr, argv, environ);
  // Both objects are released before the result is looked at, so success and failure share one
  // clean-up.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not read.
  if (err != 0) return make_error("open_url: " + os_error_text(err));

  // The opener may run for a while (it hands the link on and exits); wait for
  // it on a thread of its own so the caller never blocks and no zombie stays.
  try {
    // pid is captured by value because the detached thread may outlive this call. The loop repeats
    // a wait that a signal interrupted.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is still reaped, at the price of blocking the caller until the
    // opener exits.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return {};
}

}  // namespace velmora::platform
