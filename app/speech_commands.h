// The speech commands: preload_tts and synthesize_speech, each answered from
// a blocking job.
#pragma once

#include "core/invoke.h"

namespace velmora {

void cmd_preload_tts(AppHandle& app, Invocation& invocation);
void cmd_synthesize_speech(AppHandle& app, Invocation& invocation);

}  // namespace velmora
