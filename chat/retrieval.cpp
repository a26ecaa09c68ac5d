#include "chat/retrieval.h"

#include <map>
#include <set>

#include "core/text.h"

namespace velmora {

namespace {

constexpr std::size_t kListLength = 10;
constexpr std::size_t kResultCount = 3;

// Stable merge sort with a comparator that need not be a strict weak order
// (NaN scores): a right element moves ahead only when it scores strictly more.
void merge_sort(std::vector<ScoredPassage>& v, std::vector<ScoredPassage>& tmp, std::size_t lo,
                std::size_t hi) {
  if (hi - lo < 2) return;
  std::size_t mid = lo + (hi - lo) / 2;
  merge_sort(v, tmp, lo, mid);
  merge_sort(v, tmp, mid, hi);
  std::size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) tmp[k++] = v[j].score > v[i].score ? v[j++] : v[i++];
  while (i < mid) tmp[k++] = v[i++];
  while (j < hi) tmp[k++] = v[j++];
  for (k = lo; k < hi; ++k) v[k] = tmp[k];
}

RankedList top_indices(std::vector<ScoredPassage> pairs) {
  sort_scores(pairs);
  RankedList out;
  for (std::size_t i = 0; i < pairs.size() && i < kListLength; ++i) out.push_back(pairs[i].index);
  return out;
}

// Distinct terms of a query text, first occurrence kept.
std::vector<std::string> query_terms(const std::string& q) {
  std::vector<std::string> terms;
  std::set<std::string> seen;
  for (std::string& t : extract_terms(q))
    if (seen.insert(t).second) terms.push_back(std::move(t));
  return terms;
}

}  // namespace

void sort_scores(std::vector<ScoredPassage>& pairs) {
  std::vector<ScoredPassage> tmp(pairs.size());
  merge_sort(pairs, tmp, 0, pairs.size());
}

std::vector<ScoredPassage> fuse_ranked_lists(const std::vector<RankedList>& lists) {
  std::map<std::size_t, float> fused;
  for (const RankedList& list : lists)
    for (std::size_t r = 0; r < list.size(); ++r)
      fused[list[r]] += 1.0f / ((static_cast<float>(r) + 60.0f) + 1.0f);
  std::vector<ScoredPassage> pairs;
  pairs.reserve(fused.size());
  for (const auto& [index, score] : fused) pairs.push_back({index, score});
  sort_scores(pairs);
  return pairs;
}

std::vector<std::string> retrieve_passages(const std::vector<std::string>& query_texts) {
  const KnowledgeIndex& index = build_knowledge_index();
  std::vector<RankedList> lists;
  for (const std::string& q : query_texts) {
    if (text::trim(q).empty()) continue;
    std::vector<std::string> terms = query_terms(q);
    if (terms.empty()) continue;
    RankedList keyword = top_indices(keyword_scores(index, terms));
    if (!keyword.empty()) lists.push_back(std::move(keyword));
  }
  std::vector<std::string> out;
  for (const ScoredPassage& p : fuse_ranked_lists(lists)) {
    if (out.size() == kResultCount) break;
    out.push_back(index.passages[p.index].text);
  }
  return out;
}

}  // namespace velmora
