/*
 * Checks how the shell configuration comes into being and what it holds. One test looks from
 * inside the builder callback at the thread running it, one makes the callback throw and expects
 * the whole process to exit, and the last runs the real generated builder and pins its values.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "app/app_config.h"
#include "app/run.h"

namespace velmora {
namespace {

TEST(ConfigThread, BuildsOnALargeNamedStack) {
  // Filled in by the callback on the thread that runs it, and read here only after the call has
  // returned its result.
  std::size_t stack = 0;
  char name[32] = {};
  ShellConfig config = build_config_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    ShellConfig c;
    c.product_name = "built";
    return c;
  });
  EXPECT_EQ(config.product_name, "built");
  EXPECT_GE(stack, kConfigStackSize);
  EXPECT_STREQ(name, "gen-config");
}

TEST(ConfigThreadDeathTest, AFailureEndsTheProcessWithCode101) {
  // This style runs the death test in a freshly executed process instead of a bare fork, which
  // matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The line break inside the exception text must come out as a space, keeping the report on one
  // line.
  EXPECT_EXIT(build_config_on_large_stack(
                  []() -> ShellConfig { throw std::runtime_error("broken\ntable"); }),
              ::testing::ExitedWithCode(101),
              "^velmora: the generated configuration failed during creation: broken table\n$");
}

TEST(GeneratedContext, IdentityWindowIconAssetsAndGrant) {
  ShellConfig c = build_config_on_large_stack(generated_context);
  EXPECT_EQ(c.product_name, "Велмора");
  EXPECT_EQ(c.version, "0.0.5");
  EXPECT_EQ(c.description, "Велмора");
  EXPECT_EQ(c.identifier, "ru.varnelo.local");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.title, "Велмора");
  EXPECT_EQ(c.window.width, 1000);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_FALSE(c.window.min_size.has_value());
  EXPECT_FALSE(c.window.max_size.has_value());
  EXPECT_EQ(c.icon.width, 32);
  EXPECT_EQ(c.icon.height, 32);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(c.icon.rgba.size(), 4096u);
  ASSERT_TRUE(c.assets);
  auto page = c.assets("/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_EQ(c.grant.allowed_commands().size(), 92u);
  EXPECT_TRUE(c.grant.allows("plugin:window|title", "main"));
  EXPECT_FALSE(c.grant.allows("plugin:log|log", "main"));
}

}  // namespace
}  // namespace velmora
