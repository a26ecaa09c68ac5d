// The persistent CPU threadpools of the llama.cpp contexts, seen from a real
// reply and real embeddings on tiny models with the production thread counts:
// a reply and embeddings that run at the same time compute what they compute
// alone, the pools outlive their contexts across a long session, and their
// workers sleep once a job is done. (What the idle process costs in CPU time
// is a figure of the generation benchmark.)
#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/embedding.h"
#include "chat/generation.h"
#include "models/llama_slots.h"
#include "tests/support/test_app.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/gguf_llama.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

LlamaModelPtr load(const fs::path& p) {
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  return LlamaModelPtr(llama_model_load_from_file(p.c_str(), mp));
}

// The number of threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// One thread of this process as the kernel sees it.
struct Task {
  std::string tid;
  std::string name;
  char state = '?';              // R running or runnable, S sleeping, ...
  unsigned long long ticks = 0;  // CPU time in user and kernel mode, in clock ticks
  std::string waits_in;          // the kernel function it sleeps in, when shown
};

// Every thread of this process but the calling one.
std::vector<Task> other_tasks() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::vector<Task> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    Task t;
    t.tid = e.path().filename().string();
    if (t.tid == self) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has ended
    // "tid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    t.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // Fields from the state on: state is field 3 of the line, utime 14, stime 15.
    if (f.size() < 13 || f[0].empty()) continue;
    t.state = f[0][0];
    t.ticks = std::stoull(f[11]) + std::stoull(f[12]);
    std::ifstream(e.path() / "wchan") >> t.waits_in;
    out.push_back(std::move(t));
  }
  return out;
}

std::string describe(const std::vector<Task>& tasks) {
  std::string out;
  for (const auto& t : tasks)
    out += t.tid + " (" + t.name + ") " + t.state + " ticks " + std::to_string(t.ticks) + " in " +
           (t.waits_in.empty() ? "?" : t.waits_in) + "\n";
  return out;
}

bool all_sleep(const std::vector<Task>& tasks) {
  for (const auto& t : tasks)
    if (t.state != 'S') return false;
  return true;
}

const std::vector<std::string> kTexts = {"Как составить резюме без опыта?", "испытательный срок",
                                         "Сколько просить на собеседовании о зарплате?",
                                         std::string(3000, 'a')};

class CpuThreadpools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    if (!llama_backend_ready()) {
      ASSERT_TRUE(init_llama_backend().ok());
    }
    dir_ = fs::temp_directory_path() / ("velmora-pools-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    test_models::TinyLlamaOptions chat;
    chat.seed = 11;
    ASSERT_TRUE(test_models::write_tiny_llama(dir_ / "chat.gguf", chat).ok());
    ASSERT_TRUE(test_models::write_tiny_bert(dir_ / "embed.gguf", {}).ok());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    app_ = TestApp::create();
    **chat_model_slot().lock() = load(dir_ / "chat.gguf");
    **embed_model_slot().lock() = load(dir_ / "embed.gguf");
    ASSERT_TRUE(embed_model_loaded());
    auto chat = chat_model_slot().lock();
    ASSERT_TRUE(chat && **chat);
  }
  void TearDown() override {
    if (auto slot = chat_model_slot().lock()) (*slot)->reset();
    if (auto slot = embed_model_slot().lock()) (*slot)->reset();
  }

  // A greedy reply with the production context parameters: with a user turn
  // it has a side completion and retrieval with embeddings before its prefill
  // and token loop; without one it is the prefill and the loop alone.
  std::string reply(bool with_user_turn = true) {
    GenerationRequest r;
    if (with_user_turn)
      r.messages = {{"user", "Я тестировщик."}, {"user", "С чего начать резюме аналитика?"}};
    else
      r.messages = {{"system", "Коротко."}, {"assistant", "Здравствуйте, чем помочь?"}};
    r.max_tokens = 12;
    auto text = run_generation(*app_, r);
    EXPECT_TRUE(text.ok()) << text.error();
    return text ? *text : std::string();
  }

  static std::vector<std::vector<float>> embed_all() {
    std::vector<std::vector<float>> out;
    for (const auto& t : kTexts) {
      auto v = embed_with_prefix(t, false);
      EXPECT_TRUE(v);
      out.push_back(v ? *v : std::vector<float>());
    }
    return out;
  }

  static fs::path dir_;
  std::shared_ptr<TestApp> app_;
};
fs::path CpuThreadpools::dir_;

TEST_F(CpuThreadpools, ReplyAndEmbeddingsAtTheSameTimeComputeWhatTheyDoAlone) {
  const std::string alone = reply(false);
  ASSERT_FALSE(alone.empty());
  const auto vectors = embed_all();

  std::atomic<bool> replying{true};
  std::atomic<int> rounds{0}, mismatches{0};
  std::vector<std::string> replies;
  // Two graphs on one pool would leave their threads stuck for good: the
  // test's time limit then ends the run.
  std::thread embedder([&] {
    // Embeds for as long as the replies run, and at least once.
    do {
      if (embed_all() != vectors) ++mismatches;
      ++rounds;
    } while (replying.load());
  });
  for (int i = 0; i < 3; ++i) replies.push_back(reply(false));
  replying = false;
  embedder.join();
  for (const auto& r : replies) EXPECT_EQ(r, alone);
  EXPECT_EQ(mismatches.load(), 0) << "of " << rounds.load() << " rounds of embeddings";
}

TEST_F(CpuThreadpools, PoolsOutliveTheirContextsAndSleepBetweenJobs) {
  const std::string first = reply();
  const auto vectors = embed_all();
  // Every pool a context of this session uses exists now.
  const std::size_t threads = thread_count();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(reply(), first) << "reply " << i;
    ASSERT_EQ(embed_all(), vectors) << "after reply " << i;
  }
  EXPECT_EQ(thread_count(), threads) << "contexts came and went, their pools stay";

  // Nothing runs after the job: every other thread of the process (the pools'
  // workers) goes to sleep at once instead of polling for the next graph, and
  // spends no CPU time while the process is idle. A worker left to poll spends
  // some 100 ms of CPU time before it sleeps, and a polling worker is runnable
  // (R): CPU time and state, unlike wall-clock time, do not depend on how
  // loaded the machine is. On a busy machine a worker may wait a while for
  // the CPU it needs to see that it is parked: the states are read until
  // every worker sleeps.
  reply();
  const std::vector<Task> ended = other_tasks();
  std::vector<Task> idle = ended;
  for (int i = 0; i < 3000 && !all_sleep(idle); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    idle = other_tasks();
  }
  ASSERT_TRUE(all_sleep(idle)) << "threads that do not sleep after the job:\n" << describe(idle);
  for (const Task& t : idle) {
    for (const Task& e : ended) {
      // A tick may fall into the moment a worker takes to see the park.
      if (e.tid != t.tid) continue;
      EXPECT_LE(t.ticks - e.ticks, 1u) << "thread " << t.tid << " polled before it slept:\n"
                                       << describe(ended) << "then\n"
                                       << describe(idle);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(describe(other_tasks()), describe(idle)) << "threads ran while the process was idle";
}

}  // namespace
}  // namespace velmora
