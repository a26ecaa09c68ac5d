// Score sorting and reciprocal rank fusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "chat/retrieval.h"

namespace velmora {
namespace {

// Drops the scores and keeps the sequence of indexes, so a test can compare a ranking without
// depending on score values.
std::vector<std::size_t> order(const std::vector<ScoredPassage>& pairs) {
  std::vector<std::size_t> out;
  for (const auto& p : pairs) out.push_back(p.index);
  return out;
}

TEST(SortScores, HighestFirstStableAndNanEqual) {
  std::vector<ScoredPassage> pairs = {{0, 1.0f}, {1, 3.0f}, {2, 1.0f}, {3, 2.0f}, {4, 3.0f}};
  sort_scores(pairs);
  // Passages 1 and 4 tie at 3.0, and 0 and 2 tie at 1.0; each pair must keep its input order.
  EXPECT_EQ(order(pairs), (std::vector<std::size_t>{1, 4, 3, 0, 2}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ScoredPassage> with_nan = {{0, nan}, {1, 2.0f}, {2, nan}, {3, 1.0f}};
  sort_scores(with_nan);
  std::vector<std::size_t> seen = order(with_nan);
  // The place of a NaN score is left open here: sorting the indexes checks only that none is lost
  // or doubled.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(Fusion, FirstInTwoListsBeatsFirstInOne) {
  auto fused = fuse_ranked_lists({{7, 5}, {5}});
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].index, 5u);
  // Each list adds 1 / (60 + rank), with ranks from 1: passage 5 is second in one list and first
  // in the other.
  EXPECT_FLOAT_EQ(fused[0].score, 1.0f / 62.0f + 1.0f / 61.0f);
  EXPECT_EQ(fused[1].index, 7u);
  EXPECT_FLOAT_EQ(fused[1].score, 1.0f / 61.0f);

  auto two_first = fuse_ranked_lists({{3}, {3}, {9}});
  ASSERT_EQ(two_first.size(), 2u);
  EXPECT_EQ(two_first[0].index, 3u);
  EXPECT_EQ(two_first[0].score, 1.0f / 61.0f + 1.0f / 61.0f);
  EXPECT_EQ(two_first[1].index, 9u);
}

TEST(Fusion, RepeatedListsAddAndTiesKeepPassageOrder) {
  auto fused = fuse_ranked_lists({{4, 2}, {4, 2}, {4, 2}});
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].index, 4u);
  EXPECT_FLOAT_EQ(fused[0].score, 3.0f / 61.0f);
  EXPECT_FLOAT_EQ(fused[1].score, 3.0f / 62.0f);

  auto ties = fuse_ranked_lists({{8}, {1}});
  // Both score 1/61, so the lower index wins although 8 stands in the earlier list.
  EXPECT_EQ(order(ties), (std::vector<std::size_t>{1, 8}));
  EXPECT_TRUE(fuse_ranked_lists({}).empty());
}

}  // namespace
}  // namespace velmora
