// Checks of an installed copy of the program (an install tree or the
// contents of the package): its files, and a run of its binary in the real
// window with the tiny models in its resource folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace velmora::testing {

// The output and exit status of a command run through the shell.
struct CommandOutput {
  int status = -1;     // the exit code; -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};
CommandOutput run_command(const std::string& command);

// The keys of a desktop entry's [Desktop Entry] group (no localised keys).
std::map<std::string, std::string> desktop_entry_keys(const std::filesystem::path& file);

// Expects the files of an installed tree under `prefix` (for example /usr in
// the package): the binary with its RUNPATH, ONNX Runtime's library, the
// empty resource folder, the desktop entry, the icons and the metainfo, and
// nothing else.
void expect_installed_files(const std::filesystem::path& prefix);

// Starts <prefix>/bin/velmora through WebKitWebDriver under the test run's X
// display, without LD_LIBRARY_PATH, on a new data folder without models, with
// the tiny chat, embedding and voice models placed in
// <prefix>/share/velmora/models and a download server that has nothing. The
// program must load all of them from there, answer a question, read the
// answer aloud and report the window class that its desktop entry names.
// `prefix` is changed (the models are left in it).
void expect_installed_app_answers(const std::filesystem::path& prefix);

}  // namespace velmora::testing
