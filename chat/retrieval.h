// Retrieval of knowledge passages for the query texts of one chat request:
// per query text a keyword list and (with the embedding model) a vector list,
// fused by reciprocal rank fusion into at most three passages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat/embedding.h"
#include "chat/knowledge.h"
#include "chat/vector_cache.h"
#include "core/poison_lock.h"

namespace velmora {

// At most three passage texts, best first; never fails (an empty list when
// nothing matches).
std::vector<std::string> retrieve_passages(const std::vector<std::string>& query_texts);

// Passages whose similarity to the query is below this are left out.
inline constexpr float kSimilarityThreshold = 0.83f;

// What retrieval works on; the process-wide parts by default, local ones in tests.
struct RetrievalParts {
  const KnowledgeIndex& index;
  EmbeddingSource& embeddings;
  PoisonLock<PassageVectors>& store;
  PoisonLock<std::optional<EmbedCacheTarget>>& target;
};

// The process-wide index, embedding model, vector store and cache target.
RetrievalParts default_retrieval_parts();

std::vector<std::string> retrieve_passages(const RetrievalParts& parts,
                                           const std::vector<std::string>& query_texts);

// Fills the store from the cache file when it matches, else by embedding
// every passage (and rewriting the file when a target is recorded). Leaves
// the store empty when a passage embedding fails; never fails otherwise.
void build_vector_cache(const RetrievalParts& parts);

// One ranked list: passage indices, best first, without repeats.
using RankedList = std::vector<std::size_t>;

// The ranked lists of one query text: none for a blank text; without query
// and passage vectors its keyword list (up to 10 best keyword scores);
// with them the keyword list filtered to passages of similarity at least
// kSimilarityThreshold, then the up to 10 most similar such passages.
std::vector<RankedList> query_ranked_lists(const RetrievalParts& parts, const std::string& q);

// The dot product of `e` with every stored passage vector over their common
// length, each summed in order in 32-bit floats from -0.0; nothing when the
// store is empty or poisoned.
std::optional<std::vector<float>> passage_similarities(const RetrievalParts& parts,
                                                       const std::vector<float>& e);

// Sorts by score, highest first, keeping the input order of equal scores; a
// comparison with a score that is not a number counts as equal.
void sort_scores(std::vector<ScoredPassage>& pairs);

// Reciprocal rank fusion: every entry at position r of every list adds
// 1 / ((r + 60) + 1) to its passage; the result is sorted with sort_scores
// (equal scores in passage order).
std::vector<ScoredPassage> fuse_ranked_lists(const std::vector<RankedList>& lists);

}  // namespace velmora
