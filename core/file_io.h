// Whole-file reads and writes; a written file arrives under its name only by
// a rename from a temporary name, so readers see the old or the new file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora {

// True when the file's metadata can be read (a folder counts too).
bool path_present(const std::filesystem::path& p);

// Reads the whole file. Failure: "read(<path>): <cause>".
Result<std::string> read_file(const std::filesystem::path& p);

// Creates the parent folders of `target`, writes `data` to `temporary`
// (created or truncated), optionally forces it to disk, then renames it over
// `target`. Failures: "create_dir_all(<folder>): ", "write(<temporary>): ",
// "sync(<temporary>): ", "rename(<temporary> -> <target>): " with the cause.
Status write_file_replacing(const std::filesystem::path& target,
                            const std::filesystem::path& temporary, std::string_view data,
                            bool sync_to_disk = false);

// Creates a folder and its missing ancestors. Failure: "create_dir_all(<folder>): <cause>".
Status create_dir_all(const std::filesystem::path& folder);

// `p` with its extension (the part after the last dot of the file name)
// replaced by `extension` (without the dot).
std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view extension);

}  // namespace velmora
