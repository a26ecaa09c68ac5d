/*
 * Checks that a sealed text's stored bytes differ from the plain text and that unseal restores it.
 */
#include "core/sealed.h"

#include <gtest/gtest.h>

namespace velmora::test_texts {
extern const SealedText kSample;
}

namespace velmora {
namespace {

TEST(Sealed, StoredBytesDifferFromTextAndUnsealBack) {
  const std::string plain = "Пример текста.\nВторая строка.\n";
  const SealedText& t = test_texts::kSample;
  // Equal sizes mean the inequality below comes from content.
  ASSERT_EQ(t.size, plain.size());
  EXPECT_NE(std::string(reinterpret_cast<const char*>(t.data), t.size), plain);
  EXPECT_EQ(unseal(t), plain);
}

}  // namespace
}  // namespace velmora
