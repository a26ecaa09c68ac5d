/*
 * Hands speech loading and synthesis to blocking jobs, so the command functions return without
 * waiting; each job's result is JSON text or an error.
 */
#include "app/speech_commands.h"

#include <string>
#include <utility>

#include "app/command_args.h"
#include "tts/speech.h"
#include "tts/voice_slot.h"

namespace velmora {

void cmd_preload_tts(AppHandle& app, Invocation& invocation) {
  // The job can outlive this call, so it captures a handle of its own.
  AppHandlePtr handle = app.clone();
  spawn_blocking_with_result<std::string>(
      app,
      [handle]() -> Result<std::string> {
        if (auto loaded = preload_tts_blocking(*handle); !loaded)
          return std::move(loaded).take_error();
        return std::string("null");
      },
      std::move(invocation.reply));
}

void cmd_synthesize_speech(AppHandle& app, Invocation& invocation) {
  auto text = CommandArgs(invocation).string("text");
  if (!text) {
    invocation.reply(std::move(text).take_error());
    return;
  }
  AppHandlePtr handle = app.clone();
  spawn_blocking_with_result<std::string>(
      app,
      [handle, text = std::move(*text)]() -> Result<std::string> {
        auto url = synthesize_speech_blocking(text, *handle);
        if (!url) return std::move(url).take_error();
        // Replies are JSON text, so the URL goes out as a quoted string.
        return json::quote(*url);
      },
      std::move(invocation.reply));
}

}  // namespace velmora
