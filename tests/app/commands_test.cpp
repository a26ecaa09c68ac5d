/*
 * Drives the command table as the page would: a command name and JSON arguments go in, and a reply
 * comes back as JSON text or an error text. The tests cover name matching, the wording of argument
 * errors, the model status and the cancel flag. The `invoke` helper reports whether the name was
 * known separately from the reply, and TestApp records emitted events, so a status can be compared
 * in both places it appears.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "core/app_state.h"
#include "models/model_status.h"
#include "tests/support/invoke.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

using testing::invoke;
using testing::TestApp;

// A change of case, a trailing space and an empty name each leave the command unknown, so names
// are neither trimmed nor folded.
TEST(Dispatch, MatchesNamesExactly) {
  auto app = TestApp::create();
  EXPECT_TRUE(invoke(*app, "get_model_status").known);
  EXPECT_FALSE(invoke(*app, "Get_Model_Status").known);
  EXPECT_FALSE(invoke(*app, "get_model_status ").known);
  EXPECT_FALSE(invoke(*app, "").known);
}

// The texts are compared in full, so rewording an error breaks this test. A missing key and a
// value of the wrong type give different causes after the same prefix. In the last case the error
// names the expected `url`, not the `link` that was sent.
TEST(Dispatch, ArgumentErrorsNameKeyCommandAndCause) {
  auto app = TestApp::create();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"save_profile", "{}",
       "invalid args `data` for command `save_profile`: command save_profile missing required "
       "key data"},
      {"save_profile", R"({"data":{"fullName":"x"}})",
       "invalid args `data` for command `save_profile`: invalid type: map, expected a string"},
      {"save_settings", R"({"data":null})",
       "invalid args `data` for command `save_settings`: invalid type: null, expected a string"},
      {"open_url", R"({"url":5})",
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"open_external_url", R"({"link":"https://x/"})",
       "invalid args `url` for command `open_external_url`: command open_external_url missing "
       "required key url"},
  };
  for (const auto& c : cases) {
    auto out = invoke(*app, c.command, c.args);
    // Both parts are asserted before the reply is dereferenced, as an unknown command may leave it
    // empty.
    ASSERT_TRUE(out.known && out.reply) << c.command;
    ASSERT_FALSE(out.reply->ok()) << c.command;
    EXPECT_EQ(out.reply->error(), c.error);
  }
  // Nothing was written by the refused saves.
  EXPECT_FALSE(std::filesystem::exists(app->data_dir() / "profile.json"));
  EXPECT_FALSE(std::filesystem::exists(app->data_dir() / "settings.json"));
}

// Fills in the Invocation by hand to set raw_bytes_payload. handle_invoke still returns true,
// because the command is known and the refusal travels through the reply. The callback writes to a
// local by reference, and the test expects the answer before handle_invoke returns.
TEST(Dispatch, RawBytesPayloadIsRefusedForKeyedArguments) {
  auto app = TestApp::create();
  std::optional<Result<std::string>> reply;
  Invocation inv;
  inv.command = "save_conversations";
  inv.raw_bytes_payload = true;
  inv.reply = [&](Result<std::string> r) { reply.emplace(std::move(r)); };
  ASSERT_TRUE(handle_invoke(*app, std::move(inv)));
  ASSERT_TRUE(reply && !reply->ok());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // cause open.
  EXPECT_EQ(reply->error().rfind("invalid args `data` for command `save_conversations`: ", 0), 0u);
}

TEST(ModelStatusCommand, AnswersLoadingRightAfterStartUp) {
  auto app = TestApp::create();
  auto out = invoke(*app, "get_model_status");
  ASSERT_TRUE(out.reply && out.reply->ok());
  // The first star opens the optional reply, the second the Result inside it.
  EXPECT_EQ(**out.reply, R"({"state":"loading"})");
}

// The cases fix how percent behaves at its edges: a total of 0 gives 0 instead of a division by
// zero, 5000 of 1000 is held at 100, and 1 of 3 gives 33. The failure text checks that quotes and
// line breaks are escaped.
TEST(ModelStatusCommand, ReturnsTheLastEmittedStatusInItsJsonForm) {
  auto app = TestApp::create();
  struct Case {
    ModelStatus status;
    const char* json;
  } cases[] = {
      {ModelStatus::downloading(0, 0),
       R"({"state":"downloading","downloaded":0,"total":0,"percent":0})"},
      {ModelStatus::downloading(1000, 1000),
       R"({"state":"downloading","downloaded":1000,"total":1000,"percent":100})"},
      {ModelStatus::downloading(5000, 1000),
       R"({"state":"downloading","downloaded":5000,"total":1000,"percent":100})"},
      {ModelStatus::downloading(1, 3),
       R"({"state":"downloading","downloaded":1,"total":3,"percent":33})"},
      {ModelStatus::ready(), R"({"state":"ready"})"},
      {ModelStatus::failed("bad \"quote\"\nline"),
       R"({"state":"failed","error":"bad \"quote\"\nline"})"},
  };
  for (const auto& c : cases) {
    // The app is shared by the cases, so old events are dropped to let the count of one below mean
    // this emit alone.
    app->clear_events();
    emit_model_status(*app, c.status);
    auto out = invoke(*app, "get_model_status");
    ASSERT_TRUE(out.reply && out.reply->ok());
    EXPECT_EQ(**out.reply, c.json);
    auto events = app->events_named("model-status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, c.json);
  }
}

// Ready is emitted before the poisoning, so the "loading" answer cannot be the untouched start
// value. The event is sent even though the stored status can no longer be read.
TEST(ModelStatusCommand, PoisonedStatusReadsAsLoadingAndEmitStillSends) {
  auto app = TestApp::create();
  emit_model_status(*app, ModelStatus::ready());
  app->state().model_status.poison_for_test();
  app->clear_events();
  emit_model_status(*app, ModelStatus::failed("x"));
  EXPECT_EQ(app->events_named("model-status").size(), 1u);
  auto out = invoke(*app, "get_model_status");
  ASSERT_TRUE(out.reply && out.reply->ok());
  EXPECT_EQ(**out.reply, R"({"state":"loading"})");
}

TEST(CancelGeneration, SetsTheFlagAndRepliesNull) {
  auto app = TestApp::create();
  // Checked beforehand so that the true value at the end can be put down to the command.
  EXPECT_FALSE(app->state().cancel_requested.load());
  auto out = invoke(*app, "cancel_generation");
  ASSERT_TRUE(out.reply && out.reply->ok());
  EXPECT_EQ(**out.reply, "null");
  EXPECT_TRUE(app->state().cancel_requested.load());
}

}  // namespace
}  // namespace velmora
