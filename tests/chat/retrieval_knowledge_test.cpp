// Passage splitting, term extraction, idf and keyword scores, and the
// built-in knowledge index.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chat/knowledge.h"
#include "chat/retrieval.h"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// A line opens a passage only when it starts with "## ", space included. Text before the first
// heading becomes a passage of its own unless it is blank, and blank lines at the end of a passage
// are dropped.
TEST(SplitPassages, Cases) {
  struct Case {
    const char* name;
    std::string text;
    Strings passages;
  };
  const Case cases[] = {
      {"intro and two sections",
       "Вступление.\n## Первый\nтекст один\n\n## Второй\nтекст два\n",
       {"Вступление.", "## Первый\nтекст один", "## Второй\nтекст два"}},
      {"carriage returns removed",
       "## А\r\nстрока\r\n## Б\r\nещё\r\n",
       {"## А\nстрока", "## Б\nещё"}},
      {"blank lines only", "\n  \n\t\n", {}},
      {"empty text", "", {}},
      {"blank text before the first heading", "\n\n## А\nx", {"## А\nx"}},
      {"final line without newline", "## А\nпоследняя", {"## А\nпоследняя"}},
      {"'##' without a space opens nothing", "## А\nx\n##Б\ny\n", {"## А\nx\n##Б\ny"}},
      {"a bare heading is a passage", "## А\n## Б\nx\n", {"## А", "## Б\nx"}},
      {"heading of three bytes", "x\n## \ny\n", {"x", "## \ny"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_passages(c.text), c.passages) << c.name;
}

// Terms are lowercased, ё becomes е, and anything but letters and digits separates them. The
// minimum of four counts characters, not bytes: "кот" takes six bytes in UTF-8 and is still
// dropped, while "года" stays. Repeats are kept, because the index counts them.
TEST(ExtractTerms, Table) {
  struct Case {
    const char* text;
    Strings terms;
  };
  const Case cases[] = {
      {"Ёлка и елка", {"елка", "елка"}},
      {"ЗАРПЛАТА Зарплата зарплата", {"зарплата", "зарплата", "зарплата"}},
      {"кейс-интервью", {"кейс", "интервью"}},
      {"кот собака", {"собака"}},
      {"123 1234 год года", {"1234", "года"}},
      {"HR-менеджер, SQL и Python!", {"менеджер", "python"}},
      {"STAR-метод: ситуация/задача", {"star", "метод", "ситуация", "задача"}},
      {"", {}},
      {"— … «»", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_terms(c.text), c.terms) << c.text;
}

TEST(KnowledgeIndex, IdfOfCommonAndRareTerms) {
  KnowledgeIndex index =
      make_knowledge_index({"## общий редкий\nтекст", "## общий\nтекст", "## общий\nслово слово"});
  ASSERT_EQ(index.passages.size(), 3u);
  // The idf is ln(passages / passages with the term + 1). With three passages, a term in all of
  // them gives ln(3/3 + 1) = ln 2, and a term in one gives ln(3/1 + 1) = ln 4.
  EXPECT_FLOAT_EQ(index.idf.at("общий"), std::log(2.0f));
  EXPECT_FLOAT_EQ(index.idf.at("редкий"), std::log(4.0f));
  EXPECT_FLOAT_EQ(index.idf.at("текст"), std::log(3.0f / 2.0f + 1.0f));
  // Term counts are occurrences within one passage, unlike the idf, which counts a passage once
  // however often it repeats the term.
  EXPECT_EQ(index.passages[2].term_counts.at("слово"), 2u);
}

TEST(KeywordScores, PrefixRuleBothWaysAndCounts) {
  KnowledgeIndex index = make_knowledge_index(
      {"## собеседование\nтекст", "## собес собес\nтекст", "## другое\nтекст"});
  const float idf_long = index.idf.at("собеседование");
  const float idf_short = index.idf.at("собес");

  // A query term that begins a longer passage term, and one longer than a
  // passage term that begins it.
  auto scores = keyword_scores(index, {"собесед"});
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].index, 0u);
  EXPECT_FLOAT_EQ(scores[0].score, idf_long);
  EXPECT_EQ(scores[1].index, 1u);
  // The score is the count in the passage times the idf of the passage's own term, not of the
  // query's: "собес" occurs twice in passage 1.
  EXPECT_FLOAT_EQ(scores[1].score, 2 * idf_short);

  // No matching term: the passage is not yielded; scores come in passage order.
  EXPECT_TRUE(keyword_scores(index, {"зарплата"}).empty());
  auto both = keyword_scores(index, {"другое", "собеседование"});
  // Passage 1 is yielded too, since its "собес" begins the query term "собеседование". Passage 2
  // comes last although its term is first in the query.
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[2].index, 2u);
}

TEST(KeywordScores, ExactMatchPreferred) {
  KnowledgeIndex index = make_knowledge_index({"## рост ростовщик\nx", "## рост\nx"});
  auto scores = keyword_scores(index, {"рост"});
  ASSERT_EQ(scores.size(), 2u);
  // "ростовщик" also begins with "рост", but once the exact term is found, the longer one adds
  // nothing to the score.
  EXPECT_FLOAT_EQ(scores[0].score, index.idf.at("рост"));
}

TEST(BuiltInKnowledge, FourteenTextsOfHeadedPassages) {
  const Strings texts = knowledge_texts();
  ASSERT_EQ(texts.size(), 14u);
  std::size_t total = 0;
  for (const std::string& t : texts) {
    auto passages = split_passages(t);
    EXPECT_GE(passages.size(), 5u);
    total += passages.size();
  }
  const KnowledgeIndex& index = build_knowledge_index();
  // Equal addresses show that repeated calls hand out one shared index rather than building a new
  // one.
  EXPECT_EQ(&index, &build_knowledge_index());
  ASSERT_EQ(index.passages.size(), total);
  for (const KnowledgePassage& p : index.passages) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It also rules out an introduction before a text's first heading.
    EXPECT_EQ(p.text.rfind("## ", 0), 0u) << p.text;
    // A passage without terms could never be found by keyword.
    EXPECT_FALSE(p.term_counts.empty()) << p.text;
  }
}

// Without an embedding model retrieval ranks by keyword scores alone.
TEST(KeywordRetrieval, FindsTheTopicAndSkipsShortWords) {
  auto found =
      retrieve_passages({"Какой максимальный испытательный срок для главного бухгалтера?"});
  ASSERT_FALSE(found.empty());
  EXPECT_LE(found.size(), 3u);
  EXPECT_NE(found[0].find("Испытательный срок"), std::string::npos) << found[0];

  // Every word here has fewer than four letters, so no term is left to search for.
  EXPECT_TRUE(retrieve_passages({"как мне и что это, да?"}).empty());
  EXPECT_TRUE(retrieve_passages({}).empty());
  EXPECT_TRUE(retrieve_passages({"", "  \n\t"}).empty());
}

}  // namespace
}  // namespace velmora
