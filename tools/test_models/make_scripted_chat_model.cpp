// make_scripted_chat_model OUT.gguf [--no-end] [--after TEXT] PIECE...
// Writes a tiny chat model whose greedy reply after TEXT (default: the opened
// assistant turn of a ChatML prompt) is the given pieces, one token each, then
// <|im_end|>. A piece is text with \xHH escapes for single bytes, or #N for
// the token with id N.
#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/test_models/scripted_chat_model.h"

namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::test_models;
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  const char* out = nullptr;
  ChatScript script;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-end") {
      script.end_of_turn = false;
    } else if (arg == "--after" && i + 1 < argc) {
      script.start_text = unescape(argv[++i]);
    } else if (!out) {
      out = argv[i];
    } else {
      args.push_back(arg);
    }
  }
  if (!out || args.empty()) {
    std::fprintf(stderr,
                 "usage: make_scripted_chat_model OUT.gguf [--no-end] [--after TEXT] PIECE...\n");
    return 2;
  }
  auto vocab = ScriptVocabulary::load();
  if (!vocab) {
    std::fprintf(stderr, "make_scripted_chat_model: %s\n", vocab.error().c_str());
    return 1;
  }
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '#') {
      script.tokens.push_back(static_cast<std::int32_t>(std::strtol(a.c_str() + 1, nullptr, 10)));
      continue;
    }
    auto t = (*vocab)->token_for_piece(unescape(a));
    if (!t) {
      std::fprintf(stderr, "make_scripted_chat_model: %s\n", t.error().c_str());
      return 1;
    }
    script.tokens.push_back(*t);
  }
  auto status = write_scripted_chat_model(out, **vocab, script);
  if (!status) {
    std::fprintf(stderr, "make_scripted_chat_model: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
