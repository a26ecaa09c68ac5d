#include "chat/retrieval.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/file_io.h"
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

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = -0.0f;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

bool store_filled(const RetrievalParts& parts) {
  auto store = parts.store.lock();
  return store && !(*store)->empty();
}

}  // namespace

// Eight passages are summed side by side: each sum still runs in order, so
// the results are those of dot(), only faster.
std::optional<std::vector<float>> passage_similarities(const RetrievalParts& parts,
                                                       const std::vector<float>& e) {
  auto store = parts.store.lock();
  if (!store || (*store)->empty()) return std::nullopt;
  const PassageVectors& vectors = **store;
  constexpr std::size_t kLanes = 8;
  std::vector<float> s(vectors.size());
  std::size_t i = 0;
  for (; i + kLanes <= vectors.size(); i += kLanes) {
    bool same_length = true;
    for (std::size_t l = 0; l < kLanes; ++l) same_length &= vectors[i + l].size() == e.size();
    if (!same_length) {
      for (std::size_t l = 0; l < kLanes; ++l) s[i + l] = dot(e, vectors[i + l]);
      continue;
    }
    float acc[kLanes];
    const float* rows[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
      acc[l] = -0.0f;
      rows[l] = vectors[i + l].data();
    }
    for (std::size_t k = 0; k < e.size(); ++k)
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] += e[k] * rows[l][k];
    for (std::size_t l = 0; l < kLanes; ++l) s[i + l] = acc[l];
  }
  for (; i < vectors.size(); ++i) s[i] = dot(e, vectors[i]);
  return s;
}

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

void build_vector_cache(const RetrievalParts& parts) {
  {
    auto store = parts.store.lock();
    // A poisoned store can never be filled; nothing to do.
    if (!store || !(*store)->empty()) return;
  }
  const std::uint64_t digest = passage_digest(parts.index);
  const std::size_t n = parts.index.passages.size();
  std::optional<EmbedCacheTarget> target;
  if (auto t = parts.target.lock()) target = **t;

  std::optional<PassageVectors> vectors;
  if (target) {
    std::optional<std::uint32_t> d = parts.embeddings.width();
    if (d && *d != 0) {
      // A file of another length cannot match: it is not read at all.
      const std::uint64_t expected =
          kVectorCacheHeaderSize + std::uint64_t{n} * std::uint64_t{*d} * 4;
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(target->cache_path, ec);
      if (!ec && size == expected)
        if (auto file = read_file(target->cache_path))
          vectors = decode_vector_cache(*file, *d, static_cast<std::uint32_t>(n), digest,
                                        target->model_size);
    }
  }

  if (!vectors) {
    PassageVectors built;
    built.reserve(n);
    for (const KnowledgePassage& p : parts.index.passages) {
      auto v = parts.embeddings.embed(p.text, /*is_query=*/false);
      if (!v) return;  // the next retrieval tries again
      built.push_back(std::move(*v));
    }
    if (target) {
      // Failures leave the file as it was; the new vectors are still used.
      (void)write_file_replacing(target->cache_path,
                                 with_extension(target->cache_path, "cache.tmp"),
                                 encode_vector_cache(built, digest, target->model_size));
    }
    vectors = std::move(built);
  }

  auto store = parts.store.lock();
  if (store && (*store)->empty()) **store = std::move(*vectors);
}

std::vector<RankedList> query_ranked_lists(const RetrievalParts& parts, const std::string& q) {
  std::vector<RankedList> lists;
  auto add = [&](RankedList list) {
    if (!list.empty()) lists.push_back(std::move(list));
  };
  if (text::trim(q).empty()) return lists;
  std::vector<std::string> terms = query_terms(q);
  RankedList keyword;
  if (!terms.empty()) keyword = top_indices(keyword_scores(parts.index, terms));

  std::optional<std::vector<float>> e;
  if (parts.embeddings.loaded()) e = parts.embeddings.embed(q, /*is_query=*/true);
  if (!e) {
    add(std::move(keyword));
    return lists;
  }
  if (!store_filled(parts)) build_vector_cache(parts);
  std::optional<std::vector<float>> s = passage_similarities(parts, *e);
  if (!s) {
    add(std::move(keyword));
    return lists;
  }
  const std::size_t n = std::min(s->size(), parts.index.passages.size());
  RankedList filtered;
  for (std::size_t i : keyword)
    if (i < n && (*s)[i] >= kSimilarityThreshold) filtered.push_back(i);
  add(std::move(filtered));
  std::vector<ScoredPassage> similar;
  for (std::size_t i = 0; i < n; ++i)
    if ((*s)[i] >= kSimilarityThreshold) similar.push_back({i, (*s)[i]});
  add(top_indices(std::move(similar)));
  return lists;
}

std::vector<std::string> retrieve_passages(const RetrievalParts& parts,
                                           const std::vector<std::string>& query_texts) {
  std::vector<RankedList> lists;
  for (const std::string& q : query_texts)
    for (RankedList& list : query_ranked_lists(parts, q)) lists.push_back(std::move(list));
  std::vector<std::string> out;
  for (const ScoredPassage& p : fuse_ranked_lists(lists)) {
    if (out.size() == kResultCount) break;
    out.push_back(parts.index.passages[p.index].text);
  }
  return out;
}

RetrievalParts default_retrieval_parts() {
  return RetrievalParts{build_knowledge_index(), model_embeddings(), passage_vectors(),
                        embed_cache_target()};
}

std::vector<std::string> retrieve_passages(const std::vector<std::string>& query_texts) {
  return retrieve_passages(default_retrieval_parts(), query_texts);
}

}  // namespace velmora
