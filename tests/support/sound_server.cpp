/*
 * Runs PulseAudio and parec as child processes in one temporary folder. start() brings up the
 * server, start_recording() has the sink's monitor written to a raw file, and stop_recording()
 * ends parec and turns the file's bytes into samples, which loud_span() can then measure. The
 * calls go in that order, since the recorder connects to the server's socket.
 */
#include "tests/support/sound_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/webdriver.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kSink[] = "velmora_test";

// Asks with SIGTERM, polls for up to 5 s, then kills. The child is reaped either way and pid
// becomes -1, so a second call does nothing.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

}  // namespace

SoundServer::~SoundServer() {
  end_process(recorder_);
  end_process(server_);
}

std::string SoundServer::client_env() const {
  return "PULSE_SERVER=unix:" + (dir_ / "native").string();
}

// Gives -1 when the tool cannot be spawned or is ended by a signal.
int SoundServer::run_client(const std::vector<std::string>& args) {
  pid_t pid = spawn_process(args, environment_with({client_env()}));
  if (pid <= 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SoundServer::start() {
  // The server keeps its state, cookie and runtime files in the folder, away
  // from any desktop session. CI runs as root: the server then only warns
  // that it is not meant to run as root in the per-user mode used here, and
  // without D-Bus it goes on alone.
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  std::vector<std::string> env = environment_with(
      {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + dir_.path().string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  // No start-up script: exactly the null sink and the socket clients use.
  server_ = spawn_process(
      {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
       "--use-pid-file=no", "--disable-shm=yes",
       "--log-target=file:" + (dir_ / "server.log").string(),
       std::string("--load=module-null-sink sink_name=") + kSink,
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string()},
      env);
  if (server_ <= 0) {
    error_ = "pulseaudio cannot be started (is it installed?)";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // This waitpid reaps a server that has ended, so server_ is cleared at once and the destructor
    // will not signal a stale pid.
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      std::ifstream log(dir_ / "server.log");
      error_ = "pulseaudio ended at start: " +
               std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
      return false;
    }
    // The socket file alone does not show that the sink is there; pactl must also find it by name.
    if (fs::exists(dir_ / "native") &&
        run_client({"pactl", "get-sink-volume", std::string(kSink)}) == 0)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  error_ = "pulseaudio did not answer within 10 s";
  end_process(server_);
  return false;
}

bool SoundServer::start_recording(int rate) {
  end_process(recorder_);
  const fs::path file = dir_ / "recording.raw";
  // A file left from an earlier recording would pass the size check below before the new recorder
  // has written anything.
  fs::remove(file);
  recorder_ = spawn_process(
      {"parec", "--device=" + std::string(kSink) + ".monitor", "--raw", "--format=s16le",
       "--channels=1", "--rate=" + std::to_string(rate), "--latency-msec=20", file.string()},
      environment_with({client_env()}));
  if (recorder_ <= 0) return false;
  // Recording has begun once the monitor has a reader.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec && size > 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<std::int16_t> SoundServer::stop_recording() {
  end_process(recorder_);
  std::ifstream in(dir_ / "recording.raw", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make a sample, low byte first: 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF gives -1. The
  // unsigned casts keep a low byte of 0x80 or more from sign-extending over the high one. The
  // division drops an odd last byte.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return samples;
}

LoudSpan loud_span(const std::vector<std::int16_t>& samples, int threshold) {
  LoudSpan span;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // At threshold 100 the samples 0, -150, 20, 120 give first 1, last 3 and loud 2. As an int,
    // -32768 has a magnitude of 32768, which 16 bits could not hold.
    if (std::abs(static_cast<int>(samples[i])) < threshold) continue;
    if (span.loud == 0) span.first = i;
    span.last = i;
    ++span.loud;
  }
  return span;
}

}  // namespace velmora::testing
