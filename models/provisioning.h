// Chat model provisioning: find or download the chat model of the chosen
// tier, load it into the chat model slot and report each phase as
// "model-status".
#pragma once

#include <filesystem>
#include <functional>

#include "core/app_handle.h"
#include "core/result.h"
#include "models/http_client.h"
#include "models/llama_slots.h"

namespace velmora {

// Time limits of the manifest fetch and of the download.
struct ProvisionLimits {
  HttpLimits manifest = manifest_http_limits();
  HttpLimits download = download_http_limits();
};

// Makes sure the chat model is loaded, downloading it when missing. Holds the
// chat model slot's lock for the whole run, so concurrent callers wait and
// then find the model loaded.
Status ensure_chat_model(AppHandle& app);
// The same with other time limits (tests use short ones).
Status ensure_chat_model(AppHandle& app, const ProvisionLimits& limits);
// The same on the slot the caller holds (and keeps holding afterwards).
Status ensure_chat_model(AppHandle& app, ChatModelHold& slot,
                         const ProvisionLimits& limits = ProvisionLimits{});

// Loads a GGUF chat model: first with every layer offloaded, then with none.
// Failure: "llama backend not initialized" or "load_from_file(<path>): <cause>".
Result<LlamaModelPtr> load_chat_model_file(const std::filesystem::path& path);

// The model start-up job's body: ensure_chat_model, then ready (and, once per
// process, the update check) or failed with the error text.
void start_background_model_load(AppHandle& app);
void start_background_model_load(AppHandle& app, const ProvisionLimits& limits);
// The same when the turn for the slot was taken earlier.
void start_background_model_load(AppHandle& app, ChatModelTurn turn,
                                 const ProvisionLimits& limits = ProvisionLimits{});

// The blocking-pool job that owns a handle and runs start_background_model_load.
void run_model_startup_task(AppHandlePtr app);
// Starts run_model_startup_task on the blocking pool with a clone of `app`;
// its turn for the slot is taken now, so it comes after every command made
// before it and before every command made after it.
void spawn_model_startup_task(AppHandle& app);

// Waits for the chat model slot, unloads the chat model, reports loading and
// starts the model start-up job, so that the model is read from the disk
// again. Failure: the poisoned lock (then nothing else happens). The caller
// asks a running generation to stop first, so that the wait ends.
Status reload_chat_model(AppHandle& app);
// The same with the turn for the slot taken when the reload was asked for.
Status reload_chat_model(AppHandle& app, ChatModelTurn turn);

// Registers the embedding preparation job, started once per process on the
// blocking pool right after the first successful chat model load.
void set_embed_preparation_job(std::function<void(AppHandlePtr)> job);

// Starts the registered embedding preparation job with a clone of `app`.
void spawn_embed_preparation(AppHandle& app);

// For tests: make the three run-once steps (embedding preparation, exit hook,
// update check) outstanding again.
void reset_run_once_guards_for_test();

}  // namespace velmora
