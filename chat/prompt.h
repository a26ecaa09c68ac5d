// The ChatML prompt of one chat reply: the mode's system text, the common
// rules, the retrieved context, the user's profile, the conversation and the
// opened assistant turn with an empty reasoning block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_message.h"
#include "core/app_handle.h"

namespace velmora {

// The profile as the prompt shows it; each value already cleaned.
struct PromptProfile {
  std::string full_name;
  std::string target_role;
  std::string experience;
};

inline bool operator==(const PromptProfile& a, const PromptProfile& b) {
  return a.full_name == b.full_name && a.target_role == b.target_role &&
         a.experience == b.experience;
}

// Assembles the prompt. The assistant id selects the mode text by exact
// comparison with "interview", "search" or "career"; anything else selects the
// default text. Messages whose role is exactly "system" are left out.
std::string build_assistant_prompt(const std::vector<ChatMessage>& messages,
                                   const std::optional<std::string>& assistant_id,
                                   const std::optional<std::string>& context,
                                   const std::optional<PromptProfile>& profile);

// Reads "profile.json" from the data folder; nothing on any failure or when
// all three cleaned values are empty.
std::optional<PromptProfile> build_profile_context(AppHandle& app);

// The same from the file's text (exposed for tests).
std::optional<PromptProfile> parse_prompt_profile(std::string_view file_text);

// Removes ChatML and reasoning markers, collapses white space to single
// spaces, trims, and keeps at most 256 characters.
std::string clean_profile_field(std::string_view value);

// The 41-byte opened assistant turn that ends every chat prompt.
inline constexpr std::string_view kAssistantOpener =
    "<|im_start|>assistant\n<think>\n\n</think>\n\n";

}  // namespace velmora
