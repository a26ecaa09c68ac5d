// The fixed system texts of the chat prompt and of the side completion. They
// are written as plain UTF-8 files under chat/texts/prompts/ and stored in the
// program enciphered with the build's key.
#pragma once

#include <string>

namespace velmora {

enum class PromptText {
  DefaultMode,    // assistant id absent or unknown
  InterviewMode,  // "interview"
  SearchMode,     // "search"
  CareerMode,     // "career"
  CommonRules,    // always, after the mode text
  ContextHeader,  // before the retrieved passages
  ProfileHeader,  // before the profile lines
  SideQuery,      // the side completion's instruction
};

// The text as written (not trimmed).
std::string unseal_prompt_text(PromptText which);

}  // namespace velmora
