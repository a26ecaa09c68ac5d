// The persistent CPU threadpools of the llama.cpp contexts, seen from a real
// reply and real embeddings on tiny models with the production thread counts:
// a reply and embeddings that run at the same time compute what they compute
// alone, the pools outlive their contexts across a long session, and their
// workers sleep once a job is done.
#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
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

// CPU time of all threads of this process, in milliseconds.
double process_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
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

// Runs `work` on a thread of its own and waits for it; when it has not ended
// in two minutes its threads are stuck for good (as on a threadpool shared by
// two graphs at once), so the test process ends with a failure.
void finishes_or_fails(const std::function<void()>& work) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    work();
    std::lock_guard<std::mutex> l(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  if (!cv.wait_for(l, std::chrono::minutes(2), [&] { return done; })) {
    std::fprintf(stderr, "the reply and the embeddings never finished\n");
    std::_Exit(1);
  }
  l.unlock();
  t.join();
}

TEST_F(CpuThreadpools, ReplyAndEmbeddingsAtTheSameTimeComputeWhatTheyDoAlone) {
  const std::string alone = reply(false);
  ASSERT_FALSE(alone.empty());
  const auto vectors = embed_all();

  std::atomic<bool> replying{true};
  std::atomic<int> rounds{0}, mismatches{0};
  std::vector<std::string> replies;
  finishes_or_fails([&] {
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
  });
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

  // Nothing runs after the job: the workers sleep instead of polling for the
  // next graph. (Polling workers would burn hundreds of milliseconds here.)
  reply();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double before = process_cpu_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(process_cpu_ms() - before, 40.0) << "ms of CPU in 400 ms of idle time";
}

}  // namespace
}  // namespace velmora
