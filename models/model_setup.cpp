/*
 * Moves a model file and source record kept under the old main.* names to the names that tiers.cpp
 * looks up. The record is read first, because its tier decides both new names, and without a
 * main.gguf neither file is touched.
 */
#include "models/model_setup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>

#include "core/file_io.h"
#include "models/tiers.h"

namespace velmora {

namespace fs = std::filesystem;

void migrate_legacy_file(const std::optional<fs::path>& from, const std::optional<fs::path>& to) {
  if (!from || !to) return;
  if (!path_present(*from) || path_present(*to)) return;
  // RENAME_NOREPLACE keeps a file that appeared at `to` meanwhile.
  if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) != 0 &&
      errno == EINVAL && !path_present(*to)) {
    // Unlike the flagged call, fs::rename replaces an existing target on Linux, which is why the
    // condition above looks at `to` a second time.
    std::error_code ec;  // a file system without RENAME_NOREPLACE
    fs::rename(*from, *to, ec);
  }
}

void migrate_legacy_model_files(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  const fs::path models = *dir / "models";
  const fs::path legacy_model = models / "main.gguf";
  const fs::path legacy_record = models / "main.source";
  if (!path_present(legacy_model)) return;
  std::optional<Tier> tier;
  if (auto text = read_file(legacy_record))
    if (auto record = deserialize_local_model(*text)) tier = record->tier;
  if (!tier) tier = recommend_tier_by_ram(app) ? Tier::Medium : Tier::Small;
  migrate_legacy_file(legacy_model, *dir / tier_model_relative_path(*tier));
  migrate_legacy_file(legacy_record, source_record_path(app, *tier));
}

}  // namespace velmora
