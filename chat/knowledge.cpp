#include "chat/knowledge.h"

#include <cmath>
#include <mutex>

#include "core/sealed.h"
#include "core/text.h"

namespace velmora::chat_texts {
// Defined in the source generated from chat/texts/knowledge/ by the build.
extern const SealedText kKnowledge01;
extern const SealedText kKnowledge02;
extern const SealedText kKnowledge03;
extern const SealedText kKnowledge04;
extern const SealedText kKnowledge05;
extern const SealedText kKnowledge06;
extern const SealedText kKnowledge07;
extern const SealedText kKnowledge08;
extern const SealedText kKnowledge09;
extern const SealedText kKnowledge10;
extern const SealedText kKnowledge11;
extern const SealedText kKnowledge12;
extern const SealedText kKnowledge13;
extern const SealedText kKnowledge14;
}  // namespace velmora::chat_texts

namespace velmora {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A query term with the terms of the index that it begins with (at least 4
// scalar values, longest first): only those can match as shorter terms.
struct QueryTerm {
  const std::string& text;
  std::vector<std::string_view> shorter;
};

QueryTerm prepare_query_term(const KnowledgeIndex& index, const std::string& q) {
  QueryTerm out{q, {}};
  for (std::size_t n = text::scalar_count(q); n-- > 4;) {
    std::string_view prefix = text::take_scalars(q, n);
    if (index.idf.find(prefix) != index.idf.end()) out.shorter.push_back(prefix);
  }
  return out;
}

// The passage term that `q` matches under the prefix rule, or nullptr.
const std::pair<const std::string, std::uint32_t>* match_term(
    const std::map<std::string, std::uint32_t, std::less<>>& terms, const QueryTerm& q) {
  // Terms that begin with q (q itself included) sort right from q on.
  auto it = terms.lower_bound(q.text);
  if (it != terms.end() && starts_with(it->first, q.text)) return &*it;
  for (std::string_view prefix : q.shorter) {
    auto found = terms.find(prefix);
    if (found != terms.end()) return &*found;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> split_passages(std::string_view text) {
  std::vector<std::string> passages;
  std::string buffer;
  auto flush = [&] {
    std::string_view trimmed = text::trim(buffer);
    if (!trimmed.empty()) passages.emplace_back(trimmed);
    buffer.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    }
    if (starts_with(line, "## ") && !text::trim(buffer).empty()) flush();
    buffer.append(line);
    buffer.push_back('\n');
  }
  flush();
  return passages;
}

std::vector<std::string> extract_terms(std::string_view input) {
  const std::string lowered = text::replace_all(text::to_lower(input), "ё", "е");
  std::vector<std::string> terms;
  std::string piece;
  std::size_t piece_scalars = 0;
  auto finish = [&] {
    if (piece_scalars >= 4) terms.push_back(piece);
    piece.clear();
    piece_scalars = 0;
  };
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    std::size_t start = pos;
    char32_t cp = text::next_scalar(lowered, pos);
    if (text::is_alphanumeric(cp)) {
      piece.append(lowered, start, pos - start);
      ++piece_scalars;
    } else {
      finish();
    }
  }
  finish();
  return terms;
}

KnowledgeIndex make_knowledge_index(const std::vector<std::string>& texts) {
  KnowledgeIndex index;
  for (const std::string& t : texts) {
    for (std::string& passage : split_passages(t)) {
      KnowledgePassage p;
      for (std::string& term : extract_terms(passage)) ++p.term_counts[std::move(term)];
      p.text = std::move(passage);
      index.passages.push_back(std::move(p));
    }
  }
  std::map<std::string, std::uint32_t> df;
  for (const KnowledgePassage& p : index.passages)
    for (const auto& [term, count] : p.term_counts) ++df[term];
  const float n = static_cast<float>(index.passages.empty() ? 1 : index.passages.size());
  for (const auto& [term, count] : df)
    index.idf.emplace(term, std::log(n / static_cast<float>(count) + 1.0f));
  return index;
}

std::vector<ScoredPassage> keyword_scores(const KnowledgeIndex& index,
                                          const std::vector<std::string>& query_terms) {
  std::vector<QueryTerm> prepared;
  prepared.reserve(query_terms.size());
  for (const std::string& q : query_terms) prepared.push_back(prepare_query_term(index, q));
  std::vector<ScoredPassage> out;
  for (std::size_t i = 0; i < index.passages.size(); ++i) {
    const auto& terms = index.passages[i].term_counts;
    if (terms.empty()) continue;
    float score = 0.0f;
    for (const QueryTerm& q : prepared) {
      const auto* t = match_term(terms, q);
      if (!t) continue;
      auto idf = index.idf.find(t->first);
      float weight = idf == index.idf.end() ? 0.0f : idf->second;
      score += static_cast<float>(t->second) * weight;
    }
    if (score > 0.0f) out.push_back({i, score});
  }
  return out;
}

std::vector<std::string> knowledge_texts() {
  using namespace chat_texts;
  const SealedText* sealed[] = {&kKnowledge01, &kKnowledge02, &kKnowledge03, &kKnowledge04,
                                &kKnowledge05, &kKnowledge06, &kKnowledge07, &kKnowledge08,
                                &kKnowledge09, &kKnowledge10, &kKnowledge11, &kKnowledge12,
                                &kKnowledge13, &kKnowledge14};
  std::vector<std::string> texts;
  texts.reserve(std::size(sealed));
  for (const SealedText* s : sealed) texts.push_back(unseal(*s));
  return texts;
}

const KnowledgeIndex& build_knowledge_index() {
  // A function-local static is initialised once; concurrent first callers
  // wait for that one initialisation.
  static const KnowledgeIndex index = make_knowledge_index(knowledge_texts());
  return index;
}

}  // namespace velmora
