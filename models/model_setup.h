// The model steps of the set-up hook: the move of files left by older
// versions to the tier names.
#pragma once

#include <filesystem>
#include <optional>

#include "core/app_handle.h"

namespace velmora {

// Renames `from` to `to` when `from` exists and `to` does not; an existing
// `to` is never replaced. Nothing happens when either is none; a failed
// rename is ignored.
void migrate_legacy_file(const std::optional<std::filesystem::path>& from,
                         const std::optional<std::filesystem::path>& to);

// Moves models/main.gguf and models/main.source of the data folder to the
// tier named by main.source (else the memory rule).
void migrate_legacy_model_files(AppHandle& app);

}  // namespace velmora
