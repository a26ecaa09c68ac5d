// The `generate` command: argument decoding, the job on the blocking pool and
// the mapping of its outcome to the page's answer.
#include "app/generate_command.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/command_table.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

using testing::invoke;
using testing::TestApp;

// Arguments are decoded in the order messages, maxTokens, seed, assistantId, and the first error
// is the answer. So `{"maxTokens":-1}` complains about the missing messages, and the row with a
// bad seed and a bad assistantId names only the seed. A message may be an object or a [role,
// content] pair, hence two families of errors: missing or duplicate fields for objects, a wrong
// length for pairs.
TEST(GenerateCommand, ArgumentErrorsInTheDispatchersTexts) {
  auto app = TestApp::create();
  // Prefix of the errors that concern messages; rows about other keys spell theirs out in full.
  const std::string p = "invalid args `messages` for command `generate`: ";
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {"{}", p + "command generate missing required key messages"},
      {R"({"maxTokens":-1})", p + "command generate missing required key messages"},
      {R"({"messages":[]})",
       "invalid args `maxTokens` for command `generate`: command generate missing required key "
       "maxTokens"},
      {R"({"messages":"x","maxTokens":1})", p + "invalid type: string \"x\", expected a sequence"},
      {R"({"messages":null,"maxTokens":1})", p + "invalid type: null, expected a sequence"},
      {R"({"messages":{"role":"user","content":"x"},"maxTokens":1})",
       p + "invalid type: map, expected a sequence"},
      {R"({"messages":["x"],"maxTokens":1})",
       p + "invalid type: string \"x\", expected struct ChatMessage"},
      {R"({"messages":[null],"maxTokens":1})",
       p + "invalid type: null, expected struct ChatMessage"},
      {R"({"messages":[["user"]],"maxTokens":1})",
       p + "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"({"messages":[[]],"maxTokens":1})",
       p + "invalid length 0, expected struct ChatMessage with 2 elements"},
      {R"({"messages":[["user","a","b"]],"maxTokens":1})",
       p + "invalid length 3, expected fewer elements in array"},
      {R"({"messages":[[5,"a"]],"maxTokens":1})",
       p + "invalid type: integer `5`, expected a string"},
      {R"({"messages":[{"role":"user"}],"maxTokens":1})", p + "missing field `content`"},
      {R"({"messages":[{"content":"x"}],"maxTokens":1})", p + "missing field `role`"},
      {R"({"messages":[{"role":"user","role":"user","content":"x"}],"maxTokens":1})",
       p + "duplicate field `role`"},
      {R"({"messages":[{"role":"user","content":"x","content":"y"}],"maxTokens":1})",
       p + "duplicate field `content`"},
      {R"({"messages":[{"role":5,"content":"x"}],"maxTokens":1})",
       p + "invalid type: integer `5`, expected a string"},
      {R"({"messages":[{"role":"user","content":null}],"maxTokens":1})",
       p + "invalid type: null, expected a string"},
      {R"({"messages":[["user","ok"],{"role":"user"}],"maxTokens":1})",
       p + "missing field `content`"},
      {R"({"messages":[],"maxTokens":-1})",
       "invalid args `maxTokens` for command `generate`: invalid value: integer `-1`, expected "
       "u32"},
      {R"({"messages":[],"maxTokens":1.5})",
       "invalid args `maxTokens` for command `generate`: invalid type: floating point `1.5`, "
       "expected u32"},
      {R"({"messages":[],"maxTokens":4294967296})",
       "invalid args `maxTokens` for command `generate`: invalid value: integer `4294967296`, "
       "expected u32"},
      {R"({"messages":[],"maxTokens":"5"})",
       "invalid args `maxTokens` for command `generate`: invalid type: string \"5\", expected u32"},
      {R"({"messages":[],"maxTokens":null})",
       "invalid args `maxTokens` for command `generate`: invalid type: null, expected u32"},
      {R"({"messages":[],"maxTokens":1,"seed":-1})",
       "invalid args `seed` for command `generate`: invalid value: integer `-1`, expected u32"},
      {R"({"messages":[],"maxTokens":1,"seed":"7"})",
       "invalid args `seed` for command `generate`: invalid type: string \"7\", expected u32"},
      {R"({"messages":[],"maxTokens":1,"assistantId":5})",
       "invalid args `assistantId` for command `generate`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"messages":[],"maxTokens":1,"seed":true,"assistantId":5})",
       "invalid args `seed` for command `generate`: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto out = invoke(*app, "generate", c.args);
    // The refusal must already have been answered when invoke returns; error() is read only once
    // the reply is known to be a failure.
    ASSERT_TRUE(out.known && out.reply) << c.args;
    ASSERT_FALSE(out.reply->ok()) << c.args;
    EXPECT_EQ(out.reply->error(), c.error) << c.args;
  }
  // Refused calls start no job, so nothing was streamed.
  app->wait_idle();
  // Checked only after wait_idle(), because a job started by mistake could still be running on
  // another thread when the loop ends.
  EXPECT_TRUE(app->events_named("generation-token").empty());
}

// The invocation is built by hand because it has to carry raw_bytes_payload instead of JSON
// arguments.
TEST(GenerateCommand, RawBytesPayloadIsRefused) {
  auto app = TestApp::create();
  std::optional<Result<std::string>> reply;
  Invocation inv;
  inv.command = "generate";
  inv.raw_bytes_payload = true;
  // Writes to a local by reference, which works because the refusal arrives before handle_invoke
  // returns: the lines below read it without waiting.
  inv.reply = [&](Result<std::string> r) { reply.emplace(std::move(r)); };
  ASSERT_TRUE(handle_invoke(*app, std::move(inv)));
  ASSERT_TRUE(reply && !reply->ok());
  EXPECT_EQ(reply->error(),
            "invalid args `messages` for command `generate`: command generate expected a value "
            "for key messages but the IPC call used a bytes payload");
}

// Runs start_generate with `job` and waits for the answer.
struct Started {
  // Stays empty if the job was not reached, for example when the arguments were refused.
  std::optional<GenerationRequest> request;
  // Stays empty if no answer came within the wait, so it is tested before it is read.
  std::optional<Result<std::string>> reply;
};

// Results come back through two callbacks: the wrapped job notes the decoded request and then runs
// `job`, and the reply callback stores the outcome and wakes the wait. The request is therefore
// already stored when a job's answer arrives.
Started start(TestApp& app, const char* args, GenerationJob job) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    Started s;
  };
  // Owned jointly by this frame and both callbacks. After a timeout start() returns while the job
  // may still be running, and a late write then lands in memory that is still alive.
  auto shared = std::make_shared<Shared>();
  Invocation inv;
  inv.command = "generate";
  // Precondition: `args` is valid JSON, as the parse result is dereferenced directly.
  inv.args = *json::parse(args);
  inv.reply = [shared](Result<std::string> r) {
    std::lock_guard<std::mutex> l(shared->m);
    shared->s.reply.emplace(std::move(r));
    shared->cv.notify_all();
  };
  start_generate(app, inv, [shared, job](AppHandle& h, GenerationRequest r) {
    {
      // The lock covers the copy alone. The wait below needs the same mutex to return, so holding
      // it during a slow job would defeat the timeout.
      std::lock_guard<std::mutex> l(shared->m);
      shared->s.request = r;
    }
    return job(h, std::move(r));
  });
  std::unique_lock<std::mutex> l(shared->m);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  // A job that does not answer within 30 seconds leaves `reply` empty.
  shared->cv.wait_for(l, std::chrono::seconds(30), [&] { return shared->s.reply.has_value(); });
  // Copied while the lock is still held, since a late callback may write to it.
  return shared->s;
}

// Makes a job that ignores its request and returns `r`, which is captured by value so that the job
// can run after this function has returned.
GenerationJob answer(Result<std::string> r) {
  return [r](AppHandle&, GenerationRequest) { return r; };
}

TEST(GenerateCommand, DecodesMessagesFromObjectsOrPairsAndOptionalValues) {
  auto app = TestApp::create();
  // Both message forms in one list; the extra keys `id` and `ts` are skipped.
  auto a = start(*app,
                 R"({"messages":[["user","Hi"],{"id":3,"role":"assistant","content":"Да","ts":1}],
                     "maxTokens":512})",
                 answer(std::string("ok")));
  ASSERT_TRUE(a.request);
  EXPECT_EQ(a.request->messages, (std::vector<ChatMessage>{{"user", "Hi"}, {"assistant", "Да"}}));
  EXPECT_EQ(a.request->max_tokens, 512u);
  EXPECT_EQ(a.request->seed, std::nullopt);
  EXPECT_EQ(a.request->assistant_id, std::nullopt);

  // null counts as absent for seed and assistantId, whereas messages and maxTokens refuse it. A
  // maxTokens of 0 is accepted at this stage.
  auto b = start(*app,
                 R"({"messages":[{"role":"user","content":"Hi"}],"maxTokens":0,"seed":null,
                     "assistantId":null})",
                 answer(std::string("ok")));
  ASSERT_TRUE(b.request);
  EXPECT_EQ(b.request->messages, (std::vector<ChatMessage>{{"user", "Hi"}}));
  EXPECT_EQ(b.request->seed, std::nullopt);
  EXPECT_EQ(b.request->assistant_id, std::nullopt);

  // 4294967295 is 2^32 - 1, the largest u32 and one below the value refused in the error table.
  // Seed 0 must arrive as a set value, not as no seed.
  auto c = start(*app, R"({"messages":[],"maxTokens":4294967295,"seed":0,"assistantId":"career"})",
                 answer(std::string("ok")));
  ASSERT_TRUE(c.request);
  EXPECT_TRUE(c.request->messages.empty());
  EXPECT_EQ(c.request->max_tokens, 4294967295u);
  EXPECT_EQ(c.request->seed, std::optional<std::uint32_t>(0));
  EXPECT_EQ(c.request->assistant_id, std::optional<std::string>("career"));
}

TEST(GenerateCommand, AnswersWithTheJobsOutcome) {
  auto app = TestApp::create();
  const char* args = R"({"messages":[],"maxTokens":1})";

  auto text = start(*app, args, answer(std::string("Ответ \"в кавычках\"\n")));
  ASSERT_TRUE(text.reply && text.reply->ok());
  // A successful text is answered as a JSON string: wrapped in quotes, inner quotes and the
  // newline escaped, Cyrillic letters left as they are. An error text, as in the next case, is
  // passed on unencoded.
  EXPECT_EQ(**text.reply, "\"Ответ \\\"в кавычках\\\"\\n\"");

  auto failed = start(*app, args, answer(make_error("модель была выгружена во время генерации")));
  ASSERT_TRUE(failed.reply && !failed.reply->ok());
  EXPECT_EQ(failed.reply->error(), "модель была выгружена во время генерации");

  // An exception in the job must not leave the caller without an answer: it becomes an error reply
  // made of a fixed prefix and the exception's text.
  auto thrown = start(*app, args, [](AppHandle&, GenerationRequest) -> Result<std::string> {
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(thrown.reply && !thrown.reply->ok());
  EXPECT_EQ(thrown.reply->error(), "join error: task panicked: boom");
}

}  // namespace
}  // namespace velmora
