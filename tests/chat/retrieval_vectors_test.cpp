// Retrieval with supplied vectors: the similarity threshold, the vector
// list, the fallbacks to keyword scores, and the vector cache file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chat/retrieval.h"
#include "core/file_io.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Vectors chosen by the test: queries by text, passages by their heading.
class FakeEmbeddings : public EmbeddingSource {
 public:
  bool loaded() override { return loaded_; }
  std::optional<std::uint32_t> width() override { return width_; }
  // Passages are looked up by their first line, so a table needs the heading only. A text with no
  // entry yields nullopt, which callers see as a failed embedding; clearing a table therefore
  // makes every lookup in it fail.
  std::optional<std::vector<float>> embed(std::string_view text, bool is_query) override {
    std::string key(is_query ? text : text.substr(0, text.find('\n')));
    auto& table = is_query ? queries : passages;
    // Calls are counted before the lookup, so failed attempts count too. The cache tests read
    // these counters to tell whether vectors came from the file or from the model.
    if (is_query)
      ++query_calls;
    else
      ++passage_calls;
    if (!is_query && key == failing_passage) return std::nullopt;
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }

  bool loaded_ = true;
  // Agrees with the two-number vectors used in most tests. A cache file whose header gives another
  // dimension is not accepted.
  std::optional<std::uint32_t> width_ = 2;
  std::map<std::string, std::vector<float>> queries, passages;
  // Heading of the one passage whose embedding fails even though the table has a vector for it.
  std::string failing_passage;
  int query_calls = 0, passage_calls = 0;
};

struct Harness {
  explicit Harness(std::vector<std::string> texts) : index(make_knowledge_index(texts)) {}
  // The parts work on the harness's own store and fake: what a call stores or counts through them
  // is visible in the harness afterwards, so the harness has to outlive them.
  RetrievalParts parts() { return RetrievalParts{index, fake, store, target}; }

  KnowledgeIndex index;
  FakeEmbeddings fake;
  PoisonLock<PassageVectors> store;
  PoisonLock<std::optional<EmbedCacheTarget>> target;
};

std::vector<std::string> headings(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(t.substr(0, t.find('\n')));
  return out;
}

// P0 and P1 hit the keyword "зарплата" (P1 twice, so it leads the keyword
// list); P2 has no keyword hit.
std::unique_ptr<Harness> threshold_harness() {
  auto h = std::make_unique<Harness>(std::vector<std::string>{
      "## А\nзарплата", "## Б\nзарплата зарплата", "## В\nдругое", "## Г\nещё"});
  // With the query vector {1, 0} the dot product is just the first number of the passage vector,
  // so the similarities below can be read off directly: 0.83, 0.8299999, 0.9 and 0.1.
  h->fake.queries["зарплата"] = {1.0f, 0.0f};
  h->fake.passages = {{"## А", {0.83f, 0.5f}},
                      {"## Б", {0.8299999f, 0.5f}},
                      {"## В", {0.9f, 0.1f}},
                      {"## Г", {0.1f, 0.9f}}};
  return h;
}

TEST(VectorRetrieval, ThresholdIsInclusiveAndFiltersKeywordHits) {
  auto hp = threshold_harness();
  Harness& h = *hp;
  auto lists = query_ranked_lists(h.parts(), "зарплата");
  ASSERT_EQ(lists.size(), 2u);
  // By keywords alone the list would be {1, 0}. P1 falls out because 0.8299999 is just under the
  // threshold, while P0 sits exactly on it and stays.
  EXPECT_EQ(lists[0], (RankedList{0}));     // keyword hits with similarity >= 0.83
  EXPECT_EQ(lists[1], (RankedList{2, 0}));  // most similar first
  // P0 is in both lists (1/61 + 1/62) and leads P2 (1/61); P1 never comes.
  EXPECT_EQ(headings(retrieve_passages(h.parts(), {"зарплата"})),
            (std::vector<std::string>{"## А", "## В"}));
}

TEST(VectorRetrieval, FirstInBothListsScoresTwice) {
  Harness h({"## А\nзарплата", "## Б\nдругое"});
  h.fake.queries["зарплата"] = {1.0f, 0.0f};
  h.fake.passages = {{"## А", {1.0f, 0.0f}}, {"## Б", {0.9f, 0.0f}}};
  auto lists = query_ranked_lists(h.parts(), "зарплата");
  ASSERT_EQ(lists.size(), 2u);
  auto fused = fuse_ranked_lists(lists);
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].index, 0u);
  // Compared exactly, not within a tolerance: the fused score must be this very float sum.
  EXPECT_EQ(fused[0].score, 1.0f / 61.0f + 1.0f / 61.0f);
  EXPECT_EQ(fused[1].score, 1.0f / 62.0f);
}

TEST(VectorRetrieval, VectorListKeepsTheTenMostSimilar) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("## П" + std::to_string(i) + "\nтекст");
  Harness h(texts);
  h.fake.queries["вопрос"] = {1.0f, 0.0f};
  // Similarities run from 0.84 to 0.95, all above the threshold, so only the limit of ten can
  // remove P0 and P1.
  for (int i = 0; i < 12; ++i)
    h.fake.passages["## П" + std::to_string(i)] = {0.84f + 0.01f * static_cast<float>(i), 0.0f};
  auto lists = query_ranked_lists(h.parts(), "вопрос");
  // No passage contains the term "вопрос", and an empty keyword list is left out rather than
  // returned as an empty entry.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], (RankedList{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  // Of the ten listed passages, retrieval returns the best three.
  EXPECT_EQ(headings(retrieve_passages(h.parts(), {"вопрос"})),
            (std::vector<std::string>{"## П11", "## П10", "## П9"}));
}

TEST(VectorRetrieval, SimilaritiesAreInOrderSums) {
  Harness h({});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> e(37);
  for (float& x : e) x = dist(rng);
  PassageVectors vectors(21);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Row 9 is shorter than the query vector and row 10 longer; the sum covers only the positions
    // both have.
    vectors[i].resize(i == 9 ? 20 : i == 10 ? 50 : 37);  // shorter and longer rows too
    for (float& x : vectors[i]) x = dist(rng);
  }
  **h.store.lock() = vectors;
  auto s = passage_similarities(h.parts(), e);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Negative zero is the neutral start for a float sum: adding x gives x, even when x is itself
    // negative zero.
    float expected = -0.0f;
    for (std::size_t k = 0; k < std::min(e.size(), vectors[i].size()); ++k)
      expected += e[k] * vectors[i][k];
    // Equality is exact because float addition depends on its order. Summing in groups could
    // change the last bits, and with them the outcome for a passage right at the threshold.
    EXPECT_EQ((*s)[i], expected) << i;
  }
  // A poisoned store must give no result at all, which callers treat like missing vectors.
  h.store.poison_for_test();
  EXPECT_FALSE(passage_similarities(h.parts(), e));
}

TEST(VectorRetrieval, KeywordListAloneWithoutVectors) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
  };
  const Case cases[] = {
      {"no embedding model", [](Harness& h) { h.fake.loaded_ = false; }},
      {"query embedding fails", [](Harness& h) { h.fake.queries.clear(); }},
      {"a passage embedding fails", [](Harness& h) { h.fake.failing_passage = "## Г"; }},
      {"poisoned store", [](Harness& h) { h.store.poison_for_test(); }},
  };
  for (const Case& c : cases) {
    auto hp = threshold_harness();
    Harness& h = *hp;
    c.setup(h);
    auto lists = query_ranked_lists(h.parts(), "зарплата");
    ASSERT_EQ(lists.size(), 1u) << c.name;
    // Without similarities no threshold applies, so P1 stays and leads with its two occurrences
    // against one in P0.
    EXPECT_EQ(lists[0], (RankedList{1, 0})) << c.name;
    if (!h.fake.loaded_) {
      // With no model loaded, embedding is not even attempted.
      EXPECT_EQ(h.fake.query_calls + h.fake.passage_calls, 0);
    }
  }
}

TEST(VectorRetrieval, BlankQueriesAndQueriesWithoutTerms) {
  auto hp = threshold_harness();
  Harness& h = *hp;
  EXPECT_TRUE(retrieve_passages(h.parts(), {}).empty());
  EXPECT_TRUE(retrieve_passages(h.parts(), {" ", "\n"}).empty());
  // Blank queries are dropped before any embedding call is spent on them.
  EXPECT_EQ(h.fake.query_calls, 0);
  // No term, but the vector list still speaks.
  h.fake.queries["да и нет"] = {1.0f, 0.0f};
  auto lists = query_ranked_lists(h.parts(), "да и нет");
  ASSERT_EQ(lists.size(), 1u);
  // Both words are under four letters, so there is no keyword list. P2 (0.9) precedes P0 (0.83);
  // the other two are below the threshold.
  EXPECT_EQ(lists[0], (RankedList{2, 0}));
}

class VectorCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("velmora-cache-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    // The "models" folder is not created here, so writing the cache has to create it. A test that
    // puts a file there first must make the folder itself.
    path_ = dir_ / "models" / "embed-vectors.cache";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Harness> harness() {
    auto h = threshold_harness();
    **h->target.lock() = EmbedCacheTarget{path_, 123456789};
    return h;
  }
  // Lists the fake's vectors in index order, the order in which the store and the file hold them.
  PassageVectors expected_vectors(Harness& h) {
    PassageVectors v;
    for (const auto& p : h.index.passages)
      v.push_back(h.fake.passages.at(p.text.substr(0, p.text.find('\n'))));
    return v;
  }
  // A missing file and an empty one both give an empty string; tests that need the difference ask
  // the file system.
  std::string file() { return read_file(path_).ok() ? *read_file(path_) : std::string(); }
  void put(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the next call reads the file.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path dir_, path_;
};

TEST_F(VectorCache, WritesTheFileByteForByte) {
  auto h_p = harness();
  Harness& h = *h_p;
  build_vector_cache(h.parts());
  EXPECT_EQ(h.fake.passage_calls, 4);
  const std::string bytes = file();
  // A 32-byte header, then 4 passages of 2 floats at 4 bytes each: 64 bytes in all.
  ASSERT_EQ(bytes.size(), 32u + 4 * 2 * 4);
  EXPECT_EQ(bytes.substr(0, 4), "VNEC");
  // Reads four bytes, lowest first, whatever the byte order of the machine. The cast to uint8_t
  // comes first because a plain char of 0x80 or more may be negative and would spill ones into the
  // higher bits.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), 1u);
  EXPECT_EQ(u32(8), 2u);
  EXPECT_EQ(u32(12), 4u);
  const std::uint64_t digest = passage_digest(h.index);
  EXPECT_EQ(u32(16) | std::uint64_t(u32(20)) << 32, digest);
  EXPECT_EQ(u32(24) | std::uint64_t(u32(28)) << 32, 123456789u);
  float first;
  std::uint32_t bits = u32(32);
  std::memcpy(&first, &bits, 4);
  EXPECT_EQ(first, 0.83f);
  EXPECT_EQ(bytes, encode_vector_cache(expected_vectors(h), digest, 123456789));
  // No temporary file may stay beside the finished cache.
  EXPECT_FALSE(fs::exists(with_extension(path_, "cache.tmp")));
  EXPECT_EQ(**h.store.lock(), expected_vectors(h));
}

TEST_F(VectorCache, DigestIsFnv1aOverPassagesWithSeparator) {
  KnowledgeIndex none = make_knowledge_index({});
  // With no passages the digest is the FNV-1a starting value, unchanged.
  EXPECT_EQ(passage_digest(none), 0xcbf29ce484222325ull);
  KnowledgeIndex one = make_knowledge_index({"a"});
  std::uint64_t h = 0xcbf29ce484222325ull;
  h = (h ^ 'a') * 0x100000001b3ull;
  // The byte 0xFF closes each passage. It never occurs in valid UTF-8, so {"a", "b"} and {"ab"}
  // feed different bytes to the hash.
  h = (h ^ 0xFF) * 0x100000001b3ull;
  EXPECT_EQ(passage_digest(one), h);
  // Another passage set gives another digest: another text, the passages in
  // another order, the same bytes cut at another place, a passage fewer.
  const std::uint64_t base = passage_digest(make_knowledge_index({"a", "b"}));
  const std::vector<std::vector<std::string>> others = {{"a", "c"}, {"b", "a"}, {"ab"}, {"a"}};
  for (const auto& other : others)
    EXPECT_NE(passage_digest(make_knowledge_index(other)), base) << ::testing::PrintToString(other);
}

TEST_F(VectorCache, MatchingFileIsReadInsteadOfEmbedding) {
  auto h_p = harness();
  Harness& h = *h_p;
  // These differ from the fake's vectors, so finding them in the store proves that they came from
  // the file.
  PassageVectors stored = {{0.5f, 0.5f}, {0.25f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
  fs::create_directories(path_.parent_path());
  put(encode_vector_cache(stored, passage_digest(h.index), 123456789));
  build_vector_cache(h.parts());
  EXPECT_EQ(h.fake.passage_calls, 0);
  EXPECT_EQ(**h.store.lock(), stored);
}

TEST_F(VectorCache, AnyMismatchRebuildsAndRewrites) {
  std::string good;
  {
    auto h_p = harness();
    Harness& h = *h_p;
    // This first build also creates the folder that put() relies on in the loop below.
    build_vector_cache(h.parts());
    good = file();
  }
  ASSERT_EQ(good.size(), 64u);
  // Takes the text by value, so the good bytes stay intact for the next case.
  auto bump = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] + 1);
    return s;
  };
  PassageVectors other = {{0.5f, 0.5f}, {0.25f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"magic", bump(good, 0)},
      {"version", bump(good, 4)},
      {"dimension", bump(good, 8)},
      {"count", bump(good, 12)},
      {"digest", bump(good, 16 + 7)},
      {"model size", bump(good, 24)},
      {"one byte shorter", good.substr(0, good.size() - 1)},
      {"one byte longer", good + '\0'},
      {"header only", good.substr(0, 32)},
      {"shorter than a header", good.substr(0, 31)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    auto h_p = harness();
    Harness& h = *h_p;
    // Vectors unlike the model's, so a file that were used would show.
    std::string bytes = c.bytes;
    if (bytes.size() == good.size()) {
      // Only the 32 bytes of vectors after the header are taken from this encoding, so its zero
      // digest and model size do not matter.
      std::string with_other = encode_vector_cache(other, 0, 0);
      bytes.replace(32, 32, with_other.substr(32));
    }
    put(bytes);
    build_vector_cache(h.parts());
    EXPECT_EQ(h.fake.passage_calls, 4) << c.name;
    // The rejected file is also replaced, so the next start can read it again.
    EXPECT_EQ(file(), good) << c.name;
    EXPECT_EQ(**h.store.lock(), expected_vectors(h)) << c.name;
  }
}

TEST_F(VectorCache, OtherModelWidthRebuilds) {
  auto h_p = harness();
  Harness& h = *h_p;
  build_vector_cache(h.parts());
  auto again_p = harness();
  Harness& again = *again_p;
  // The file holds dimension 2, which no longer agrees with the model. The fake still returns
  // two-number vectors, so the rewritten file keeps its size.
  again.fake.width_ = 3;
  build_vector_cache(again.parts());
  EXPECT_EQ(again.fake.passage_calls, 4);
  // No width at all (model gone): the file is not read; embedding fails too.
  auto gone_p = harness();
  Harness& gone = *gone_p;
  gone.fake.width_ = std::nullopt;
  gone.fake.passages.clear();
  build_vector_cache(gone.parts());
  EXPECT_TRUE(gone.store.lock().value()->empty());
  // A failed rebuild leaves the existing file in place.
  EXPECT_EQ(file().size(), 64u);
}

TEST_F(VectorCache, SecondRetrievalDoesNotTouchTheFile) {
  auto h_p = harness();
  Harness& h = *h_p;
  EXPECT_FALSE(retrieve_passages(h.parts(), {"зарплата"}).empty());
  EXPECT_EQ(file().size(), 64u);
  // Overwriting the file makes a later read or write show: a read would reject the junk and embed
  // again, a write would replace it.
  put("junk");
  EXPECT_FALSE(retrieve_passages(h.parts(), {"зарплата", "зарплата"}).empty());
  EXPECT_EQ(file(), "junk");
  EXPECT_EQ(h.fake.passage_calls, 4);
  // One query in the first call and two in the second: query vectors are not remembered, even for
  // the same text.
  EXPECT_EQ(h.fake.query_calls, 3);
}

TEST_F(VectorCache, NoTargetKeepsVectorsInMemoryOnly) {
  auto hp = threshold_harness();
  Harness& h = *hp;
  EXPECT_EQ(headings(retrieve_passages(h.parts(), {"зарплата"})),
            (std::vector<std::string>{"## А", "## В"}));
  // Without a target nothing is written, so not even the folder appears.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(VectorCache, FailedPassageEmbeddingWritesNothingAndRetries) {
  auto h_p = harness();
  Harness& h = *h_p;
  h.fake.failing_passage = "## В";
  build_vector_cache(h.parts());
  // The first two passages embed before the third fails, yet no partial set is stored: a store is
  // either complete or empty.
  EXPECT_TRUE(h.store.lock().value()->empty());
  EXPECT_FALSE(fs::exists(path_));
  h.fake.failing_passage.clear();
  // An empty store makes the next retrieval try again, and this time the file is written as well.
  retrieve_passages(h.parts(), {"зарплата"});
  EXPECT_EQ(h.store.lock().value()->size(), 4u);
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(VectorCache, UnwritableTargetStillUsesTheVectors) {
  fs::create_directories(dir_);
  // A plain file named "models" stands where the folder is needed, so the cache cannot be written.
  // Retrieval must still succeed from memory.
  std::ofstream(dir_ / "models") << "a file where the folder should be";
  auto h_p = harness();
  Harness& h = *h_p;
  EXPECT_EQ(headings(retrieve_passages(h.parts(), {"зарплата"})),
            (std::vector<std::string>{"## А", "## В"}));
  EXPECT_EQ(h.store.lock().value()->size(), 4u);
}

}  // namespace
}  // namespace velmora
