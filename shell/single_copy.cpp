#include "shell/single_copy.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/platform.h"
#include "shell/shell.h"

namespace velmora {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kLockFile[] = "velmora.lock";
constexpr char kObjectPath[] = "/ru/varnelo/local/Window";
constexpr char kInterface[] = "ru.varnelo.local.Window";
constexpr char kIntrospection[] =
    "<node><interface name='ru.varnelo.local.Window'>"
    "<method name='Present'><arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";
constexpr char kAlreadyOpen[] = "Велмора уже открыта";
constexpr char kSwitchToIt[] = "Переключитесь на её окно: вторая копия не запущена.";

std::function<void(const std::string&)>& present_hook() {
  static auto* hook = new std::function<void(const std::string&)>();
  return *hook;
}

// The session bus of the desktop session, or nothing. Only an address the
// session gives counts (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// XDG_RUNTIME_DIR): GLib would otherwise start a bus of its own through
// dbus-launch, which writes under HOME and outlives us.
GDBusConnection* session_bus() {
  std::string address;
  if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given) {
    address = given;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address = "unix:path=" + socket;
  }
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Present") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return;
  }
  const char* startup_id = "";
  g_variant_get(parameters, "(&s)", &startup_id);
  if (present_hook()) present_hook()(startup_id);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Offers the window of this copy on the bus under the folder's name; a copy
// without a session bus simply cannot be asked.
void offer_window(GDBusConnection* bus, const std::string& name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// Asks the copy that owns `name` to show its window; true once it has.
bool ask_to_present(GDBusConnection* bus, const std::string& name) {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (!id || !*id) id = std::getenv("XDG_ACTIVATION_TOKEN");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), kObjectPath, kInterface, "Present", g_variant_new("(s)", id ? id : ""),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Says that the program is open already: on standard error, and in a
// message box where a display can be opened.
void tell_already_open() {
  std::fprintf(stderr, "velmora: %s. %s\n", kAlreadyOpen, kSwitchToIt);
  std::fflush(stderr);
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", kAlreadyOpen);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kSwitchToIt);
  gtk_window_set_title(GTK_WINDOW(dialog), "Велмора");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

namespace single_copy {

std::string bus_name_for(const fs::path& folder) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
  // A bus name's element may not begin with a digit.
  std::string name = std::string(platform::kAppIdentifier) + ".d" + std::string(digest, 40);
  g_free(digest);
  return name;
}

void on_present(std::function<void(const std::string&)> present) {
  present_hook() = std::move(present);
}

}  // namespace single_copy

std::optional<int> claim_data_folder() {
  // Where the folder cannot be had, the program's own error texts say so later.
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  fs::path folder = fs::canonical(*dir, ec);
  if (ec) return std::nullopt;
  const std::string lock_path = (folder / kLockFile).string();
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const std::string name = single_copy::bus_name_for(folder);
  GDBusConnection* bus = session_bus();

  // The copy that holds the folder may be just starting (not on the bus yet)
  // or just ending (its lock not yet dropped): ask again for a short while.
  const auto end = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The descriptor stays open, and the lock held, until the process
      // ends; so does the bus connection that holds the name.
      if (bus) offer_window(bus, name);
      return std::nullopt;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // A folder that cannot be locked (some network file systems) is not
      // guarded, rather than never opened.
      ::close(fd);
      if (bus) g_object_unref(bus);
      return std::nullopt;
    }
    if (bus && ask_to_present(bus, name)) {
      ::close(fd);
      g_object_unref(bus);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(100ms);
  }
  ::close(fd);
  if (bus) g_object_unref(bus);
  tell_already_open();
  return 1;
}

}  // namespace velmora
