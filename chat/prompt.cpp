#include "chat/prompt.h"

#include <array>

#include "chat/prompt_texts.h"
#include "chat/utf8_decoder.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/text.h"

namespace velmora {

namespace {

constexpr std::size_t kProfileFieldLimit = 256;

PromptText mode_for(const std::optional<std::string>& assistant_id) {
  if (assistant_id) {
    if (*assistant_id == "interview") return PromptText::InterviewMode;
    if (*assistant_id == "search") return PromptText::SearchMode;
    if (*assistant_id == "career") return PromptText::CareerMode;
  }
  return PromptText::DefaultMode;
}

void append_trimmed(std::string& out, PromptText which) {
  std::string t = unseal_prompt_text(which);
  out += text::trim(t);
}

}  // namespace

std::string build_assistant_prompt(const std::vector<ChatMessage>& messages,
                                   const std::optional<std::string>& assistant_id,
                                   const std::optional<std::string>& context,
                                   const std::optional<PromptProfile>& profile) {
  std::string out = "<|im_start|>system\n";
  append_trimmed(out, mode_for(assistant_id));
  out += "\n";
  append_trimmed(out, PromptText::CommonRules);
  out += "\n";
  if (context) {
    append_trimmed(out, PromptText::ContextHeader);
    out += "\n\n";
    out += *context;
    out += "\n";
  }
  if (profile) {
    append_trimmed(out, PromptText::ProfileHeader);
    out += "\n";
    const std::array<std::pair<std::string_view, const std::string*>, 3> lines = {{
        {"ФИО: ", &profile->full_name},
        {"Желаемая должность: ", &profile->target_role},
        {"Опыт и ключевые навыки: ", &profile->experience},
    }};
    for (const auto& [label, value] : lines) {
      if (value->empty()) continue;
      out += label;
      out += *value;
      out += "\n";
    }
  }
  out += "<|im_end|>\n";
  for (const auto& m : messages) {
    if (m.role == "system") continue;
    out += "<|im_start|>";
    out += m.role;
    out += "\n";
    out += m.content;
    out += "<|im_end|>\n";
  }
  out += kAssistantOpener;
  return out;
}

std::string clean_profile_field(std::string_view value) {
  // Profile values come from JSON strings and are valid UTF-8; anything else
  // is repaired first so that the character counting below stays sound.
  std::string s = text::is_valid_utf8(value) ? std::string(value) : sanitize_utf8(value);
  for (std::string_view marker : {"<|im_start|>", "<|im_end|>", "<think>", "</think>", "<|", "|>"})
    s = text::replace_all(s, marker, " ");

  std::string joined;
  joined.reserve(s.size());
  std::size_t pos = 0;
  bool gap = false;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = text::next_scalar(s, pos);
    if (text::is_white_space(cp)) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(s, start, pos - start);
  }
  return std::string(text::take_scalars(joined, kProfileFieldLimit));
}

std::optional<PromptProfile> parse_prompt_profile(std::string_view file_text) {
  if (!text::is_valid_utf8(file_text)) return std::nullopt;
  auto parsed = json::parse(file_text);
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;

  std::array<std::optional<std::string>, 3> fields;
  if (v.is_object()) {
    static constexpr std::array<std::string_view, 3> kKeys = {"fullName", "targetRole",
                                                              "experience"};
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (key != kKeys[i]) continue;
        if (fields[i] || !value.is_string()) return std::nullopt;
        fields[i] = value.string;
      }
    }
  } else if (v.is_array()) {
    if (v.items.size() > fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (!v.items[i].is_string()) return std::nullopt;
      fields[i] = v.items[i].string;
    }
  } else {
    return std::nullopt;
  }

  PromptProfile profile{clean_profile_field(fields[0].value_or("")),
                        clean_profile_field(fields[1].value_or("")),
                        clean_profile_field(fields[2].value_or(""))};
  if (profile.full_name.empty() && profile.target_role.empty() && profile.experience.empty())
    return std::nullopt;
  return profile;
}

std::optional<PromptProfile> build_profile_context(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  auto text = read_file(*dir / "profile.json");
  if (!text) return std::nullopt;
  return parse_prompt_profile(*text);
}

}  // namespace velmora
