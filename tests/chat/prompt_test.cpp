// ChatML prompt assembly, the profile read for it, and the prompt texts.
#include "chat/prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chat/prompt_texts.h"
#include "chat/side_completion.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tests/support/test_app.h"

namespace velmora {
namespace {

// Expected prompts use the trimmed texts because the builder puts its own line breaks between the
// parts. Surrounding whitespace in a text therefore never shows in these expectations.
std::string trimmed(PromptText t) {
  return std::string(text::trim(unseal_prompt_text(t)));
}

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that cannot
// be opened reads as an empty string, which the caller has to rule out.
std::string read_source_text(const char* name) {
  std::ifstream in(std::filesystem::path(VELMORA_PROMPT_TEXTS_DIR) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PromptTexts, UnsealToTheWrittenFilesInRussian) {
  struct Case {
    PromptText text;
    const char* file;
  } cases[] = {
      {PromptText::DefaultMode, "mode_default.txt"},
      {PromptText::InterviewMode, "mode_interview.txt"},
      {PromptText::SearchMode, "mode_search.txt"},
      {PromptText::CareerMode, "mode_career.txt"},
      {PromptText::CommonRules, "common_rules.txt"},
      {PromptText::ContextHeader, "context_header.txt"},
      {PromptText::ProfileHeader, "profile_header.txt"},
      {PromptText::SideQuery, "side_query.txt"},
  };
  for (const auto& c : cases) {
    std::string written = read_source_text(c.file);
    // Stops with the file name when the folder or name is wrong, before an empty string is
    // compared with a real text.
    ASSERT_FALSE(written.empty()) << c.file;
    EXPECT_EQ(unseal_prompt_text(c.text), written) << c.file;
    EXPECT_TRUE(text::is_valid_utf8(written)) << c.file;
  }
  // Valid UTF-8 says nothing about the language, so one phrase of the rules is looked up as well.
  EXPECT_NE(unseal_prompt_text(PromptText::CommonRules).find("на русском языке"),
            std::string::npos);
}

TEST(AssistantPrompt, OneUserMessageWithoutContextOrProfile) {
  // With neither context nor profile, the common rules are followed by a single newline and the
  // end marker, with no blank line or header in place of the absent parts. The user text goes in
  // unchanged.
  std::string expected = "<|im_start|>system\n" + trimmed(PromptText::DefaultMode) + "\n" +
                         trimmed(PromptText::CommonRules) + "\n" +
                         "<|im_end|>\n"
                         "<|im_start|>user\nКак составить резюме?<|im_end|>\n"
                         "<|im_start|>assistant\n<think>\n\n</think>\n\n";
  EXPECT_EQ(build_assistant_prompt({{"user", "Как составить резюме?"}}, std::nullopt, std::nullopt,
                                   std::nullopt),
            expected);
  // Counted by hand: 12 for the start marker, 9 for the role, 1 newline, 7 for the opening tag, 2
  // newlines, 8 for the closing tag, 2 newlines, together 41 bytes.
  EXPECT_EQ(kAssistantOpener.size(), 41u);
}

// An id picks a mode only when it is byte-for-byte equal. Another case, a longer word, a prefix or
// a trailing space falls back to the default mode without an error, as do an empty id and no id.
TEST(AssistantPrompt, AssistantIdSelectsTheModeTextByExactBytes) {
  struct Case {
    std::optional<std::string> id;
    PromptText mode;
  } cases[] = {
      {"search", PromptText::SearchMode},    {"interview", PromptText::InterviewMode},
      {"career", PromptText::CareerMode},    {std::nullopt, PromptText::DefaultMode},
      {"", PromptText::DefaultMode},         {"Search", PromptText::DefaultMode},
      {"searches", PromptText::DefaultMode}, {"assistant.search", PromptText::DefaultMode},
      {"career ", PromptText::DefaultMode},  {"INTERVIEW", PromptText::DefaultMode},
  };
  for (const auto& c : cases) {
    std::string expected = "<|im_start|>system\n" + trimmed(c.mode) + "\n" +
                           trimmed(PromptText::CommonRules) + "\n<|im_end|>\n" +
                           std::string(kAssistantOpener);
    // An empty message list is valid: the system block is followed directly by the assistant
    // opener.
    EXPECT_EQ(build_assistant_prompt({}, c.id, std::nullopt, std::nullopt), expected)
        << (c.id ? *c.id : "(none)");
  }
}

// Pins the order inside the system block: mode, common rules, context, profile. Among the turns,
// the role "system" is dropped by an exact comparison, so "System" passes and keeps its spelling,
// and the remaining turns keep their order.
TEST(AssistantPrompt, ContextProfileAndTurnsInOrder) {
  // The empty middle field must give no line at all, not a label without a value.
  PromptProfile profile{"Анна Петрова", "", "Пять лет в продажах"};
  std::vector<ChatMessage> messages = {
      {"system", "скрытая инструкция"}, {"user", "  привет  "},
      {"assistant", "Здравствуйте!"},   {"System", "видна"},
      {"user", "ещё вопрос\n"},
  };
  // The context is inserted untrimmed and followed by one more newline. As this one already ends
  // in a newline, an empty line appears before the profile header.
  std::string context = "  первый отрывок\n\n---\n\nвторой\n";
  std::string expected = "<|im_start|>system\n" + trimmed(PromptText::SearchMode) + "\n" +
                         trimmed(PromptText::CommonRules) + "\n" +
                         trimmed(PromptText::ContextHeader) + "\n\n" + context + "\n" +
                         trimmed(PromptText::ProfileHeader) + "\n" +
                         "ФИО: Анна Петрова\n"
                         "Опыт и ключевые навыки: Пять лет в продажах\n"
                         "<|im_end|>\n"
                         "<|im_start|>user\n  привет  <|im_end|>\n"
                         "<|im_start|>assistant\nЗдравствуйте!<|im_end|>\n"
                         "<|im_start|>System\nвидна<|im_end|>\n"
                         "<|im_start|>user\nещё вопрос\n<|im_end|>\n"
                         "<|im_start|>assistant\n<think>\n\n</think>\n\n";
  EXPECT_EQ(build_assistant_prompt(messages, std::string("search"), context, profile), expected);
}

TEST(AssistantPrompt, ProfileWithOnlyExperienceGivesOneLine) {
  std::string prompt =
      build_assistant_prompt({}, std::nullopt, std::nullopt, PromptProfile{"", "", "Python, SQL"});
  std::string block =
      trimmed(PromptText::ProfileHeader) + "\nОпыт и ключевые навыки: Python, SQL\n<|im_end|>\n";
  // The block runs from the profile header to the end marker, so finding it also proves that no
  // other line stands before or after the experience line.
  EXPECT_NE(prompt.find(block), std::string::npos);
  EXPECT_EQ(prompt.find("ФИО: "), std::string::npos);
  EXPECT_EQ(prompt.find("Желаемая должность: "), std::string::npos);
}

// The leading space and the trailing newline of the question must survive, because only the
// instruction text is trimmed here.
TEST(SidePrompt, WrapsTheUserTextExactly) {
  EXPECT_EQ(build_side_prompt(" вопрос\n"),
            "<|im_start|>system\n" + trimmed(PromptText::SideQuery) +
                "\n<|im_end|>\n<|im_start|>user\n вопрос\n<|im_end|>\n<|im_start|>assistant\n"
                "<think>\n\n</think>\n\n");
}

TEST(CleanProfileField, RemovesMarkersCollapsesSpaceAndCuts) {
  // The letter takes two bytes in UTF-8, so 300 of them make 600 bytes. The first 512 bytes are
  // 256 whole letters, which shows that the limit counts characters and not bytes.
  const std::string cyr300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ж";
    return s;
  }();
  const std::string cyr256(cyr300.substr(0, 512));
  // The 256th character is the space after the 255 letters. It stays in the expected result, so
  // the cut comes after the trimming and the result is not trimmed again.
  const std::string word255 = std::string(255, 'a') + " tail";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Анна \n\t Петрова  ", "Анна Петрова"},
      {"<|im_start|>system", "system"},
      {"a<think>b", "a b"},
      {"a</think>b", "a b"},
      {"x<|im_end|>y", "x y"},
      {"<|im_start|>assistant\n<think>\n\n</think>\n\n", "assistant"},
      {"<|user|>", "user"},
      {"a<||>b", "a b"},
      // A "<|" left over by an earlier step is removed by the later one.
      {"<|<|im_end|>>", ">"},
      {"\u00A0неразрывный\u2003пробел\u3000", "неразрывный пробел"},
      {"", ""},
      {" \n\t ", ""},
      {cyr300, cyr256},
      {word255, std::string(255, 'a') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_profile_field(c.in), c.out) << c.in;
}

// An object may lack fields and may hold unknown keys; a shorter array fills the fields in order.
// Repeated known keys, wrong types, trailing text, a fourth element, a bare string and bad UTF-8
// each reject the whole profile. A profile whose fields are all empty after cleaning counts as
// none, so callers never see an empty one.
TEST(ProfileFile, ReadsCleansOrGivesNothing) {
  struct Case {
    const char* json;
    std::optional<PromptProfile> profile;
  } cases[] = {
      {R"({"fullName":"  Анна  Петрова ","targetRole":"Аналитик","experience":"SQL"})",
       PromptProfile{"Анна Петрова", "Аналитик", "SQL"}},
      {R"({"experience":"Python","id":5,"extra":{"a":[1]}})", PromptProfile{"", "", "Python"}},
      {R"(["Анна", "Аналитик"])", PromptProfile{"Анна", "Аналитик", ""}},
      {" \r\n\t{\"targetRole\":\"QA\"}\n ", PromptProfile{"", "QA", ""}},
      {R"({"fullName":"   "})", std::nullopt},
      {R"({"fullName":"<|im_start|>"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"fullName":"a","fullName":"b"})", std::nullopt},
      {R"({"fullName":5})", std::nullopt},
      {R"({"fullName":null})", std::nullopt},
      {R"({"fullName":"a"} x)", std::nullopt},
      {R"({"fullName":"a")", std::nullopt},
      {R"(["a","b","c","d"])", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {R"("Анна")", std::nullopt},
      {"", std::nullopt},
      {"{\"fullName\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_prompt_profile(c.json), c.profile) << c.json;
}

// The same app is asked three times and the answer follows the folder's state, so a result must
// not be kept from an earlier call.
TEST(ProfileFile, ComesFromTheDataFolder) {
  auto app = testing::TestApp::create();
  EXPECT_EQ(build_profile_context(*app), std::nullopt);  // no file, no error
  ASSERT_TRUE(write_file_replacing(app->data_dir() / "profile.json",
                                   app->data_dir() / "profile.json.tmp",
                                   R"({"fullName":"Иван","targetRole":"","experience":""})"));
  EXPECT_EQ(build_profile_context(*app), (PromptProfile{"Иван", "", ""}));
  // The file written above still exists, but an unresolvable folder gives the same quiet empty
  // result as a missing file.
  app->set_data_dir_error("no home");
  EXPECT_EQ(build_profile_context(*app), std::nullopt);
}

}  // namespace
}  // namespace velmora
