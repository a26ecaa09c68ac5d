/*
 * Routes a page command to the function that carries it out. run() registers handle_invoke() with
 * the shell, which looks the name up in a constant table and calls the body found there. A command
 * missing from the table cannot be reached this way.
 */
#include "app/command_table.h"

#include <array>

#include "app/data_files.h"
#include "app/generate_command.h"
#include "app/link_commands.h"
#include "app/speech_commands.h"
#include "app/state_commands.h"
#include "core/app_state.h"
#include "models/model_commands.h"

namespace velmora {

namespace {

// Every command the page may call; bodies live with the subsystem that owns them.
constexpr CommandEntry kCommands[] = {
    {"generate", cmd_generate},
    {"cancel_generation", cmd_cancel_generation},
    {"get_model_status", cmd_get_model_status},
    {"get_model_tier_state", cmd_get_model_tier_state},
    {"retry_model_load", cmd_retry_model_load},
    {"get_model_update", cmd_get_model_update},
    {"update_model", cmd_update_model},
    {"reload_model", cmd_reload_model},
    {"preload_tts", cmd_preload_tts},
    {"synthesize_speech", cmd_synthesize_speech},
    {"load_conversations", cmd_load_conversations},
    {"save_conversations", cmd_save_conversations},
    {"load_profile", cmd_load_profile},
    {"save_profile", cmd_save_profile},
    {"load_settings", cmd_load_settings},
    {"save_settings", cmd_save_settings},
    {"open_url", cmd_open_url},
    {"open_external_url", cmd_open_external_url},
};

}  // namespace

// A linear scan that returns the first match, or nullptr for an unknown name, so callers must test
// the result before calling it.
CommandBody find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return entry.body;
  return nullptr;
}

bool handle_invoke(AppHandle& app, Invocation invocation) {
  CommandBody body = find_command(invocation.command);
  if (!body) return false;
  // The body receives a reference to this function's own copy, which is gone after the return. A
  // body that answers later must first move out what it needs, as start_generate() does with the
  // reply.
  body(app, invocation);
  return true;
}

}  // namespace velmora
