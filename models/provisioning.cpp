/*
 * Brings the tier's chat model from disk or server into the chat model slot and reports the phases
 * on the way. A start-up job takes a turn for the slot, locks it with that turn, and
 * ensure_chat_model then looks for a file, downloads one if none is found, and loads it. The
 * slot's lock is what puts loads and reloads in order; a reload empties the slot, lets go of it
 * and queues a new start-up job. Steps that belong to the first successful load sit behind
 * process-wide latches, so later reloads skip them.
 */
#include "models/provisioning.h"

#include <llama.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/text.h"
#include "models/download.h"
#include "models/manifest.h"
#include "models/model_status.h"
#include "models/tiers.h"
#include "models/updates.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A process-wide one-shot latch: the first caller runs the step, later ones
// skip it, and one arriving meanwhile waits for the step to finish.
class RunOnce {
 public:
  // The mutex is held while the step runs, so a step must not call run or reset on its own latch,
  // which would deadlock. A step that throws leaves done_ false, and the next caller tries again.
  template <class F>
  void run(F&& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    step();
    done_ = true;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = false;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
};

RunOnce embed_preparation_started, exit_hook_registered, update_check_started;

// Guards the function object returned by embed_job(); every use in this file takes it first.
std::mutex embed_job_mutex;
std::function<void(AppHandlePtr)>& embed_job() {
  static std::function<void(AppHandlePtr)> job;
  return job;
}

// Tells ensure_chat_model that the file was fetched in this run; a file that was already on disk
// has no such value and is never deleted after a failed load.
struct DownloadedModel {
  fs::path path;
  bool verified = false;  // the manifest gave a digest and it matched
};

// Downloads the tier's model into the data folder.
Result<DownloadedModel> download_chat_model(AppHandle& app, Tier tier,
                                            const ProvisionLimits& limits) {
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  const fs::path target = *dir / tier_model_relative_path(tier);
  if (auto s = create_dir_all(target.parent_path()); !s) return std::move(s).take_error();
  // Sent before the manifest is requested, so the page shows the download phase during that wait
  // too; both byte counts are still 0.
  emit_model_status(app, ModelStatus::downloading(0, 0));

  std::string name = tier_default_file_name(tier);
  std::optional<std::string> digest;
  // The manifest is optional here: without it the tier's default name is fetched with no digest,
  // and `verified` stays false. An offered name that fails the check is likewise passed over for
  // the default one.
  if (auto manifest = parse_model_manifest(limits.manifest)) {
    const auto& offered = tier == Tier::Medium ? manifest->medium : manifest->small;
    if (offered && is_valid_model_file_name(*offered)) name = *offered;
    digest = tier == Tier::Medium ? manifest->medium_h : manifest->small_h;
  }
  const std::string url = download_base_address() + name;

  DownloadParams params;
  params.temporary = model_part_path(target);
  params.texts = chat_model_texts();
  params.limits = limits.download;
  ProgressThrottle throttle;
  params.on_progress = [&](std::uint64_t received, std::uint64_t expected) {
    // The throttle decides which of the progress calls become events, so the page is not sent one
    // for each call.
    if (throttle.should_report(received, expected))
      emit_model_status(app, ModelStatus::downloading(received, expected));
  };
  auto done = download_into_place(url, target, digest, params);
  if (!done) return std::move(done).take_error();
  // Records the served name and the digest the download reported; check_model_update later
  // compares these with the manifest. The record is written only after the file is in place.
  write_source_record(app, tier, name, done->digest);
  return DownloadedModel{target, digest.has_value()};
}

// A file fetched without a digest to check it may be a damaged copy: when
// llama.cpp cannot load it, it goes with its source record so that the next
// attempt downloads it anew. Gives the failure text for the page.
std::string discard_unloadable_download(AppHandle& app, Tier tier, const fs::path& file,
                                        const std::string& load_error) {
  std::error_code ec;
  fs::remove(file, ec);
  // The file is still there, so its source record stays with it, and the text carries both the
  // load error and the reason the removal failed.
  if (ec) return load_error + "; remove(" + file.string() + "): " + os_error_text(ec);
  if (auto record = source_record_path(app, tier)) fs::remove(*record, ec);
  return load_error + " — скачанный файл удалён и будет скачан заново";
}

// A file whose digest matched is the one the server offers; fetching it again
// would not help, so it stays.
std::string verified_download_does_not_load(const std::string& load_error) {
  return load_error + " — файл модели скачан и проверен, но загрузить его не удаётся";
}

}  // namespace

// Each attempt starts from fresh default parameters and differs only in the number of GPU layers.
// The two path checks return an error text before llama.cpp is called.
Result<LlamaModelPtr> load_chat_model_file(const fs::path& path) {
  if (!llama_backend_ready()) return make_error("llama backend not initialized");
  const std::string p = path.string();
  auto attempt = [&](std::int32_t gpu_layers) -> Result<LlamaModelPtr> {
    // c_str() ends at the first null byte, so without this check a different, shorter path would
    // be opened.
    if (auto nul = p.find('\0'); nul != std::string::npos)
      return make_error("null byte in string nul byte found in provided data at position: " +
                        std::to_string(nul));
    if (!text::is_valid_utf8(p)) return make_error("failed to convert path " + p + " to str");
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = gpu_layers;
    llama_model* model = llama_model_load_from_file(p.c_str(), params);
    if (!model) return make_error("null result from llama cpp");
    return LlamaModelPtr(model);
  };
  // The largest 32-bit count exceeds the layers of any real model, so all are offloaded. When that
  // fails, for instance for lack of GPU memory, the second attempt keeps them all on the CPU. Only
  // the second attempt's error is reported.
  auto first = attempt(2147483647);
  if (first) return first;
  if (!llama_backend_ready()) return make_error("llama backend not initialized");
  auto second = attempt(0);
  if (second) return second;
  return make_error("load_from_file(" + p + "): " + second.error());
}

Status ensure_chat_model(AppHandle& app) {
  return ensure_chat_model(app, ProvisionLimits{});
}

Status ensure_chat_model(AppHandle& app, const ProvisionLimits& limits) {
  auto slot = chat_model_slot().lock();
  if (!slot) return make_error(kPoisonedLockText);
  return ensure_chat_model(app, *slot, limits);
}

Status ensure_chat_model(AppHandle& app, ChatModelHold& slot, const ProvisionLimits& limits) {
  // A caller that waited for the lock while another one loaded the model ends here, with success
  // and without sending any status; report_model_load still sends ready.
  if (*slot) return {};

  // Read while the slot is held, so a changed setting takes effect at the next load and not on a
  // model already in the slot.
  const Tier tier = effective_tier(app);
  std::optional<DownloadedModel> downloaded;
  fs::path path;
  if (auto found = model_file_candidates(app, tier)) {
    path = *found;
  } else {
    auto fetched = download_chat_model(app, tier, limits);
    if (!fetched) return std::move(fetched).take_error();
    downloaded = std::move(*fetched);
    path = downloaded->path;
  }

  emit_model_status(app, ModelStatus::loading());
  auto model = load_chat_model_file(path);
  if (!model) {
    // A file that was on disk before is left alone. So is a fresh download when the backend is not
    // ready, since the failure then says nothing about the file.
    if (!downloaded || !llama_backend_ready()) return std::move(model).take_error();
    if (downloaded->verified) return make_error(verified_download_does_not_load(model.error()));
    return make_error(discard_unloadable_download(app, tier, path, model.error()));
  }
  slot->reset();
  *slot = std::move(*model);

  // Both latches are reached only after a successful load, so a failed first try leaves these
  // steps for a later one. The preparation goes to the blocking pool and does not prolong the hold
  // on the slot.
  embed_preparation_started.run([&] { spawn_embed_preparation(app); });
  exit_hook_registered.run([&] { app.install_exit_hook(); });
  return {};
}

void start_background_model_load(AppHandle& app) {
  start_background_model_load(app, ProvisionLimits{});
}

namespace {

// Sends the final phase of a start-up run. The update check is latched only on the success path,
// so a failed start leaves it for the retry that succeeds.
void report_model_load(AppHandle& app, Status result) {
  AppState& state = app.state();
  if (!result) {
    emit_model_status(app, state, ModelStatus::failed(result.error()));
    return;
  }
  emit_model_status(app, state, ModelStatus::ready());
  update_check_started.run([&] {
    AppHandlePtr handle = app.clone();
    app.spawn_blocking([handle] { check_model_update_task(handle); });
  });
}

}  // namespace

void start_background_model_load(AppHandle& app, const ProvisionLimits& limits) {
  start_background_model_load(app, chat_model_slot().take_turn(), limits);
}

void start_background_model_load(AppHandle& app, ChatModelTurn turn,
                                 const ProvisionLimits& limits) {
  // Stays locked until the report is out. A reload waiting for the slot can therefore not empty it
  // and send loading before this run's ready or failed, which would leave the page with a stale
  // phase.
  auto slot = chat_model_slot().lock(std::move(turn));
  report_model_load(
      app, slot ? ensure_chat_model(app, *slot, limits) : Status(make_error(kPoisonedLockText)));
}

void run_model_startup_task(AppHandlePtr app) {
  start_background_model_load(*app);
}

void spawn_model_startup_task(AppHandle& app) {
  AppHandlePtr handle = app.clone();
  auto turn = take_shared_chat_model_turn();
  // The turn is moved out of its shared holder, so this job is good for a single run.
  app.spawn_blocking([handle, turn] { start_background_model_load(*handle, std::move(*turn)); });
}

Status reload_chat_model(AppHandle& app) {
  return reload_chat_model(app, chat_model_slot().take_turn());
}

Status reload_chat_model(AppHandle& app, ChatModelTurn turn) {
  {
    // The inner block gives the slot back before the status is sent and the job is queued; the job
    // needs the same lock to load the model.
    auto slot = chat_model_slot().lock(std::move(turn));
    if (!slot) return make_error(kPoisonedLockText);
    (*slot)->reset();
  }
  emit_model_status(app, ModelStatus::loading());
  spawn_model_startup_task(app);
  return {};
}

// Must be called before the first successful chat model load: the latch in ensure_chat_model is
// used up by that load even when no job is registered, and a later registration would not be
// started from there.
void set_embed_preparation_job(std::function<void(AppHandlePtr)> job) {
  std::lock_guard<std::mutex> lock(embed_job_mutex);
  embed_job() = std::move(job);
}

void spawn_embed_preparation(AppHandle& app) {
  std::function<void(AppHandlePtr)> job;
  {
    // The job is copied under the lock and started outside it, so a registration made meanwhile
    // neither waits for the job nor changes it.
    std::lock_guard<std::mutex> lock(embed_job_mutex);
    job = embed_job();
  }
  if (!job) return;
  AppHandlePtr handle = app.clone();
  app.spawn_blocking([job = std::move(job), handle] { job(handle); });
}

void reset_run_once_guards_for_test() {
  embed_preparation_started.reset();
  exit_hook_registered.reset();
  update_check_started.reset();
}

}  // namespace velmora
