// Scripted tiny chat models for tests: the blocks are zero, so the model's
// output depends only on the current token, and the output matrix maps each
// token of a script to the next one. Greedy decoding after the script's start
// token then follows the script exactly (e.g. a Cyrillic letter split across
// two byte tokens), and ends with <|im_end|>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct llama_model;

namespace velmora::test_models {

// The Qwen2 tokenizer loaded on its own (no weights), to find token ids.
class ScriptVocabulary {
 public:
  // Loads the vocabulary file (empty: default_qwen2_vocab_path()).
  static Result<std::shared_ptr<ScriptVocabulary>> load(
      const std::filesystem::path& vocab_path = {});
  ~ScriptVocabulary();
  ScriptVocabulary(const ScriptVocabulary&) = delete;
  ScriptVocabulary& operator=(const ScriptVocabulary&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Tokens of `text`, special-token text parsed, no beginning-of-text token.
  std::vector<std::int32_t> tokenize(std::string_view text) const;
  // The token whose rendering (special tokens as text) is exactly `bytes`.
  Result<std::int32_t> token_for_piece(std::string_view bytes) const;
  // A token's rendering; empty for tokens that render to nothing.
  std::string piece(std::int32_t token) const;
  std::int32_t end_of_turn() const;  // <|im_end|>
  std::int32_t size() const;

 private:
  ScriptVocabulary() = default;
  std::filesystem::path path_;
  llama_model* model_ = nullptr;
};

struct ChatScript {
  // The script starts after the last token of this text: by default the end
  // of the opened assistant turn of a ChatML prompt.
  std::string start_text = "<|im_start|>assistant\n<think>\n\n</think>\n\n";
  // The reply as tokens, in order; then <|im_end|> when `end_of_turn`.
  std::vector<std::int32_t> tokens;
  bool end_of_turn = true;
  // Tokens marked unused in the model's vocabulary, so that they render to
  // no bytes at all.
  std::vector<std::int32_t> silent_tokens;
};

// Tokens for pieces given as exact byte strings (each one token's rendering).
Result<std::vector<std::int32_t>> tokens_for_pieces(const ScriptVocabulary& vocab,
                                                    const std::vector<std::string>& pieces);

// Writes the model. Each token of the chain start -> tokens... may lead to
// only one next token, and at most 64 distinct tokens may lead somewhere.
Status write_scripted_chat_model(const std::filesystem::path& out, const ScriptVocabulary& vocab,
                                 const ChatScript& script);

}  // namespace velmora::test_models
