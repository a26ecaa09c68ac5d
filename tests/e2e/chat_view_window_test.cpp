// The chat view in the real window while a long Markdown answer streams in:
// at the end it shows exactly what it shows for the stored answer opened
// again; the page animates nothing while it streams, and once the answer has
// ended nothing is left running: no animation, and the message list's
// scrollbar is drawn by the page (the window's overlay scrollbar fades out two
// seconds after the list last scrolled, and that fade repainted the whole
// window for seconds after each answer).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/e2e/markdown_answer_model.h"
#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/webdriver.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kNewest[] =
    "[...document.querySelectorAll('[data-testid=message][data-role=assistant]')].pop()";

class ChatViewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const std::string error = testing::serve_markdown_answer_models(server_, app_.root() / "made");
    ASSERT_EQ(error, "");
    std::ofstream(app_.data() / "settings.json") << R"({"modelTier":"small"})";
    ASSERT_TRUE(app_.start_driver(server_.base_url())) << "WebKitWebDriver cannot be started";
  }

  testing::HttpServer server_;
  testing::AppUnderDriver app_;
};

TEST_F(ChatViewWindowTest, ALongStreamedAnswerEndsAsShownWhenOpenedAgainAndLeavesNothingRunning) {
  testing::WebDriver d(app_.port());
  ASSERT_TRUE(d.wait_ready());
  testing::WebDriverResponse created = d.start_session(VELMORA_APP_BINARY, {"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 90s));

  const std::string question = "Расскажи подробно";
  ASSERT_TRUE(d.type("#message-input", question)) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('send-button').disabled", 10s));
  // While it streams, the page animates nothing: an endless animation makes
  // the window draw a frame at every refresh of the screen. The page notes
  // the first change of the page that shows the answer streaming, so a busy
  // machine's slow polling cannot miss it.
  ASSERT_EQ(d.execute("window.__streaming = null;"
                      "new MutationObserver((_, o) => {"
                      "  const m = " +
                      std::string(kNewest) +
                      ";"
                      "  if (m?.dataset.state !== 'streaming' || "
                      "!m.querySelector('.message__typing')) return;"
                      "  window.__streaming = {animations: document.getAnimations().length};"
                      "  o.disconnect();"
                      "}).observe(document.body,"
                      "  {subtree: true, childList: true, attributes: true});"
                      "return true;"),
            json(true));
  ASSERT_TRUE(d.click("#send-button")) << d.last_error();
  const auto streaming = d.wait_for("window.__streaming", 150s);
  ASSERT_TRUE(streaming) << "the answer was not seen streaming";
  EXPECT_EQ((*streaming)["animations"], 0);
  ASSERT_TRUE(d.wait_for(std::string(kNewest) + "?.dataset.state === 'done'", 150s))
      << d.execute("return " + std::string(kNewest) + "?.dataset.state").dump();

  const std::string content = std::string(kNewest) + ".querySelector('.markdown')";
  const json streamed =
      d.execute("const c = " + content +
                "; return {html: c.innerHTML, headings: c.querySelectorAll('h2').length,"
                " links: [...c.querySelectorAll('a')].filter((a) => a.dataset.external"
                " === 'true' && a.getAttribute('href') === 'http://www.hh.ru').length,"
                " code: c.querySelectorAll('pre code.language-sh').length};");
  ASSERT_GT(streamed["headings"].get<int>(), 10) << streamed.dump().substr(0, 3000);
  EXPECT_GE(streamed["links"].get<int>(), streamed["headings"].get<int>() - 1);
  EXPECT_GE(streamed["code"].get<int>(), streamed["headings"].get<int>() - 1);

  // Nothing runs in the page any more: no animation, and the list that
  // followed the answer to its end has a scrollbar of the page's own, which
  // takes room beside the messages instead of fading out over them.
  EXPECT_EQ(d.execute("return document.getAnimations().length;"), json(0));
  const json list = d.execute(
      "const l = document.getElementById('messages'); return {overflow: l.scrollHeight - "
      "l.clientHeight, fromEnd: l.scrollHeight - l.scrollTop - l.clientHeight, bar: l.offsetWidth "
      "- "
      "l.clientWidth};");
  EXPECT_GT(list["overflow"].get<int>(), 0) << list.dump();
  EXPECT_LE(list["fromEnd"].get<int>(), 1) << list.dump();
  EXPECT_GE(list["bar"].get<int>(), 8)
      << "the list's scrollbar is the window's overlay one: " << list.dump();

  // The stored answer, opened again, is rendered in one go: the same page.
  const std::string id =
      d.execute("return document.querySelector('[data-testid=conversation-item]').dataset.id;");
  ASSERT_TRUE(d.click("#new-conversation")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.querySelector('[data-testid=message]')", 10s));
  ASSERT_TRUE(d.click("[data-testid=conversation-item][data-id='" + id + "']")) << d.last_error();
  ASSERT_TRUE(d.wait_for(content, 10s));
  EXPECT_EQ(d.execute("return " + content + ".innerHTML;"), streamed["html"]);
}

}  // namespace
}  // namespace velmora
