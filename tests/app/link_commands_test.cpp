/*
 * Sends a table of URLs through both link commands and checks whether each command accepts the
 * URL, that a refusal carries kUrlRefused, and which links reached the app's opener. A second test
 * makes that opener fail and checks that its error text gets back to the caller. Both tests call
 * the commands by name through invoke on a TestApp.
 */
#include "app/link_commands.h"

#include <gtest/gtest.h>

#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

using testing::invoke;
using testing::TestApp;

TEST(Links, AllowListsDecideWhatIsHandedOn) {
  struct Case {
    const char* url;
    bool maker;     // open_url
    bool external;  // open_external_url
  } cases[] = {
      {"https://varnelo.ru/", true, true},
      {"https://varnelo.ru/about?x=1", true, true},
      {"https://www.varnelo.ru/", true, true},
      {"https://varnelo.ru", false, true},
      {"https://VARNELO.RU/", false, true},
      {"http://varnelo.ru/", false, true},
      {"https://varnelo.ru.evil.example/", false, true},
      {"https://evil.example/?https://varnelo.ru/", false, true},
      {"mailto:", true, true},
      {"mailto:hr@example.com", true, true},
      {"MAILTO:hr@example.com", false, true},
      {"HTTPS://EXAMPLE.COM/PATH", false, true},
      {"", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://example.com/", false, false},
      {"javascript:alert(1)", false, false},
      {" https://example.com/", false, false},
  };
  for (const auto& c : cases) {
    // A fresh app for the row, so opened_links() holds nothing from earlier rows.
    auto app = TestApp::create();
    std::string args = R"({"url":)" + json::quote(c.url) + "}";
    auto maker = invoke(*app, "open_url", args);
    auto external = invoke(*app, "open_external_url", args);
    ASSERT_TRUE(maker.reply && external.reply);
    EXPECT_EQ(maker.reply->ok(), c.maker) << c.url;
    EXPECT_EQ(external.reply->ok(), c.external) << c.url;
    if (!c.maker) {
      EXPECT_EQ(maker.reply->error(), kUrlRefused) << c.url;
    }
    if (!c.external) {
      EXPECT_EQ(external.reply->error(), kUrlRefused) << c.url;
    }
    // What passes is handed on as received, capital letters included.
    std::vector<std::string> expected;
    // Same order as the calls above: a URL that both accept is listed twice, one that both refuse
    // leaves the list empty.
    if (c.maker) expected.push_back(c.url);
    if (c.external) expected.push_back(c.url);
    EXPECT_EQ(app->opened_links(), expected) << c.url;
  }
}

TEST(Links, OpenerFailureIsReported) {
  auto app = TestApp::create();
  app->set_open_link_error("No such file or directory (os error 2)");
  auto out = invoke(*app, "open_external_url", R"({"url":"https://example.com/"})");
  ASSERT_TRUE(out.reply);
  ASSERT_FALSE(out.reply->ok());
  // The prefix is `open_url: ` although open_external_url was called.
  EXPECT_EQ(out.reply->error(), "open_url: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora
