// Chat view benchmark, in the real window under the X display of the run: a
// scripted tiny chat model streams a long Markdown answer (1,024 tokens of
// headings, lists, code and links) into the chat view, answer after answer,
// on a quiet machine and with 8 busy threads loading it. For each answer:
// - tokens per second shown in the view against tokens per second of the
//   page's `generation-token` events (goal >= 0.97);
// - the web process's CPU-seconds for the answer, from the question to 5 s
//   after its end, beside the figure of the page before the view rendered
//   only what changed; and the part of it in those 5 s;
// - the 95th percentile of the frame time while the answer streams.
// With --threads, the web process's busiest threads in the 5 s after.
// Usage: chat_view_bench [--threads]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/markdown_answer_model.h"
#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/webdriver.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The web process's CPU-seconds per answer (question to 5 s after its end)
// with the page as it was before: the whole answer rendered and sanitised at
// every frame, typing dots animated without end, the window's overlay
// scrollbar fading out after the answer (5.2-5.5 s of the figure, in the 5 s
// after). Measured with this benchmark under Xvfb (software rendering),
// 15 cores: quiet, and with the 8 busy threads.
constexpr double kBeforeCpuQuiet = 14.1;
constexpr double kBeforeCpuLoaded = 12.1;

constexpr char kQuestion[] = "Расскажи подробно, как искать работу";

double cpu_seconds_of_task(const fs::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string comm_of(const fs::path& dir) {
  std::ifstream in(dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The WebKit web process among the descendants of `root`.
std::optional<pid_t> web_process(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) parent[std::stoi(name)] = ppid;
  }
  for (const auto& [pid, _] : parent) {
    if (comm_of(fs::path("/proc") / std::to_string(pid)).rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = pid; p > 1 && parent.count(p); p = parent[p])
      if (p == root) return pid;
  }
  return std::nullopt;
}

// The name and CPU-seconds of each thread of a process, by thread id.
using ThreadCpu = std::map<std::string, std::pair<std::string, double>>;
ThreadCpu thread_cpu(pid_t pid) {
  ThreadCpu out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    out[e.path().filename()] = {comm_of(e.path()), cpu_seconds_of_task(e.path() / "stat")};
  return out;
}

// The threads that used CPU between two readings, busiest first, those of
// one name (the renderer's pool, say) together.
void print_threads(const char* when, const ThreadCpu& before, const ThreadCpu& after) {
  std::map<std::string, double> by_name;
  for (const auto& [tid, t] : after) {
    const auto b = before.find(tid);
    std::string name = t.first;
    while (!name.empty() &&
           (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
      name.pop_back();
    by_name[name] += t.second - (b == before.end() ? 0 : b->second.second);
  }
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [name, s] : by_name)
    if (s > 0.005) busy.push_back({s, name});
  std::sort(busy.rbegin(), busy.rend());
  std::printf("    web process threads %s:", when);
  for (const auto& [s, name] : busy) std::printf(" %s %.2f s;", name.c_str(), s);
  std::printf("\n");
}

double process_cpu(pid_t pid) {
  return cpu_seconds_of_task(fs::path("/proc") / std::to_string(pid) / "stat");
}

// Page script: records the arrival of each `generation-token` event, and
// while an answer streams, each frame's time and the length of the text shown
// in the newest assistant message; the record stops with the answer.
constexpr char kRecorderJs[] = R"(
if (!window.__bench) {
  const b = (window.__bench = {events: []});
  window.__VELMORA__.listen('generation-token', () => b.events.push(performance.now()));
  b.start = () => {
    b.events = [];
    b.frames = [];
    b.finished = new Promise((resolve) => {
      let seen = false;
      const frame = (t) => {
        const all = document.querySelectorAll('[data-testid=message][data-role=assistant]');
        const m = all[all.length - 1];
        const c = m && m.querySelector('.markdown');
        const state = m ? m.dataset.state : '';
        b.frames.push([t, c ? c.textContent.length : 0]);
        if (state === 'streaming') seen = true;
        if (seen && state && state !== 'streaming') resolve(state);
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
  };
}
return true;
)";

struct Answer {
  int tokens = 0;
  double ratio = 0;      // tokens/s shown over tokens/s of the events
  double events_s = 0;   // from the first event to the last
  double cpu = 0;        // question to 5 s after the end
  double cpu_after = 0;  // the 5 s after the end
  double frame_p95_ms = 0;
  std::string state;
};

class Bench {
 public:
  bool start(std::string& error) {
    if (!serve_models(error)) return false;
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    if (!app_.start_driver(server_.base_url()))
      return error = "WebKitWebDriver cannot be started", false;
    driver_.emplace(app_.port());
    if (!driver_->wait_ready()) return error = "the driver does not answer", false;
    auto created = driver_->start_session(VELMORA_APP_BINARY, {"--automation"});
    if (created.status != 200) return error = "no session: " + created.body.dump(), false;
    driver_->command("POST", "/timeouts", {{"script", 120000}});
    if (!driver_->wait_for("document.querySelector('#model-status[data-state=ready]')", 90s))
      return error = "the chat model did not get ready", false;
    if (driver_->execute(kRecorderJs) != json(true))
      return error = "the recorder did not start", false;
    web_ = web_process(app_.pid());
    if (!web_) return error = "no web process found", false;
    return true;
  }

  std::optional<Answer> answer(bool show_threads, std::string& error) {
    auto& d = *driver_;
    if (!d.click("#new-conversation")) return error = d.last_error(), std::nullopt;
    if (!d.wait_for("!document.getElementById('message-input').disabled && "
                    "!document.querySelector('[data-testid=message]')",
                    30s))
      return error = "no new conversation", std::nullopt;
    std::this_thread::sleep_for(1s);  // the page settles before the question
    d.execute("window.__bench.start(); return true;");
    if (!d.type("#message-input", kQuestion)) return error = d.last_error(), std::nullopt;
    if (!d.wait_for("!document.getElementById('send-button').disabled", 10s))
      return error = "the question did not reach the input", std::nullopt;
    const double cpu_start = process_cpu(*web_);
    const auto threads_start = thread_cpu(*web_);
    if (!d.click("#send-button")) return error = d.last_error(), std::nullopt;
    Answer a;
    // Waits in steps shorter than the driver's timeout of a request.
    json state = "waiting";
    for (int i = 0; i < 30 && state == "waiting"; ++i)
      state = d.run_async(
          "Promise.race([window.__bench.finished, new Promise((r) => setTimeout(r, 20000, "
          "'waiting'))]).then(arguments[arguments.length - 1]);");
    const double cpu_end = process_cpu(*web_);
    const auto threads_end = thread_cpu(*web_);
    std::vector<double> timeline;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(250ms);
      timeline.push_back(process_cpu(*web_));
    }
    const double cpu_after = timeline.back();
    a.cpu = cpu_after - cpu_start;
    a.cpu_after = cpu_after - cpu_end;
    a.state = state.is_string() ? state.get<std::string>() : state.dump();
    if (show_threads) {
      std::printf("    web process CPU in each 0.25 s after the end:");
      for (std::size_t i = 0; i < timeline.size(); ++i)
        std::printf(" %.0f%%", 400 * (timeline[i] - (i ? timeline[i - 1] : cpu_end)));
      std::printf("\n");
      print_threads("while the answer streamed", threads_start, threads_end);
      print_threads("in the 5 s after", threads_end, thread_cpu(*web_));
    }

    json rec = d.execute("return {events: window.__bench.events, frames: window.__bench.frames};");
    const auto events = rec["events"].get<std::vector<double>>();
    const auto frames = rec["frames"].get<std::vector<std::pair<double, double>>>();
    if (events.size() < 2 || frames.empty()) return error = "nothing streamed", std::nullopt;
    a.tokens = static_cast<int>(events.size());
    a.events_s = (events.back() - events.front()) / 1000;
    const double final_length = frames.back().second;
    double first_shown = -1, all_shown = -1;
    for (const auto& [t, length] : frames) {
      if (first_shown < 0 && length > 0) first_shown = t;
      if (all_shown < 0 && length >= final_length) all_shown = t;
    }
    if (first_shown < 0 || all_shown <= first_shown)
      return error = "the view showed nothing", std::nullopt;
    a.ratio = (events.back() - events.front()) / (all_shown - first_shown);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i)
      if (frames[i].first > events.front() && frames[i - 1].first < events.back())
        gaps.push_back(frames[i].first - frames[i - 1].first);
    std::sort(gaps.begin(), gaps.end());
    a.frame_p95_ms = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 95 / 100)];
    return a;
  }

 private:
  bool serve_models(std::string& error) {
    error = testing::serve_markdown_answer_models(server_, app_.root() / "made");
    return error.empty();
  }

  testing::HttpServer server_;
  testing::AppUnderDriver app_;
  std::optional<testing::WebDriver> driver_;
  std::optional<pid_t> web_;
};

// Threads that keep every core they get busy while they live.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void report(const char* label, const Answer& a, double before) {
  std::printf(
      "  %-28s %4d tokens in %.2f s (%s): view/events %.3f (goal >= 0.97); web CPU %.2f s "
      "per answer, %.2f s of it in the 5 s after (before: %.2f s, goal <= %.2f s); "
      "frame time p95 %.1f ms\n",
      label, a.tokens, a.events_s, a.state.c_str(), a.ratio, a.cpu, a.cpu_after, before, before / 4,
      a.frame_p95_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const bool show_threads = argc > 1 && std::strcmp(argv[1], "--threads") == 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "chat_view_bench needs an X display (DISPLAY)\n");
    return 1;
  }
  Bench bench;
  std::string error;
  if (!bench.start(error)) {
    std::fprintf(stderr, "chat_view_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("chat view: a scripted model's Markdown answer streamed into the real window\n");
  for (int loaded = 0; loaded < 2; ++loaded) {
    std::optional<Load> load;
    if (loaded) load.emplace(8);
    for (int i = 1; i <= 2; ++i) {
      auto a = bench.answer(show_threads, error);
      if (!a) {
        std::fprintf(stderr, "chat_view_bench: %s\n", error.c_str());
        return 1;
      }
      const std::string label = std::string(loaded ? "8 busy threads, answer " : "quiet, answer ") +
                                std::to_string(i) + ":";
      report(label.c_str(), *a, loaded ? kBeforeCpuLoaded : kBeforeCpuQuiet);
    }
  }
  return 0;
}
