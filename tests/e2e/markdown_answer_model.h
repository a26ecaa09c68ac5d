// A scripted tiny chat model whose answer is long Markdown (headings, lists,
// links, code), served with the tiny embedding model by a local server as the
// app's model downloads, for the real chat view.
#pragma once

#include <llama.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/served_models.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora::testing {

// One round of the answer, repeated until the page's 1,024 tokens are spent:
// a heading, bold text, two lists, a link and a code block. The model leads
// each token to one next token, so no token may appear twice in the round;
// the lines are three or four tokens, as the page's penalty on repeated
// sequences within a line (DRY) would soon outweigh the script on longer ones.
inline const char* const kMarkdownRound[] = {
    "## Plan:\n",    "**Note**\n\n", "- CV;\n",    "* Job!\n",
    "www.hh.ru\n\n", "```sh\n",      "echo ok.\n", "```\n\n",
};

// Makes the models in `scratch` (removed after) and serves them with their
// manifest, the chat model as both sizes; gives an error text, or "".
inline std::string serve_markdown_answer_models(HttpServer& server,
                                                const std::filesystem::path& scratch) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  std::filesystem::create_directories(scratch);
  auto vocab = test_models::ScriptVocabulary::load();
  if (!vocab) return vocab.error();
  test_models::ChatScript script;
  for (const char* line : kMarkdownRound)
    for (auto t : (*vocab)->tokenize(line)) script.tokens.push_back(t);
  std::set<std::int32_t> seen;
  for (auto t : script.tokens) {
    if (seen.insert(t).second) continue;
    std::string error = "a token twice in the round:";
    for (auto u : script.tokens) error += " " + nlohmann::json((*vocab)->piece(u)).dump();
    return error;
  }
  script.tokens.push_back(script.tokens.front());  // back to the round's start
  script.end_of_turn = false;
  if (auto s = test_models::write_scripted_chat_model(scratch / "chat.gguf", **vocab, script); !s)
    return s.error();
  if (auto s = test_models::write_tiny_bert(scratch / "embed.gguf", {}); !s) return s.error();
  std::string served =
      serve_with_manifest(server, {{"small", "model-s.gguf", scratch / "chat.gguf"},
                                   {"medium", "model-m.gguf", scratch / "chat.gguf"},
                                   {"embed", "embed.gguf", scratch / "embed.gguf"}});
  std::filesystem::remove_all(scratch);
  return served;
}

}  // namespace velmora::testing
