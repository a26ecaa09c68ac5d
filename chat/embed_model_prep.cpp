/*
 * Gets the embedding model from disk or the network into the shared slot. The work runs in a fixed
 * order: check the slot, find or download the file, check the backend, record the cache target,
 * then load under the slot's lock. The first failing step ends it, except that an unknown cache
 * target is passed over. Registration hands this work to the model store as a job whose outcome is
 * dropped.
 */
#include "chat/embed_model_prep.h"

#include <llama.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "chat/embedding.h"
#include "chat/vector_cache.h"
#include "core/file_io.h"
#include "core/text.h"
#include "models/download.h"
#include "models/llama_slots.h"
#include "models/manifest.h"
#include "models/provisioning.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultName = "embed.gguf";

fs::path model_relative_path() {
  return fs::path("models") / kDefaultName;
}

// The first of data, resource and executable folder that holds the model.
std::optional<fs::path> find_model_file(AppHandle& app) {
  for (auto dir : {app.app_data_dir(), app.resource_dir(), app.executable_dir()}) {
    if (!dir) continue;
    fs::path candidate = *dir / model_relative_path();
    if (path_present(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<fs::path> download_model(AppHandle& app, const EmbedPreparationLimits& limits) {
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  const fs::path target = *dir / model_relative_path();
  if (auto s = create_dir_all(target.parent_path()); !s) return std::move(s).take_error();

  std::string name = kDefaultName;
  std::optional<std::string> digest;
  // Without a manifest the download goes on with the default name and no digest.
  if (auto manifest = parse_model_manifest(limits.manifest)) {
    // Only the address uses the manifest's name; the file is saved as embed.gguf either way, which
    // is where find_model_file looks next time.
    if (manifest->embed && is_valid_model_file_name(*manifest->embed)) name = *manifest->embed;
    digest = manifest->embed_h;
  }
  DownloadParams params;
  params.temporary = with_extension(target, "gguf.part");
  params.texts = embed_model_texts();
  params.limits = limits.download;
  auto done = download_into_place(download_base_address() + name, target, digest, params);
  if (!done) return std::move(done).take_error();
  return target;
}

// Records the cache file beside the model store's files and the size of the
// model file about to be loaded; nothing when either is unknown.
void record_cache_target(AppHandle& app, const fs::path& model) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(model, ec);
  // The target recorded earlier, if any, then stays as it is.
  if (ec) return;
  if (auto target = embed_cache_target().lock())
    **target = EmbedCacheTarget{*dir / "models" / "embed-vectors.cache", size};
}

Result<LlamaModelPtr> load_model(const fs::path& path) {
  const std::string p = path.string();
  auto fail = [&](const std::string& cause) {
    return make_error("load embed model (" + p + "): " + cause);
  };
  // c_str() below would end at an embedded null byte and name a different file.
  if (auto nul = p.find('\0'); nul != std::string::npos)
    return fail("null byte in string nul byte found in provided data at position: " +
                std::to_string(nul));
  if (!text::is_valid_utf8(p)) return fail("failed to convert path " + p + " to str");
  llama_model_params params = llama_model_default_params();
  // Keeps all layers on the CPU.
  params.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(p.c_str(), params);
  if (!model) return fail("null result from llama cpp");
  return LlamaModelPtr(model);
}

}  // namespace

Status prepare_embed_model_reporting(AppHandle& app, const EmbedPreparationLimits& limits) {
  if (embed_model_loaded()) return {};
  fs::path path;
  if (auto found = find_model_file(app)) {
    path = *found;  // used as it is, without a digest check
  } else {
    auto downloaded = download_model(app, limits);
    if (!downloaded) return std::move(downloaded).take_error();
    path = *downloaded;
  }
  // Comes after the download, so a file fetched without a ready backend is still there for a later
  // attempt.
  if (!llama_backend_ready()) return make_error("llama backend not initialized");

  // Before the load, so that a loaded model always has its target.
  record_cache_target(app, path);

  auto slot = embed_model_slot().lock();
  if (!slot) return make_error(kPoisonedLockText);
  // Looked at again because the lock taken by the first check was released during the search and
  // download: another caller may have filled the slot, and loading again would replace its model.
  if (**slot) return {};
  auto model = load_model(path);
  if (!model) return std::move(model).take_error();
  **slot = std::move(*model);
  return {};
}

void prepare_embed_model(AppHandlePtr app) {
  // A background job: its failures only leave retrieval without embeddings.
  (void)prepare_embed_model_reporting(*app);
}

void register_embed_model_preparation() {
  set_embed_preparation_job(prepare_embed_model);
}

}  // namespace velmora
