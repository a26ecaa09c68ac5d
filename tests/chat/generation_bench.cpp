// Generation benchmark, in one run on one random model (n_embd 512, 8 layers)
// with 4 threads, as the job uses:
// - tokens per second of our token loop and of llama.cpp's own completion tool
//   (llama-completion) with the same prompt, context size and sampler settings,
//   and their ratio;
// - the time to the first token split into side completion, retrieval and prefill;
// - the CPU the process burns while idle after the reply, over two seconds;
// - how soon a pasted message longer than the model's training context is
//   refused, for pastes of up to 290,000 characters.
// Usage: generation_bench LLAMA_COMPLETION [TOKENS]
#include <llama.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/embed_model_prep.h"
#include "chat/embedding.h"
#include "chat/generation.h"
#include "core/text.h"
#include "models/llama_slots.h"
#include "tests/support/test_app.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/gguf_llama.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Given both to our request and to the tool's --seed, so the two runs sample from the same seed.
constexpr std::uint32_t kSeed = 1234;

// Figures of one run of the tool, times in milliseconds. `runs` stays 0 until an eval line is
// found, which is how run_tool recognises a log without timings.
struct ToolResult {
  double eval_ms = 0;
  double sampling_ms = 0;
  int runs = 0;
  double prompt_ms = 0;
};

// Runs the tool with `args` and reads its performance lines from stderr.
std::optional<ToolResult> run_tool(const std::vector<std::string>& args, const fs::path& log) {
  // The child sends its stderr to `log`, drops its stdout and then becomes the tool. Both
  // redirections come before execv, because the new program inherits the open descriptors.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::freopen(log.c_str(), "w", stderr);
    // _exit rather than exit: the child holds copies of the parent's stdio buffers and exit
    // handlers, which must not be flushed or run a second time.
    if (!out || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> argv;
    // execv takes char* but does not write to the strings, and `args` outlives the call, so the
    // pointers stay valid. The list has to end with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only if execv failed. The parent then sees exit status 127 and reports the tool as
    // failed.
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after waitpid, when the tool has finished writing its log.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  // WIFEXITED is tested first: a tool ended by a signal has no exit status to look at.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "llama-completion failed (status %d); its log:\n%s\n", status, s.c_str());
    return std::nullopt;
  }
  ToolResult r;
  std::smatch m;
  // A sampling or prompt line that is not found leaves its field at 0; only the eval line is
  // required.
  if (std::regex_search(s, m, std::regex(R"(sampling time =\s*([0-9.]+) ms)")))
    r.sampling_ms = std::stod(m[1]);
  if (std::regex_search(s, m, std::regex(R"(prompt eval time =\s*([0-9.]+) ms)")))
    r.prompt_ms = std::stod(m[1]);
  // `\s` followed by a space asks for two blanks before `eval`. `prompt eval time` has just one
  // there, so the prompt line cannot be taken for this one.
  if (std::regex_search(s, m, std::regex(R"(\s eval time =\s*([0-9.]+) ms /\s*([0-9]+) runs)"))) {
    r.eval_ms = std::stod(m[1]);
    r.runs = std::stoi(m[2]);
  }
  // Besides catching a changed log format, this keeps main from computing a rate out of zero runs.
  if (r.runs == 0) {
    std::fprintf(stderr, "no timing lines in llama-completion's log:\n%s\n", s.c_str());
    return std::nullopt;
  }
  return r;
}

// CPU time of all the process's threads, in milliseconds.
double process_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's CPU use while this thread sleeps for one second, in percent of
// one core.
double idle_cpu_percent() {
  // 100% is one core fully used: 10 ms of CPU time in 1000 ms gives 1%, and four threads polling
  // without pause would give about 400%.
  const double cpu_start = process_cpu_ms();
  const auto wall_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Measured rather than taken as 1000 ms, since a sleep may last longer than asked.
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start)
          .count();
  return (process_cpu_ms() - cpu_start) * 100.0 / wall_ms;
}

}  // namespace

// The order of the steps matters. The idle readings directly follow the measured reply, before
// other work can disturb them, and the tool runs last, so it does not compete with our loop for
// the cores. A missing argument ends with 2, a failed set-up, generation or tool run with 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: generation_bench LLAMA_COMPLETION [TOKENS]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::uint32_t n_tokens = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 256;

  // Installed before the backend starts, so that llama.cpp's log lines do not mix with the report.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  if (!init_llama_backend()) return 1;

  auto app = testing::TestApp::create();
  const fs::path dir = app->root() / "bench";
  fs::create_directories(dir);
  const fs::path model_path = dir / "bench-512x8.gguf";
  test_models::TinyLlamaOptions o;
  o.n_embd = 512;
  o.n_layer = 8;
  o.n_head = 8;
  o.n_head_kv = 4;
  o.n_ff = 1408;
  // The limit that the long pastes below must exceed; the tool also gets it as
  // --dry-penalty-last-n.
  o.context_length = 8192;
  o.seed = 3;
  o.name = "velmora-bench";
  if (auto s = test_models::write_tiny_llama(model_path, o); !s) {
    std::fprintf(stderr, "model: %s\n", s.error().c_str());
    return 1;
  }
  {
    llama_model_params mp = llama_model_default_params();
    // CPU only, matching the tool's `-ngl 0`.
    mp.n_gpu_layers = 0;
    // The lock lives to the end of this block, so the slot is free again when run_generation is
    // called.
    auto slot = chat_model_slot().lock();
    **slot = LlamaModelPtr(llama_model_load_from_file(model_path.c_str(), mp));
    if (!**slot) return 1;
  }

  // An embedding model of e5-small's width, so retrieval embeds the queries.
  test_models::TinyBertOptions e;
  e.n_embd = 384;
  e.n_layer = 4;
  e.n_head = 6;
  e.n_ff = 1536;
  fs::create_directories(app->data_dir() / "models");
  // The file has to be in place before prepare_embed_model_reporting is called below.
  if (auto s = test_models::write_tiny_bert(app->data_dir() / "models" / "embed.gguf", e); !s) {
    std::fprintf(stderr, "embedding model: %s\n", s.error().c_str());
    return 1;
  }
  if (auto s = prepare_embed_model_reporting(*app); !s) {
    std::fprintf(stderr, "embedding model: %s\n", s.error().c_str());
    return 1;
  }

  GenerationRequest request;
  request.messages = {
      {"user", "Я пять лет работаю тестировщиком и хочу перейти в аналитику данных."},
      {"assistant", "Хорошая цель. Расскажите, с какими данными вы уже работали?"},
      {"user", "Писал SQL-запросы для проверки отчётов. С чего начать резюме?"}};
  request.max_tokens = n_tokens;
  request.seed = kSeed;

  // A short warm-up (it also fills the passage vectors), then the measured run.
  GenerationRequest warm = request;
  // The warm-up gets no hooks, so `t` and `prompt` below describe the measured run alone.
  warm.max_tokens = 8;
  if (auto r = run_generation(*app, warm); !r) {
    std::fprintf(stderr, "warm-up: %s\n", r.error().c_str());
    return 1;
  }
  GenerationTimings t;
  std::string prompt;
  GenerationHooks hooks;
  // The hooks point to locals that are read after the run, so `t` and `prompt` must outlive the
  // call.
  hooks.timings = &t;
  hooks.prompt = &prompt;
  auto reply = run_generation(*app, request, hooks);
  if (!reply) {
    std::fprintf(stderr, "generation: %s\n", reply.error().c_str());
    return 1;
  }
  // Nothing runs now: whatever CPU the process uses is spent by idle threads.
  const double idle_first = idle_cpu_percent();
  // The second reading separates threads that are only winding down, which show up in the first
  // figure, from threads that keep polling, which show up in both.
  const double idle_second = idle_cpu_percent();
  // Depends on the measured prompt length, so it can only be computed after the run. With 256
  // tokens and a prompt of 300 the sum is 620 and 2048 wins; with 4000 tokens it would be 4364.
  const std::uint32_t n_ctx = std::max<std::uint32_t>(2048, n_tokens + t.prompt_tokens + 64);

  // A paste past the model's 8192 tokens is refused before any model work, so
  // its time grows only with the tokenizing of the message.
  for (int repeats : {2000, 8000}) {
    GenerationRequest paste;
    std::string text;
    // The phrase is 36 characters long, which makes 72,000 characters for 2000 repeats and 288,000
    // for 8000.
    for (int i = 0; i < repeats; ++i) text += "опыт работы менеджером по продажам, ";
    paste.messages = {{"user", text}};
    paste.max_tokens = 1024;
    const auto start = std::chrono::steady_clock::now();
    // A paste that gets answered does not stop the benchmark; the printed line says which of the
    // two happened.
    auto refused = run_generation(*app, paste);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Counts characters, not bytes: a Cyrillic letter takes two bytes in UTF-8. The local string
    // `text` does not hide the namespace, because variables are ignored when a name before `::` is
    // looked up.
    std::printf("  long paste of %zu characters: %s after %.1f ms\n", text::scalar_count(text),
                refused ? "answered (not refused)" : "refused", ms);
  }

  // The same prompt, context and samplers through llama.cpp's own tool.
  const fs::path prompt_file = dir / "prompt.txt";
  // The temporary stream is closed at the end of this statement, so the whole prompt is in the
  // file before the tool opens it.
  std::ofstream(prompt_file, std::ios::binary) << prompt;
  // The tool comes first because run_tool executes argv[0], and execv does not search PATH for it.
  // A batch as large as the context takes the prompt in one logical batch, --ignore-eos keeps the
  // tool from stopping before n_tokens, and --no-escape leaves backslashes in the prompt as they
  // are. The zero frequency and presence penalties, min-p 0 and typical 1 are neutral values that
  // switch those samplers off.
  const std::vector<std::string> args = {tool,
                                         "-m",
                                         model_path.string(),
                                         "-f",
                                         prompt_file.string(),
                                         "-n",
                                         std::to_string(n_tokens),
                                         "-c",
                                         std::to_string(n_ctx),
                                         "-b",
                                         std::to_string(n_ctx),
                                         "-t",
                                         "4",
                                         "-tb",
                                         "4",
                                         "--seed",
                                         std::to_string(kSeed),
                                         "--samplers",
                                         "penalties;dry;top_k;top_p;temperature",
                                         "--repeat-last-n",
                                         "256",
                                         "--repeat-penalty",
                                         "1.1",
                                         "--frequency-penalty",
                                         "0",
                                         "--presence-penalty",
                                         "0",
                                         "--dry-multiplier",
                                         "0.8",
                                         "--dry-base",
                                         "1.75",
                                         "--dry-allowed-length",
                                         "2",
                                         "--dry-penalty-last-n",
                                         std::to_string(o.context_length),
                                         "--dry-sequence-breaker",
                                         "\n",
                                         "--top-k",
                                         "40",
                                         "--top-p",
                                         "0.95",
                                         "--min-p",
                                         "0",
                                         "--typical",
                                         "1",
                                         "--temp",
                                         "0.7",
                                         "--ignore-eos",
                                         "-no-cnv",
                                         "--no-escape",
                                         "--no-display-prompt",
                                         "-ngl",
                                         "0"};
  auto tool_result = run_tool(args, dir / "llama-completion.log");
  if (!tool_result) return 1;

  // For example, 256 tokens in 12,800 ms make 20.0 tokens/s.
  const double ours_tps = t.generated_tokens * 1000.0 / t.loop_ms;
  // Sampling is added to eval because our loop time contains both. Our figure also includes the
  // UTF-8 handling and the events, which this sum has no counterpart for.
  const double tool_tps =
      tool_result->runs * 1000.0 / (tool_result->eval_ms + tool_result->sampling_ms);
  const double tool_eval_tps = tool_result->runs * 1000.0 / tool_result->eval_ms;

  std::printf(
      "generation bench: model n_embd 512, 8 layers, 4 threads, prompt %u tokens, context %u\n",
      t.prompt_tokens, n_ctx);
  std::printf(
      "  our token loop:      %u tokens in %.1f ms = %.1f tokens/s (sampling, decode, UTF-8, "
      "events)\n",
      t.generated_tokens, t.loop_ms, ours_tps);
  std::printf(
      "  llama-completion:    %d tokens in %.1f ms = %.1f tokens/s (sampling + eval; eval alone "
      "%.1f tokens/s)\n",
      tool_result->runs, tool_result->eval_ms + tool_result->sampling_ms, tool_tps, tool_eval_tps);
  std::printf("    ours:             sampling %.1f ms, decode %.1f ms\n", t.sampling_ms,
              t.decode_ms);
  std::printf("    llama-completion: sampling %.1f ms, decode %.1f ms\n", tool_result->sampling_ms,
              tool_result->eval_ms);
  // Above 1 our loop is the faster one: 19 tokens/s against 20 prints 0.950.
  std::printf("  ratio ours / llama-completion: %.3f\n", ours_tps / tool_tps);
  // Asked at run time, so the report shows which kind of retrieval the times below belong to.
  std::printf("  retrieval with %s\n", embed_model_loaded()
                                           ? "query embeddings (384 wide, 4 layers)"
                                           : "keyword scores only");
  std::printf(
      "  time to first token: %.1f ms = side completion %.1f + retrieval %.1f + prefill %.1f + "
      "rest %.1f\n",
      t.first_token_ms, t.side_completion_ms, t.retrieval_ms, t.prefill_ms,
      t.first_token_ms - t.side_completion_ms - t.retrieval_ms - t.prefill_ms);
  std::printf("  (llama-completion's own prompt eval: %.1f ms)\n", tool_result->prompt_ms);
  std::printf(
      "  idle CPU after the reply: %.1f%% of one core in the first second, %.1f%% in the next\n",
      idle_first, idle_second);
  // Success means that the figures were produced: no threshold is applied to the ratio, the idle
  // CPU or the pastes.
  return 0;
}
