// A whole session of the real app (start, model ready, a reply, a read-aloud,
// the settings opened) keeps to itself: with HOME, the XDG folders and TMPDIR
// all in one temporary folder, afterwards nothing exists in that folder
// outside the app's data folder, and the app left no ONNX Runtime debug log in
// /tmp. The session runs in a network namespace of its own with only
// loopback, where every address is local (so that a packet to any address is
// seen on loopback rather than refused before it is sent), a DNS logger on
// 127.0.0.1:53 and a packet logger on loopback: it asks no name, and no packet
// goes anywhere but to loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <llama.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/served_models.h"
#include "tests/support/session_bus.h"
#include "tests/support/webdriver.h"
#include "tests/tts/tiny_voice.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kReply[] = "Готово, отвечаю без сети.";

// Why the private network could not be made; empty when it was.
std::string g_no_private_network;

// Makes every address of `family` local to loopback (a "local" route for the
// whole address space in the local table).
bool route_everything_to_loopback(int family) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[32];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_NEWROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE | NLM_F_ACK;
  request.route.rtm_family = static_cast<unsigned char>(family);
  request.route.rtm_table = RT_TABLE_LOCAL;
  request.route.rtm_protocol = RTPROT_BOOT;
  request.route.rtm_scope = RT_SCOPE_HOST;
  request.route.rtm_type = RTN_LOCAL;
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                              NLMSG_ALIGN(request.header.nlmsg_len));
  const int lo = static_cast<int>(::if_nametoindex("lo"));
  attribute->rta_type = RTA_OIF;
  attribute->rta_len = RTA_LENGTH(sizeof lo);
  std::memcpy(RTA_DATA(attribute), &lo, sizeof lo);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + attribute->rta_len;
  bool ok = ::send(fd, &request, request.header.nlmsg_len, 0) > 0;
  char reply[512];
  ssize_t n = ok ? ::recv(fd, reply, sizeof reply, 0) : -1;
  const auto* answer = reinterpret_cast<nlmsghdr*>(reply);
  ok = n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) &&
       answer->nlmsg_type == NLMSG_ERROR &&
       reinterpret_cast<nlmsgerr*>(NLMSG_DATA(answer))->error == 0;
  ::close(fd);
  return ok;
}

// Puts this process (and so everything it starts) into a network namespace
// with only loopback, and a mount namespace whose /etc/resolv.conf names the
// DNS logger on 127.0.0.1. Must run while the process has one thread.
std::string enter_private_network() {
  if (::geteuid() != 0) return "a private network namespace needs root";
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot bring up lo: ") + std::strerror(errno);
  if (!route_everything_to_loopback(AF_INET) || !route_everything_to_loopback(AF_INET6))
    return "cannot route every address to loopback";
  char resolv[] = "/tmp/velmora-resolv-XXXXXX";
  int out = ::mkstemp(resolv);
  if (out < 0) return std::string("mkstemp: ") + std::strerror(errno);
  const std::string text = "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
  bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(out);
  bool bound = written && ::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  const int err = errno;
  ::unlink(resolv);  // the bind mount keeps the file itself
  if (!bound) return std::string("cannot bind /etc/resolv.conf: ") + std::strerror(err);
  return {};
}

// A DNS server on 127.0.0.1:53 (UDP) that notes every name asked and answers
// each with "no such name".
class DnsLogger {
 public:
  DnsLogger() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~DnsLogger() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void serve() {
    unsigned char packet[1500];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      std::string name;
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(n) && packet[at] != 0 && packet[at] < 64) {
        std::size_t label = packet[at++];
        if (at + label > static_cast<std::size_t>(n)) break;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(packet + at), label);
        at += label;
      }
      int type = at + 3 <= static_cast<std::size_t>(n) ? packet[at + 1] << 8 | packet[at + 2] : 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.push_back(name + " (type " + std::to_string(type) + ")");
      }
      packet[2] = 0x80 | (packet[2] & 0x79);  // a response, same opcode and RD
      packet[3] = 0x80 | 3;                   // recursion available, NXDOMAIN
      ::sendto(fd_, packet, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               len);
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// Every packet on loopback to an address outside loopback, and every TCP
// connection opened on loopback, noted as "<protocol> <address>:<port>".
class PacketLogger {
 public:
  PacketLogger() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    timeval wait{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~PacketLogger() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  // Destinations other than loopback.
  std::set<std::string> outside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outside_;
  }
  // TCP connections opened on loopback, by port.
  std::set<int> loopback_ports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loopback_ports_;
  }

 private:
  void serve() {
    unsigned char p[65536];
    while (!stop_) {
      ssize_t n = ::recv(fd_, p, sizeof p, 0);
      if (n < 20) continue;
      const std::size_t size = static_cast<std::size_t>(n);
      int protocol = 0;
      std::size_t transport = 0;
      char address[INET6_ADDRSTRLEN] = {};
      bool loopback = false;
      if ((p[0] >> 4) == 4) {
        protocol = p[9];
        transport = static_cast<std::size_t>(p[0] & 15) * 4;
        ::inet_ntop(AF_INET, p + 16, address, sizeof address);
        loopback = p[16] == 127;
      } else if ((p[0] >> 4) == 6 && size >= 40) {
        protocol = p[6];
        transport = 40;
        ::inet_ntop(AF_INET6, p + 24, address, sizeof address);
        loopback = std::string(address) == "::1";
      } else {
        continue;
      }
      const bool tcp = protocol == IPPROTO_TCP, udp = protocol == IPPROTO_UDP;
      int port = transport + 4 <= size ? p[transport + 2] << 8 | p[transport + 3] : 0;
      // A TCP connection begins with SYN and no ACK.
      bool opening = tcp && transport + 14 <= size && (p[transport + 13] & 0x12) == 0x02;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!loopback)
        outside_.insert(std::string(tcp   ? "tcp "
                                    : udp ? "udp "
                                          : "ip ") +
                        address + ":" + std::to_string(port));
      else if (opening)
        loopback_ports_.insert(port);
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::set<std::string> outside_;
  std::set<int> loopback_ports_;
};

class PrivateSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!g_no_private_network.empty()) GTEST_SKIP() << g_no_private_network;
    ASSERT_TRUE(dns_.listening()) << "the DNS logger cannot listen on 127.0.0.1:53";
    ASSERT_TRUE(packets_.listening()) << "the packet logger cannot listen on loopback";
    ASSERT_NO_FATAL_FAILURE(serve_models());
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    for (const char* name : {"home", "cache", "config", "tmp"}) {
      fs::create_directories(app_.root() / name);
      made_folders_.insert(app_.root() / name);
    }
    // A desktop session gives a runtime folder and a session bus; without
    // them GTK would start a bus of its own through dbus-launch.
    ASSERT_TRUE(bus_.started()) << "dbus-daemon cannot be started";
    const fs::path root = app_.root();
    ASSERT_TRUE(app_.start_driver(
        server_.base_url(),
        {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + runtime_.path().string(),
         "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
         "XDG_CACHE_HOME=" + (root / "cache").string(),
         "XDG_CONFIG_HOME=" + (root / "config").string(), "TMPDIR=" + (root / "tmp").string(),
         // The user's own choice is overridden.
         "ORT_DISABLE_TELEMETRY=0"}))
        << "WebKitWebDriver cannot be started";
  }

  void serve_models() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    const fs::path made = app_.root() / "made";
    fs::create_directories(made);
    auto vocab = test_models::ScriptVocabulary::load();
    ASSERT_TRUE(vocab) << vocab.error();
    test_models::ChatScript script;
    script.tokens = (*vocab)->tokenize(kReply);
    auto s = test_models::write_scripted_chat_model(made / "chat.gguf", **vocab, script);
    ASSERT_TRUE(s) << s.error();
    s = test_models::write_tiny_bert(made / "embed.gguf", {});
    ASSERT_TRUE(s) << s.error();
    testing::make_tiny_voice(made / "tts.onnx", made / "tts.onnx.json");
    const std::string served = testing::serve_with_manifest(
        server_, {{"small", "model-s.gguf", made / "chat.gguf"},
                  {"medium", "model-m.gguf", made / "chat.gguf"},
                  {"embed", "embed.gguf", made / "embed.gguf"},
                  {"tts", "tts.onnx", made / "tts.onnx"},
                  {"tts-json", "tts.onnx.json", made / "tts.onnx.json"}});
    ASSERT_EQ(served, "");
    fs::remove_all(made);
  }

  // Everything in the temporary folder outside the app's data folder, other
  // than the folders the test made itself and the caches of the libraries
  // that draw the window: the graphics driver (Mesa) keeps compiled shaders
  // in XDG_CACHE_HOME/mesa_shader_cache, and fontconfig its font index in
  // XDG_CACHE_HOME/fontconfig when the system's index is out of date.
  std::string written_outside() {
    const std::set<fs::path> drawing_caches = {app_.root() / "cache" / "mesa_shader_cache",
                                               app_.root() / "cache" / "fontconfig"};
    std::string out;
    const fs::path data = app_.data();
    for (auto it = fs::recursive_directory_iterator(app_.root());
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p == data || drawing_caches.count(p)) {
        it.disable_recursion_pending();
        continue;
      }
      if (made_folders_.count(p)) continue;
      out += fs::relative(p, app_.root()).string() + "\n";
    }
    return out;
  }

  PacketLogger packets_;
  testing::HttpServer server_;
  DnsLogger dns_;
  testing::TempDir runtime_;
  testing::SessionBus bus_{runtime_.path()};
  testing::AppUnderDriver app_;
  std::set<fs::path> made_folders_;
};

TEST_F(PrivateSessionTest, AWholeSessionWritesOnlyItsDataFolderAndAsksNoName) {
  testing::WebDriver d(app_.port());
  testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  const std::vector<pid_t> apps = testing::children_of(app_.pid(), true);
  ASSERT_FALSE(apps.empty());
  // The driver talks to the app through the inspector server it asked for.
  std::set<int> driver_ports = {app_.port()};
  for (pid_t pid : apps) {
    const std::string env = testing::file_text("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = std::string("WEBKIT_INSPECTOR_SERVER=127.0.0.1:");
    if (auto at = env.find(key); at != std::string::npos)
      driver_ports.insert(std::atoi(env.c_str() + at + key.size()));
  }
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 90s))
      << d.execute("return document.getElementById('model-status')?.textContent").dump();

  // A reply.
  ASSERT_TRUE(d.wait_for("!document.getElementById('message-input').disabled", 30s));
  ASSERT_TRUE(d.type("#message-input", "Вы здесь?")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('send-button').disabled", 10s));
  ASSERT_TRUE(d.click("#send-button")) << d.last_error();
  const std::string assistant = "[data-testid=message][data-role=assistant]";
  auto reply = d.wait_for(
      "((m) => m && m.dataset.state === 'done' && "
      "m.querySelector('[data-testid=message-content]').textContent.trim())"
      "(document.querySelector('" +
          assistant + "'))",
      90s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json(kReply));

  // A read-aloud: the voice is loaded through ONNX Runtime and speaks.
  ASSERT_TRUE(d.click(assistant + " [data-testid=read-aloud]")) << d.last_error();
  ASSERT_TRUE(
      d.wait_for("document.getElementById('tts-audio').src.startsWith("
                 "'data:audio/wav;base64,')",
                 60s))
      << d.execute("return document.getElementById('speech-error')?.textContent").dump();

  // The settings.
  ASSERT_TRUE(d.click("#open-settings")) << d.last_error();
  ASSERT_TRUE(d.wait_for("document.querySelector('#tier-info[data-state=ready]')", 30s));
  ASSERT_TRUE(d.click("#settings-dialog button[aria-label='Закрыть']")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('settings-dialog')", 10s));
  // Time for anything that would call home to try: ONNX Runtime's telemetry
  // asks for its host some five seconds after the voice is loaded.
  std::this_thread::sleep_for(10s);

  testing::WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
  ASSERT_TRUE(app_.driver().wait_apps_gone()) << "the app did not end";

  EXPECT_EQ(written_outside(), "");
  for (pid_t pid : apps)
    EXPECT_FALSE(fs::exists("/tmp/mat-debug-" + std::to_string(pid) + ".log")) << pid;
  EXPECT_EQ(dns_.asked(), std::vector<std::string>{});
  EXPECT_EQ(packets_.outside(), std::set<std::string>{});
  // On loopback: the download server, the driver and its link to the app.
  std::set<int> ports = packets_.loopback_ports();
  ports.erase(server_.port());
  for (int port : driver_ports) ports.erase(port);
  EXPECT_EQ(ports, std::set<int>{});
  EXPECT_GE(server_.requests("model-s.gguf"), 1);
  EXPECT_GE(server_.requests("tts.onnx"), 1);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // Before gtest or anything else starts a thread.
  velmora::g_no_private_network = velmora::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
