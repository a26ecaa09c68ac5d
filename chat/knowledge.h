// The built-in knowledge passages and their keyword index. The 14 knowledge
// texts (chat/texts/knowledge/, stored enciphered) are split into one passage
// per "## " section; each passage's terms are counted and every term is
// weighed by how rare it is across passages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct KnowledgePassage {
  std::string text;  // trimmed section text, heading line included
  std::map<std::string, std::uint32_t, std::less<>> term_counts;
};

struct KnowledgeIndex {
  std::vector<KnowledgePassage> passages;  // passage index = position
  std::map<std::string, float, std::less<>> idf;
};

// A passage index with a score.
struct ScoredPassage {
  std::size_t index = 0;
  float score = 0.0f;
};

// The process-wide index over the built-in texts, built once on first use
// (concurrent first users wait for the one build) and never changed.
const KnowledgeIndex& build_knowledge_index();

// Splits one text into passages: a line beginning with "## " opens a new
// section; non-blank text before the first heading is a passage of its own;
// blank sections give nothing. Lines end at "\n" with an optional "\r".
std::vector<std::string> split_passages(std::string_view text);

// The index over the given texts, in order (build_knowledge_index uses the
// built-in texts). idf = ln(N / df + 1) in 32-bit floats, N at least 1.
KnowledgeIndex make_knowledge_index(const std::vector<std::string>& texts);

// Terms of a text in order of appearance, repetitions kept: full Unicode
// lowercase, "ё" -> "е", split at every character that is not alphanumeric,
// pieces of at least 4 scalar values.
std::vector<std::string> extract_terms(std::string_view text);

// For distinct query terms: (passage index, score) in passage order for every
// passage scoring above 0. Each query term adds count(t) x idf(t) for one
// passage term t that begins with it or that it begins with (an exact match
// first, then the first longer term, then the longest shorter one).
std::vector<ScoredPassage> keyword_scores(const KnowledgeIndex& index,
                                          const std::vector<std::string>& query_terms);

// The built-in texts, unsealed, in their fixed order.
std::vector<std::string> knowledge_texts();

}  // namespace velmora
