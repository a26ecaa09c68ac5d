// The page's three documents, each stored whole as one file in the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/invoke.h"
#include "core/result.h"

namespace velmora {

Result<std::filesystem::path> conversations_file_path(AppHandle& app);
Result<std::filesystem::path> profile_file_path(AppHandle& app);
Result<std::filesystem::path> settings_file_path(AppHandle& app);

// The file's text; the empty text when it does not exist.
// Failure: "read(<path>): <cause>", also for text that is not UTF-8.
Result<std::string> read_json_file(const std::filesystem::path& path);

// Writes through "<name>.json.tmp" and a rename over the file.
Status write_json_file(const std::filesystem::path& path, std::string_view text);

void cmd_load_conversations(AppHandle& app, Invocation& invocation);
void cmd_save_conversations(AppHandle& app, Invocation& invocation);
void cmd_load_profile(AppHandle& app, Invocation& invocation);
void cmd_save_profile(AppHandle& app, Invocation& invocation);
void cmd_load_settings(AppHandle& app, Invocation& invocation);
void cmd_save_settings(AppHandle& app, Invocation& invocation);

}  // namespace velmora
