// The page command `generate`: decodes the conversation and the sampling
// settings, runs the generation job on the blocking pool and answers with the
// reply text.
#pragma once

#include <functional>

#include "chat/generation.h"
#include "core/invoke.h"

namespace velmora {

void cmd_generate(AppHandle& app, Invocation& invocation);

// The job the command runs; tests may put another in its place.
using GenerationJob = std::function<Result<std::string>(AppHandle&, GenerationRequest)>;

// Decodes the arguments (messages, maxTokens, seed, assistantId in this
// order) and starts `job` on the blocking pool; the first argument failure is
// the reply and nothing is started. A job that throws answers
// "join error: <description>".
void start_generate(AppHandle& app, Invocation& invocation, GenerationJob job);

}  // namespace velmora
