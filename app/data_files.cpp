/*
 * Loads and saves the page's documents as whole text files, without parsing the JSON in them. Each
 * command passes its path function to load_command() or save_command(), and these answer the
 * invocation exactly once on every path, with either the result or the first error.
 */
#include "app/data_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/command_args.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/text.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Asks for the data folder on each call and passes a failure on, so no command works with a
// half-built path.
Result<fs::path> data_file(AppHandle& app, const char* name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / name;
}

using PathFn = Result<fs::path> (*)(AppHandle&);

void load_command(AppHandle& app, Invocation& invocation, PathFn path_of) {
  auto path = path_of(app);
  if (!path) return invocation.reply(std::move(path).take_error());
  auto text = read_json_file(*path);
  if (!text) return invocation.reply(std::move(text).take_error());
  // The file's text is sent as one JSON string, which the page has to parse itself. Before the
  // first save that string is empty, not null.
  invocation.reply(json::quote(*text));
}

void save_command(AppHandle& app, Invocation& invocation, PathFn path_of) {
  // The argument is decoded before the path is looked up, so a bad call leaves the stored file
  // untouched.
  auto data = CommandArgs(invocation).string("data");
  if (!data) return invocation.reply(std::move(data).take_error());
  auto path = path_of(app);
  if (!path) return invocation.reply(std::move(path).take_error());
  if (auto written = write_json_file(*path, *data); !written)
    return invocation.reply(std::move(written).take_error());
  invocation.reply(std::string("null"));
}

}  // namespace

Result<fs::path> conversations_file_path(AppHandle& app) {
  return data_file(app, "conversations.json");
}
Result<fs::path> profile_file_path(AppHandle& app) {
  return data_file(app, "profile.json");
}
Result<fs::path> settings_file_path(AppHandle& app) {
  return data_file(app, "settings.json");
}

Result<std::string> read_json_file(const fs::path& path) {
  // Only ENOENT counts as "not saved yet". Any other stat failure, such as a denied folder, goes
  // on to read_file(), so it is not mistaken for an empty document.
  struct stat st;
  // A missing file is the state before the first save.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  auto text = read_file(path);
  if (!text) return text;
  // The text is about to be embedded in a JSON reply, which has to be valid UTF-8.
  if (!text::is_valid_utf8(*text))
    return make_error("read(" + path.string() + "): stream did not contain valid UTF-8");
  return text;
}

Status write_json_file(const fs::path& path, std::string_view text) {
  // For profile.json the temporary file is profile.json.tmp in the same folder; a rename only
  // works within one file system.
  return write_file_replacing(path, with_extension(path, "json.tmp"), text);
}

void cmd_load_conversations(AppHandle& app, Invocation& inv) {
  load_command(app, inv, conversations_file_path);
}
void cmd_save_conversations(AppHandle& app, Invocation& inv) {
  save_command(app, inv, conversations_file_path);
}
void cmd_load_profile(AppHandle& app, Invocation& inv) {
  load_command(app, inv, profile_file_path);
}
void cmd_save_profile(AppHandle& app, Invocation& inv) {
  save_command(app, inv, profile_file_path);
}
void cmd_load_settings(AppHandle& app, Invocation& inv) {
  load_command(app, inv, settings_file_path);
}
void cmd_save_settings(AppHandle& app, Invocation& inv) {
  save_command(app, inv, settings_file_path);
}

}  // namespace velmora
