// The generation job and the side completion on tiny models made here: a
// random one, and scripted ones whose greedy reply is known.
#include "chat/generation.h"

#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/generate_command.h"
#include "chat/prompt.h"
#include "chat/retrieval.h"
#include "chat/side_completion.h"
#include "models/llama_slots.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"
#include "tools/test_models/gguf_llama.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test_models::ChatScript;
using test_models::ScriptVocabulary;
using testing::TestApp;

void quiet_llama() {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
}

// Models are written once per test process into a temporary folder.
class Models {
 public:
  static Models& get() {
    static Models m;
    return m;
  }
  // A random model trained, as far as its metadata says, on contexts of
  // `context_length` tokens.
  const fs::path& random(std::uint32_t context_length = 4096) {
    fs::path& p = random_[context_length];
    if (p.empty()) {
      p = dir_ / ("random-" + std::to_string(context_length) + ".gguf");
      test_models::TinyLlamaOptions o;
      o.seed = 7;
      o.context_length = context_length;
      EXPECT_TRUE(test_models::write_tiny_llama(p, o).ok());
    }
    return p;
  }
  ScriptVocabulary& vocab() {
    if (!vocab_) vocab_ = std::move(*ScriptVocabulary::load());
    return *vocab_;
  }
  std::int32_t token(std::string_view piece) {
    auto t = vocab().token_for_piece(piece);
    EXPECT_TRUE(t.ok()) << t.error();
    return t ? *t : 0;
  }
  // A scripted model, written once per name.
  fs::path scripted(const std::string& name, const ChatScript& script) {
    fs::path p = dir_ / (name + ".gguf");
    if (!fs::exists(p)) {
      auto s = test_models::write_scripted_chat_model(p, vocab(), script);
      EXPECT_TRUE(s.ok()) << s.error();
    }
    return p;
  }
  // Alternates "да" and "нет" forever: greedy decoding alone never ends, and
  // its reply does not depend on the prompt.
  fs::path cycle() {
    ChatScript s;
    s.tokens = {token("да"), token("нет"), token("да")};
    s.end_of_turn = false;
    return scripted("cycle", s);
  }
  // "П", the two bytes of "Ж" as two tokens, "!", then <|im_end|>.
  fs::path split_letter() {
    ChatScript s;
    s.tokens = {token("П"), token("\xD0"), token("\x96"), token("!")};
    return scripted("split", s);
  }

 private:
  Models() {
    dir_ = fs::temp_directory_path() / ("velmora-gen-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~Models() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::map<std::uint32_t, fs::path> random_;
  std::shared_ptr<ScriptVocabulary> vocab_;
};

// Tiny models run fastest on one thread, and a loaded test machine does not
// stall llama.cpp's thread barriers then.
void single_thread(llama_context_params& p) {
  p.n_threads = 1;
  p.n_threads_batch = 1;
}

GenerationHooks one_thread(GenerationHooks hooks) {
  auto adjust = hooks.adjust_context;
  hooks.adjust_context = [adjust](llama_context_params& p, std::uint32_t prompt_tokens) {
    single_thread(p);
    if (adjust) adjust(p, prompt_tokens);
  };
  if (!hooks.adjust_side_context) hooks.adjust_side_context = single_thread;
  return hooks;
}

void put_model(const fs::path& p) {
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  auto slot = chat_model_slot().lock();
  ASSERT_TRUE(slot);
  **slot = LlamaModelPtr(llama_model_load_from_file(p.c_str(), mp));
  ASSERT_TRUE(**slot) << p;
}

std::string events_text(TestApp& app) {
  std::string out;
  for (const auto& e : app.events_named("generation-token")) {
    auto v = json::parse(e.payload);
    EXPECT_TRUE(v && v->is_string()) << e.payload;
    if (v) out += v->string;
  }
  return out;
}

GenerationRequest chat(std::string text, std::uint32_t max_tokens,
                       std::optional<std::uint32_t> seed = std::nullopt) {
  GenerationRequest r;
  r.messages = {{"user", "Как подготовиться к собеседованию?"},
                {"assistant", "Расскажите о вакансии."},
                {"user", std::move(text)}};
  r.max_tokens = max_tokens;
  r.seed = seed;
  return r;
}

// Declared first so that, in a whole-binary run, it comes before any test
// initialises the backend (each test also runs alone in its own process).
TEST(GenerationWithoutBackend, FailsAfterProvisioning) {
  if (llama_backend_ready()) GTEST_SKIP() << "the backend was initialised by an earlier test";
  quiet_llama();
  put_model(Models::get().random());
  auto app = TestApp::create();
  app->state().cancel_requested = true;
  auto r = run_generation(*app, chat("Привет", 4));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "llama backend not initialized");
  EXPECT_FALSE(app->state().cancel_requested.load());
  (*chat_model_slot().lock())->reset();
}

class Generation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quiet_llama();
    if (!llama_backend_ready()) {
      ASSERT_TRUE(init_llama_backend().ok());
    }
  }
  void SetUp() override {
    app_ = TestApp::create();
    (*chat_model_slot().lock())->reset();
  }
  void TearDown() override {
    if (auto slot = chat_model_slot().lock()) (*slot)->reset();
  }
  Result<std::string> run(GenerationRequest r, const GenerationHooks& hooks = {}) {
    return run_generation(*app_, std::move(r), one_thread(hooks));
  }
  std::shared_ptr<TestApp> app_;
};

TEST_F(Generation, ProvisioningFailureIsTheJobsError) {
  app_->set_data_dir_error("no home");
  auto r = run(chat("Привет", 8));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot resolve AppLocalData path: no home");
  EXPECT_TRUE(app_->events_named("generation-token").empty());
}

TEST_F(Generation, MaxTokensZeroAnswersEmptyWithoutEvents) {
  put_model(Models::get().random());
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  auto r = run(chat("Привет", 0), hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(app_->events_named("generation-token").empty());
  EXPECT_EQ(t.stop, GenerationStop::MaxTokens);
  EXPECT_EQ(t.generated_tokens, 0u);
}

TEST_F(Generation, EventsSpellTheReplyAndGreedyRepliesRepeat) {
  put_model(Models::get().random());
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  auto first = run(chat("Какие вопросы задают?", 24), hooks);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(events_text(*app_), *first);
  for (const auto& e : app_->events_named("generation-token")) EXPECT_NE(e.payload, "\"\"");
  EXPECT_LE(t.generated_tokens, 24u);
  EXPECT_GT(t.prompt_tokens, 100u);

  app_->clear_events();
  auto second = run(chat("Какие вопросы задают?", 24));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(events_text(*app_), *second);
}

// A profile saved as a million nested arrays is no profile: the reply runs
// with the prompt it gets without a profile file.
TEST_F(Generation, DeeplyNestedSavedProfileCountsAsNone) {
  put_model(Models::get().random());
  GenerationHooks hooks;
  std::string without_profile, with_deep_profile;
  hooks.prompt = &without_profile;
  ASSERT_TRUE(run(chat("Привет", 2), hooks).ok());

  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  auto saved = testing::invoke(*app_, "save_profile", "{\"data\":" + json::quote(deep) + "}");
  ASSERT_TRUE(saved.reply && *saved.reply);
  hooks.prompt = &with_deep_profile;
  auto reply = run(chat("Привет", 2), hooks);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(with_deep_profile, without_profile);
}

TEST_F(Generation, SeededRepliesRepeat) {
  put_model(Models::get().random());
  auto a = run(chat("Сколько просить на собеседовании?", 24, 42));
  auto b = run(chat("Сколько просить на собеседовании?", 24, 42));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  auto random_seed = run(chat("Сколько просить на собеседовании?", 4, 4294967295u));
  EXPECT_TRUE(random_seed.ok());
}

TEST_F(Generation, ConversationWithoutUserMessagesStillAnswers) {
  put_model(Models::get().random());
  GenerationRequest r;
  r.messages = {{"system", "x"}, {"assistant", "Здравствуйте"}};
  r.max_tokens = 4;
  auto reply = run(r);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(events_text(*app_), *reply);
}

TEST_F(Generation, CancelInTheLoopReturnsTheTextSoFarAndTheNextRunIsNotCancelled) {
  put_model(Models::get().cycle());
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  std::optional<Result<std::string>> reply;
  std::thread job([&] { reply.emplace(run(chat("Расскажи подробно", 3000), hooks)); });
  bool streamed = app_->wait_for_event(
      [](const testing::RecordedEvent& e) { return e.name == "generation-token"; });
  ASSERT_TRUE(testing::invoke(*app_, "cancel_generation").reply->ok());
  job.join();
  ASSERT_TRUE(streamed);
  ASSERT_TRUE(reply && reply->ok()) << reply->error();
  EXPECT_EQ(t.stop, GenerationStop::Cancelled);
  EXPECT_LT(t.generated_tokens, 3000u);
  EXPECT_EQ(events_text(*app_), **reply);

  auto next = run(chat("Расскажи подробно", 8), hooks);
  ASSERT_TRUE(next.ok());
  EXPECT_NE(t.stop, GenerationStop::Cancelled);
  EXPECT_FALSE(app_->state().cancel_requested.load());
}

TEST_F(Generation, CancelBeforeTheLoopAnswersEmpty) {
  put_model(Models::get().random());
  GenerationHooks hooks;
  hooks.after_provisioning = [&] { (void)testing::invoke(*app_, "cancel_generation"); };
  auto r = run(chat("Привет", 16), hooks);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(app_->events_named("generation-token").empty());
}

// A `generate` started as the page starts it (arguments decoded, the job on
// the blocking pool), with the test's hooks on its job.
class StartedReply {
 public:
  StartedReply(TestApp& app, std::string_view args_json, GenerationHooks hooks)
      : shared_(std::make_shared<Shared>()) {
    Invocation inv;
    inv.command = "generate";
    inv.args = *json::parse(args_json);
    inv.reply = [shared = shared_](Result<std::string> r) {
      std::lock_guard<std::mutex> l(shared->m);
      shared->answer.emplace(std::move(r));
      shared->cv.notify_all();
    };
    start_generate(app, inv, [hooks](AppHandle& h, GenerationRequest r) {
      return run_generation(h, std::move(r), one_thread(hooks));
    });
  }
  // The job may still use the test's hooks: it is waited for.
  ~StartedReply() { (void)wait(); }
  // The command's answer: the reply as a JSON string, or the error.
  Result<std::string> wait() {
    std::unique_lock<std::mutex> l(shared_->m);
    if (!shared_->cv.wait_for(l, std::chrono::minutes(5),
                              [&] { return shared_->answer.has_value(); }))
      return make_error("no answer");
    return *shared_->answer;
  }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<std::string>> answer;
  };
  std::shared_ptr<Shared> shared_;
};

// The user stops a reply and asks the next question at once: the page calls
// `cancel_generation` and then `generate`. The first reply is held inside its
// first piece until the second request has come, so the stop must outlast the
// second request's start; the first reply then ends at its next token and the
// second runs normally.
TEST_F(Generation, StopThenAnImmediateNewQuestion) {
  put_model(Models::get().cycle());
  std::mutex m;
  std::condition_variable cv;
  bool first_streamed = false, release = false;
  app_->set_emit_hook([&](std::string_view event) {
    if (event != "generation-token") return;
    std::unique_lock<std::mutex> l(m);
    if (first_streamed) return;
    first_streamed = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(60), [&] { return release; });
  });
  constexpr const char* kAsk = R"({"messages":[{"role":"user","content":"Расскажи подробно"}],)";
  GenerationTimings first_t, second_t;
  GenerationHooks first_hooks, second_hooks;
  first_hooks.timings = &first_t;
  second_hooks.timings = &second_t;

  StartedReply first(*app_, std::string(kAsk) + R"("maxTokens":600})", first_hooks);
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return first_streamed; }));
  }
  auto stop = testing::invoke(*app_, "cancel_generation");
  ASSERT_TRUE(stop.reply && stop.reply->ok());
  StartedReply second(*app_, std::string(kAsk) + R"("maxTokens":8})", second_hooks);
  // The second request has begun once it has cleared the flag.
  for (int i = 0; i < 60000 && app_->state().cancel_requested.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();

  auto first_answer = first.wait();
  auto second_answer = second.wait();
  app_->set_emit_hook({});
  ASSERT_TRUE(first_answer.ok()) << first_answer.error();
  ASSERT_TRUE(second_answer.ok()) << second_answer.error();
  EXPECT_EQ(first_t.stop, GenerationStop::Cancelled);
  // Nothing after the piece in flight when the stop came.
  EXPECT_LE(first_t.generated_tokens, 1u);
  EXPECT_EQ(*first_answer, json::quote("да"));
  EXPECT_EQ(second_t.stop, GenerationStop::MaxTokens);
  EXPECT_EQ(second_t.generated_tokens, 8u);
  EXPECT_EQ(events_text(*app_), "да" + json::parse(*second_answer)->string);
}

// A stop ends the replies that run or wait when it comes and none that come
// later: a stop while idle leaves the next reply whole, and a request that
// waits for the model behind another job ends empty.
TEST_F(Generation, StopWhileIdleOrWhileWaitingForTheModel) {
  put_model(Models::get().cycle());
  ASSERT_TRUE(testing::invoke(*app_, "cancel_generation").reply->ok());
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  auto idle = run(chat("Расскажи подробно", 8), hooks);
  ASSERT_TRUE(idle.ok()) << idle.error();
  EXPECT_EQ(t.stop, GenerationStop::MaxTokens);
  EXPECT_EQ(t.generated_tokens, 8u);

  app_->clear_events();
  std::optional<StartedReply> waiting;
  {
    auto slot = chat_model_slot().lock();  // another job holds the model
    waiting.emplace(*app_, R"({"messages":[{"role":"user","content":"Ещё"}],"maxTokens":600})",
                    hooks);
    ASSERT_TRUE(testing::invoke(*app_, "cancel_generation").reply->ok());
  }
  auto answer = waiting->wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json::quote(""));
  EXPECT_EQ(t.stop, GenerationStop::Cancelled);
  EXPECT_TRUE(app_->events_named("generation-token").empty());
}

// Counts the graphs a llama.cpp context computes (one per micro-batch, each
// with one first-layer norm) and presses stop, through the page's command,
// while the `stop_at`-th one runs.
struct GraphWatch {
  TestApp* app = nullptr;
  int stop_at = 0;  // 0: never
  int graphs = 0;
  static bool eval(ggml_tensor* t, bool ask, void* data) {
    auto* w = static_cast<GraphWatch*>(data);
    const bool marker = std::strcmp(t->name, "attn_norm-0") == 0;
    if (ask) return marker;
    if (marker && ++w->graphs == w->stop_at) (void)testing::invoke(*w->app, "cancel_generation");
    return true;
  }
  void attach(llama_context_params& p) {
    p.cb_eval = eval;
    p.cb_eval_user_data = this;
  }
};

// A stop reaches into llama.cpp's work: a long prompt's prefill, the side
// completion and one token's decode end at the graph that was running, and
// the job answers as for a stop before its next token.
TEST_F(Generation, StopEndsTheComputationThatRuns) {
  put_model(Models::get().cycle());
  std::string long_text;
  for (int i = 0; i < 40; ++i)
    long_text += "Расскажите о своём опыте работы с клиентами и командой. ";
  constexpr std::uint32_t kMicroBatch = 32;
  GraphWatch main_watch, side_watch;
  main_watch.app = side_watch.app = app_.get();
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  hooks.adjust_context = [&](llama_context_params& p, std::uint32_t) {
    p.n_ubatch = kMicroBatch;
    main_watch.attach(p);
  };
  hooks.adjust_side_context = [&](llama_context_params& p) {
    single_thread(p);
    side_watch.attach(p);
  };

  // Without a stop the prompt takes one graph per micro-batch.
  auto whole = run(chat(long_text, 0), hooks);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const int prefill = static_cast<int>((t.prompt_tokens + kMicroBatch - 1) / kMicroBatch);
  ASSERT_GE(prefill, 10);
  EXPECT_EQ(main_watch.graphs, prefill);

  struct Case {
    const char* name;
    bool in_side;
    int stop_at;
    int main_graphs;
    int pieces;
  } cases[] = {
      {"prefill", false, 1, 1, 0},
      {"side completion", true, 1, 0, 0},
      {"third token's decode", false, prefill + 3, prefill + 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    main_watch.graphs = side_watch.graphs = 0;
    main_watch.stop_at = c.in_side ? 0 : c.stop_at;
    side_watch.stop_at = c.in_side ? c.stop_at : 0;
    t = {};
    auto r = run(chat(long_text, 16), hooks);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(t.stop, GenerationStop::Cancelled);
    EXPECT_EQ(main_watch.graphs, c.main_graphs);
    if (c.in_side) {
      EXPECT_EQ(side_watch.graphs, c.stop_at);
    }
    EXPECT_EQ(app_->events_named("generation-token").size(), static_cast<std::size_t>(c.pieces));
    EXPECT_EQ(events_text(*app_), *r);
  }
}

// The job keeps the model it was provisioned with: an unload asked for once
// the model is ensured waits until the reply is done.
TEST_F(Generation, AnUnloadAskedForDuringTheReplyWaitsForIt) {
  put_model(Models::get().cycle());
  GenerationTimings t;
  GenerationHooks hooks;
  hooks.timings = &t;
  std::thread unload;
  hooks.after_provisioning = [&] {
    auto turn = take_shared_chat_model_turn();
    unload = std::thread([turn] { (*chat_model_slot().lock(std::move(*turn)))->reset(); });
  };
  auto r = run(chat("Привет", 8), hooks);
  unload.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(t.stop, GenerationStop::MaxTokens);
  EXPECT_EQ(t.generated_tokens, 8u);
  EXPECT_FALSE(**chat_model_slot().lock());
}

TEST_F(Generation, PoisonedLockFailsTheJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Poisoning lasts for the process, so it happens in a child process.
  EXPECT_EXIT(
      {
        put_model(Models::get().random());
        chat_model_slot().poison_for_test();
        auto r = run(chat("Привет", 8));
        std::exit(!r.ok() && r.error() == "poisoned lock: another task failed inside" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Generation, SplitCyrillicLetterIsEmittedOnceWhenComplete) {
  put_model(Models::get().split_letter());
  auto r = run(chat("Напиши букву", 16));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "ПЖ!");
  std::vector<std::string> payloads;
  for (const auto& e : app_->events_named("generation-token")) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"\"П\"", "\"Ж\"", "\"!\""}));
}

TEST_F(Generation, NulByteInThePromptIsRefusedWithItsPosition) {
  put_model(Models::get().split_letter());
  GenerationRequest r;
  r.messages = {{"user", std::string("zq\0x", 4)}};
  r.max_tokens = 4;
  // The scripted reply and the message match no passage, so the prompt is known.
  ASSERT_TRUE(retrieve_passages({std::string("zq\0x", 4), "ПЖ!"}).empty());
  std::string prompt = build_assistant_prompt(r.messages, std::nullopt, std::nullopt, std::nullopt);
  auto reply = run(r);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(),
            "nul byte found in provided data at position: " + std::to_string(prompt.find('\0')));
}

TEST_F(Generation, ContextBeyondTheLargestBatchIsRefused) {
  put_model(Models::get().random());
  for (std::uint32_t max_tokens : {4294967295u, 2147483647u}) {
    auto r = run(chat("Привет", max_tokens));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("слишком большой maxTokens: для ответа нужен контекст в ", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find(" токенов, а допустимо не больше 2147483647"), std::string::npos);
  }
}

// The model's training context bounds the conversation and the reply
// together: a request beyond it is refused, with a text that says what to do,
// before the model computes anything: no context is made and no graph runs,
// neither for the reply nor for the side completion (a long paste used to cost
// minutes of side completion before its refusal). Retrieved passages that do
// not fit as well are left out rather than refused.
TEST_F(Generation, PromptAndReplyBeyondTheTrainingContextAreRefused) {
  constexpr std::uint32_t kTrained = 1024;
  put_model(Models::get().random(kTrained));
  const auto prompt_of = [](const GenerationRequest& r) {
    return build_assistant_prompt(r.messages, std::nullopt, std::nullopt, std::nullopt);
  };
  std::uint32_t bare = 0;  // the tokens of the conversation without passages
  {
    auto slot = chat_model_slot().lock();
    auto tokens =
        tokenize_prompt(llama_model_get_vocab((*slot)->get()), prompt_of(chat("Привет", 0)));
    ASSERT_TRUE(tokens.ok());
    bare = static_cast<std::uint32_t>(tokens->size());
  }
  GenerationTimings t;
  std::string prompt;
  int contexts = 0, side_contexts = 0;
  GraphWatch graphs;
  graphs.app = app_.get();
  GenerationHooks hooks;
  hooks.timings = &t;
  hooks.prompt = &prompt;
  hooks.adjust_context = [&](llama_context_params& p, std::uint32_t) {
    ++contexts;
    graphs.attach(p);
  };
  hooks.adjust_side_context = [&](llama_context_params& p) {
    single_thread(p);
    ++side_contexts;
    graphs.attach(p);
  };
  ASSERT_TRUE(run(chat("Привет", 0), hooks).ok());
  ASSERT_GT(t.prompt_tokens, bare) << "passages were found";
  ASSERT_LT(t.prompt_tokens, kTrained - 8);

  GenerationRequest history = chat("Привет", 16);
  for (int i = 0; i < 200; ++i) {
    history.messages.push_back({"user", "Расскажите о себе подробнее"});
    history.messages.push_back({"assistant", "Я работаю тестировщиком пять лет."});
  }
  history.messages.push_back({"user", "Привет"});
  std::string paste;
  for (int i = 0; i < 2000; ++i) paste += "опыт работы менеджером по продажам, ";
  struct Case {
    const char* name;
    GenerationRequest request;
    bool refused;
  } cases[] = {
      {"conversation and reply fill the context exactly, without the passages",
       chat("Привет", kTrained - bare), false},
      {"one token more", chat("Привет", kTrained - bare + 1), true},
      {"a long history", history, true},
      {"a long paste", chat(paste, 512), true},
  };
  const std::string refusal =
      "слишком длинный запрос: вместе с ответом он больше, чем вмещает модель";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    prompt.clear();
    contexts = side_contexts = graphs.graphs = 0;
    auto r = run(c.request, hooks);
    if (!c.refused) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(contexts, 1);
      EXPECT_EQ(side_contexts, 1);
      EXPECT_EQ(prompt, prompt_of(c.request));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(refusal, 0), 0u) << r.error();
    EXPECT_NE(r.error().find("предел модели: 1024); сократите сообщение или начните новую беседу"),
              std::string::npos)
        << r.error();
    EXPECT_EQ(contexts, 0);
    EXPECT_EQ(side_contexts, 0);
    EXPECT_EQ(graphs.graphs, 0);
    EXPECT_TRUE(app_->events_named("generation-token").empty());
  }
  auto one_more = run(chat("Привет", kTrained - bare + 1), hooks);
  EXPECT_EQ(one_more.error(),
            refusal + " (токенов в запросе: " + std::to_string(bare) +
                ", на ответ: " + std::to_string(kTrained - bare + 1) +
                ", предел модели: 1024); сократите сообщение или начните новую беседу");
}

TEST_F(Generation, ContextThatLlamaRefusesIsANullReference) {
  put_model(Models::get().random());
  GenerationHooks hooks;
  hooks.adjust_context = [](llama_context_params& p, std::uint32_t) {
    p.n_batch = 0;
    p.n_ubatch = 0;
  };
  auto r = run(chat("Привет", 8), hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "null reference from llama.cpp");
}

TEST_F(Generation, DecodeFailureMidReplyFailsAfterEarlierPieces) {
  put_model(Models::get().cycle());
  GenerationHooks hooks;
  // A cache that holds the prompt and only a few tokens more.
  hooks.adjust_context = [](llama_context_params& p, std::uint32_t prompt_tokens) {
    p.n_ctx = (prompt_tokens + 4 + 255) / 256 * 256;
    p.n_batch = p.n_ctx;
  };
  auto r = run(chat("Привет", 1000), hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Decode Error 1: NoKvCacheSlot");
  EXPECT_FALSE(app_->events_named("generation-token").empty());
}

TEST_F(Generation, TokenWithoutBytesIsAnUnknownTokenType) {
  auto& m = Models::get();
  ChatScript s;
  const std::int32_t silent = 151700;
  s.tokens = {m.token("А"), silent};
  s.silent_tokens = {silent};
  put_model(m.scripted("silent", s));
  auto r = run(chat("Привет", 8));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unknown Token Type");
  EXPECT_EQ(events_text(*app_), "А");
}

TEST_F(Generation, SamplerChainInItsOrderWithDryOn) {
  put_model(Models::get().random());
  auto slot = chat_model_slot().lock();
  auto names = [](llama_sampler* chain) {
    std::vector<std::string> out;
    for (int i = 0; i < llama_sampler_chain_n(chain); ++i)
      out.emplace_back(llama_sampler_name(llama_sampler_chain_get(chain, i)));
    return out;
  };
  EXPECT_EQ(names(make_reply_sampler(***slot, 1).get()),
            (std::vector<std::string>{"penalties", "dry", "top-k", "top-p", "temp", "dist"}));
  EXPECT_EQ(names(make_reply_sampler(***slot, std::nullopt).get()),
            (std::vector<std::string>{"penalties", "dry", "greedy"}));
}

// A model that alternates two tokens forever: the side completion (greedy
// alone) repeats them for its full 64 tokens, while the reply's DRY sampler
// breaks the repetition.
TEST_F(Generation, SideCompletionStopsAt64AndTheReplysDryBreaksLoops) {
  put_model(Models::get().cycle());
  auto slot = chat_model_slot().lock();
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "данет";
  EXPECT_EQ(run_short_completion(***slot, "вопрос", single_thread), expected);
  slot.reset();

  auto r = run(chat("Привет", 40));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rfind("данетда", 0), 0u) << *r;
  EXPECT_NE(*r, expected.substr(0, r->size()));
}

TEST_F(Generation, SideCompletionFollowsTheScriptOrAnswersEmpty) {
  auto& m = Models::get();
  put_model(m.split_letter());
  {
    auto slot = chat_model_slot().lock();
    EXPECT_EQ(run_short_completion(***slot, "любой текст", single_thread),
              std::optional<std::string>("ПЖ!"));
  }
  ChatScript ends;
  put_model(m.scripted("ends", ends));
  auto slot = chat_model_slot().lock();
  EXPECT_EQ(run_short_completion(***slot, std::string(3000, 'x'), single_thread),
            std::optional<std::string>(""));
}

// The side completion makes no context larger than the reply's: when its
// prompt needs more, it gives no query and makes none.
TEST_F(Generation, SideCompletionStaysWithinTheReplysContext) {
  put_model(Models::get().split_letter());
  auto slot = chat_model_slot().lock();
  std::uint32_t made = 0;
  const auto count = [&](llama_context_params& p) {
    single_thread(p);
    made = p.n_ctx;
  };
  EXPECT_EQ(run_short_completion(***slot, "вопрос", count), std::optional<std::string>("ПЖ!"));
  const std::uint32_t needed = made;
  made = 0;
  EXPECT_EQ(run_short_completion(***slot, "вопрос", count, {}, needed),
            std::optional<std::string>("ПЖ!"));
  EXPECT_EQ(made, needed);
  made = 0;
  EXPECT_EQ(run_short_completion(***slot, "вопрос", count, {}, needed - 1), std::nullopt);
  EXPECT_EQ(made, 0u);
}

// The binding's texts for failures the job cannot reach with a sound request:
// its batch always has room and every decode holds at least one token.
TEST(LlamaOps, FailureTextsOfBatchAndDecode) {
  TokenBatch batch(2);
  EXPECT_TRUE(batch.add(1, 0, false).ok());
  EXPECT_TRUE(batch.add(2, 1, true).ok());
  auto full = batch.add(3, 2, true);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "Insufficient Space of 2");
  batch.clear();
  EXPECT_TRUE(batch.add(3, 2, true).ok());

  struct Case {
    int code;
    const char* text;
  } cases[] = {{1, "Decode Error 1: NoKvCacheSlot"},
               {-1, "Decode Error -1: n_tokens == 0"},
               {2, "Decode Error 2: unknown"},
               {-3, "Decode Error -3: unknown"}};
  for (const auto& c : cases) EXPECT_EQ(decode_error_text(c.code), c.text);
}

TEST(LlamaOps, ContextSizeHasAFloorAndACeiling) {
  EXPECT_EQ(context_size_for(100, 64, 2048), std::optional<std::uint32_t>(2048));
  EXPECT_EQ(context_size_for(1000, 4096 + 64, 2048), std::optional<std::uint32_t>(5160));
  EXPECT_EQ(context_size_for(1, 2147483646, 2048), std::optional<std::uint32_t>(2147483647));
  EXPECT_EQ(context_size_for(2, 2147483646, 2048), std::nullopt);
  EXPECT_EQ(context_size_for(1000, 4294967295ull + 64, 2048), std::nullopt);
}

TEST(QueryTexts, FromTheUserTurns) {
  std::vector<std::string> side_inputs;
  auto side = [&](std::optional<std::string> answer) {
    return [&side_inputs, answer](const std::string& last) {
      side_inputs.push_back(last);
      return answer;
    };
  };
  std::string cyr59, cyr60;
  for (int i = 0; i < 59; ++i) cyr59 += "ы";
  cyr60 = cyr59 + "ы";
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::string> side;
    std::vector<std::string> queries;
  } cases[] = {
      {"no user turn", {{"assistant", "a"}, {"User", "b"}}, "x", {}},
      {"one short turn", {{"user", "резюме"}}, " запрос \n", {"резюме", "запрос"}},
      {"short last joins the previous",
       {{"user", "Я тестировщик"}, {"assistant", "ок"}, {"user", "а зарплата?"}},
       "зарплата тестировщика",
       {"а зарплата?", "Я тестировщик\nа зарплата?", "зарплата тестировщика"}},
      {"59 characters still short",
       {{"user", "p"}, {"user", cyr59}},
       std::nullopt,
       {cyr59, "p\n" + cyr59}},
      {"60 characters is long", {{"user", "p"}, {"user", cyr60}}, "q", {cyr60, "q"}},
      {"blank side completion adds nothing",
       {{"user", "a"}, {"user", "b"}},
       " \n\t",
       {"b", "a\nb"}},
  };
  for (const auto& c : cases) {
    side_inputs.clear();
    EXPECT_EQ(build_query_texts(c.messages, side(c.side)), c.queries) << c.name;
    if (c.queries.empty()) {
      EXPECT_TRUE(side_inputs.empty()) << c.name;
    } else {
      EXPECT_EQ(side_inputs, std::vector<std::string>{c.queries.front()}) << c.name;
    }
  }
}

// The page's road: the `generate` command's decoding, the job on the blocking
// pool and the answer, with the model loaded from the data folder by
// provisioning.
TEST_F(Generation, GenerateCommandStreamsAndAnswersWithTheSameText) {
  fs::create_directories(app_->data_dir() / "models");
  fs::copy_file(Models::get().random(), app_->data_dir() / "models" / "model-s.gguf");
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<std::string>> reply;
  Invocation inv;
  inv.command = "generate";
  inv.args = *json::parse(
      R"({"messages":[{"role":"user","content":"Привет! Помоги с резюме."}],"maxTokens":16,"seed":null})");
  inv.reply = [&](Result<std::string> r) {
    std::lock_guard<std::mutex> l(m);
    reply.emplace(std::move(r));
    cv.notify_all();
  };
  start_generate(*app_, inv, [](AppHandle& h, GenerationRequest r) {
    return run_generation(h, std::move(r), one_thread({}));
  });
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(5), [&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->ok()) << reply->error();
  EXPECT_EQ(**reply, json::quote(events_text(*app_)));
  EXPECT_FALSE(app_->events_named("generation-token").empty());
}

// The page changes the model while a reply runs and asks the next question at
// once: `update_model` (the new file comes from the local server) or a new
// model size saved and `reload_model`, then `generate`. The running reply
// stops, and the question asked after the change is answered by the new
// model: the change holds the model until the old file is gone, and the
// question does not get the model before the change, however the threads
// meet. Many rounds, since they meet differently each time.
TEST_F(Generation, QuestionAfterAModelChangeIsAnsweredByTheNewModel) {
  auto& m = Models::get();
  const fs::path old_model = m.cycle();         // "данет…" for as long as asked
  const fs::path new_model = m.split_letter();  // "ПЖ!"
  testing::HttpServer server;
  ::setenv("VELMORA_DOWNLOAD_BASE", server.base_url().c_str(), 1);
  server.serve("model-s.gguf", testing::file_text(new_model));
  constexpr const char* kLong =
      R"({"messages":[{"role":"user","content":"Расскажи подробно"}],"maxTokens":600})";
  constexpr const char* kNext =
      R"({"messages":[{"role":"user","content":"А теперь?"}],"maxTokens":24})";
  const fs::path models = app_->data_dir() / "models";
  const auto save_tier = [&](const char* tier) {
    auto saved = testing::invoke(
        *app_, "save_settings",
        "{\"data\":" + json::quote(R"({"modelTier":")" + std::string(tier) + R"("})") + "}");
    ASSERT_TRUE(saved.reply && saved.reply->ok());
  };
  for (const char* change : {"update_model", "reload_model"}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(change) + ", round " + std::to_string(round));
      (*chat_model_slot().lock())->reset();
      fs::create_directories(models);
      for (const char* name : {"model-s.gguf", "model-s.source", "model-m.gguf"})
        fs::remove(models / name);
      fs::copy_file(old_model, models / "model-s.gguf");
      save_tier("small");
      app_->clear_events();

      StartedReply running(*app_, kLong, {});
      ASSERT_TRUE(app_->wait_for_event(
          [](const testing::RecordedEvent& e) { return e.name == "generation-token"; }));
      testing::PendingInvoke changed;
      if (std::string(change) == "update_model") {
        changed = testing::start_invoke(*app_, "update_model");
      } else {
        fs::copy_file(new_model, models / "model-m.gguf");
        save_tier("medium");
        changed = testing::start_invoke(*app_, "reload_model");
      }
      StartedReply next(*app_, kNext, {});

      auto stopped = running.wait();
      auto change_done = changed.wait(std::chrono::minutes(2));
      auto answer = next.wait();
      app_->wait_idle();
      ASSERT_TRUE(stopped.ok()) << stopped.error();
      ASSERT_TRUE(change_done.reply && change_done.reply->ok());
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, json::quote("ПЖ!"));
      // The stopped reply ended within its first pieces.
      EXPECT_LT(json::parse(*stopped)->string.size(), 60u);
      const fs::path now_on_disk =
          models / (std::string(change) == "update_model" ? "model-s.gguf" : "model-m.gguf");
      EXPECT_EQ(testing::file_text(now_on_disk), testing::file_text(new_model));
      if (::testing::Test::HasFailure()) break;
    }
  }
  ::unsetenv("VELMORA_DOWNLOAD_BASE");
}

}  // namespace
}  // namespace velmora
