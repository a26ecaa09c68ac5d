#include "chat/prompt_texts.h"

#include "core/sealed.h"

namespace velmora::chat_texts {
// Defined in the source generated from chat/texts/prompts/ by the build.
extern const SealedText kModeDefault;
extern const SealedText kModeInterview;
extern const SealedText kModeSearch;
extern const SealedText kModeCareer;
extern const SealedText kCommonRules;
extern const SealedText kContextHeader;
extern const SealedText kProfileHeader;
extern const SealedText kSideQuery;
}  // namespace velmora::chat_texts

namespace velmora {

std::string unseal_prompt_text(PromptText which) {
  using namespace chat_texts;
  switch (which) {
    case PromptText::DefaultMode:
      return unseal(kModeDefault);
    case PromptText::InterviewMode:
      return unseal(kModeInterview);
    case PromptText::SearchMode:
      return unseal(kModeSearch);
    case PromptText::CareerMode:
      return unseal(kModeCareer);
    case PromptText::CommonRules:
      return unseal(kCommonRules);
    case PromptText::ContextHeader:
      return unseal(kContextHeader);
    case PromptText::ProfileHeader:
      return unseal(kProfileHeader);
    case PromptText::SideQuery:
      return unseal(kSideQuery);
  }
  return {};
}

}  // namespace velmora
