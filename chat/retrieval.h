// Retrieval of knowledge passages for the query texts of one chat request.
#pragma once

#include <string>
#include <vector>

#include "chat/knowledge.h"

namespace velmora {

// At most three passage texts, best first; never fails (an empty list when
// nothing matches).
std::vector<std::string> retrieve_passages(const std::vector<std::string>& query_texts);

// Sorts by score, highest first, keeping the input order of equal scores; a
// comparison with a score that is not a number counts as equal.
void sort_scores(std::vector<ScoredPassage>& pairs);

// One ranked list: passage indices, best first, without repeats.
using RankedList = std::vector<std::size_t>;

// Reciprocal rank fusion: every entry at position r of every list adds
// 1 / ((r + 60) + 1) to its passage; the result is sorted with sort_scores
// (equal scores in passage order).
std::vector<ScoredPassage> fuse_ranked_lists(const std::vector<RankedList>& lists);

}  // namespace velmora
