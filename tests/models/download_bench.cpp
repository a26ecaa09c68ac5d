// Downloads 1 GiB from a local server through the download core and, in the
// same run, with `curl -s URL | sha256sum`; prints both throughputs, their
// ratio and the peak RSS growth of our download. The server runs in a child
// process so that its buffers do not count.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "models/download.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 1ull << 30;

// Returns the number after the first line that starts with `key`, or -1 when no line does. strtol
// skips the padding and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// Hashes `block` again and again instead of building the whole body in memory. `size` must be a
// multiple of the block size or the last round hashes too much; here 1024 rounds of 1 MiB make
// exactly 1 GiB.
std::string repeated_digest(const std::string& block, std::uint64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < size; done += block.size())
    EVP_DigestUpdate(ctx, block.data(), block.size());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xaf becomes "af".
    hex += "0123456789abcdef"[md[i] >> 4];
    hex += "0123456789abcdef"[md[i] & 15];
  }
  return hex;
}

}  // namespace

int main() {
  const std::string block = testing::pattern_bytes(1 << 20, 42);
  int ports[2];
  if (::pipe(ports) != 0) return 1;
  // The port is known only inside the child, once its server exists, so it comes back through the
  // pipe.
  pid_t server_pid = ::fork();
  if (server_pid == 0) {
    testing::HttpServer server;
    testing::HttpRoute route = testing::HttpRoute::ok(block);
    route.repeat_to = kSize;
    server.set("big.bin", route);
    std::uint16_t port = server.port();
    (void)!::write(ports[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  std::uint16_t port = 0;
  // Blocks until the child has written the port, so the URL is not used before the server has been
  // constructed.
  if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  // Worked out before the clock starts, so that hashing the expected body is not counted in our
  // time.
  const std::string digest = repeated_digest(block, kSize);

  testing::TempDir dir;
  DownloadParams params;
  params.temporary = dir / "big.gguf.part";
  params.texts = chat_model_texts();
  ProgressThrottle throttle;
  int reports = 0;
  params.on_progress = [&](std::uint64_t r, std::uint64_t e) {
    // Adds 1 for each call that the throttle lets through, so `reports` counts what a user of the
    // throttle would see.
    reports += throttle.should_report(r, e);
  };

  // Let the peak start from the current size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Writing 5 to clear_refs resets VmHWM to the current resident size; the later peak minus this
  // value is then the growth during the download alone.
  const long rss_before = status_kib("VmRSS:");
  auto t0 = Clock::now();
  auto got = download_into_place(url, dir / "big.gguf", digest, params);
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  const long peak = status_kib("VmHWM:");
  if (!got) {
    std::fprintf(stderr, "download failed: %s\n", got.error().c_str());
    ::kill(server_pid, SIGKILL);
    return 1;
  }

  const std::string out = (dir / "curl.sha").string();
  const std::string cmd = "curl -s " + url + " | sha256sum > " + out;
  t0 = Clock::now();
  // The shell returns the status of sha256sum, the last command of the pipe. A failed curl
  // therefore shows up as a different digest, not in `rc`.
  int rc = std::system(cmd.c_str());
  const double theirs = std::chrono::duration<double>(Clock::now() - t0).count();
  ::kill(server_pid, SIGKILL);
  ::waitpid(server_pid, nullptr, 0);
  // sha256sum prints a file name after the digest; the first 64 characters are the digest itself.
  const std::string curl_digest = testing::file_text(out).substr(0, 64);

  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf(
      "download core (write + SHA-256 + fsync + rename): %.1f MiB/s (%.2f s), %d progress "
      "reports\n",
      mib / ours, ours, reports);
  std::printf("curl -s | sha256sum:                              %.1f MiB/s (%.2f s)\n",
              mib / theirs, theirs);
  // Above 1 means that our download was faster: 2 s against 3 s for curl prints 1.50.
  std::printf("ratio (ours / curl): %.2f\n", theirs / ours);
  std::printf("peak RSS growth during our download: %ld KiB\n", peak - rss_before);
  std::printf("digests agree: %s\n", rc == 0 && curl_digest == got->digest ? "yes" : "NO");
  return rc == 0 && curl_digest == got->digest ? 0 : 1;
}
