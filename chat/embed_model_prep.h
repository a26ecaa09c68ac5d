// Preparation of the embedding model in the background: find
// models/embed.gguf (data folder, resource folder, executable folder) or
// download it, record where the vector cache lives with the model file's
// size, and load the model into the embedding model slot. It runs once per
// process, right after the first successful chat model load, and reports
// nothing: without it retrieval uses keyword scores alone.
#pragma once

#include "core/app_handle.h"
#include "core/result.h"
#include "models/http_client.h"

namespace velmora {

// Time limits of the manifest fetch and of the download.
struct EmbedPreparationLimits {
  HttpLimits manifest = manifest_http_limits();
  HttpLimits download = download_http_limits();
};

// The preparation with the text that ended it: success when a model is in
// the slot (loaded now or before), else the failure of the step that stopped
// ("cannot resolve AppLocalData path: ", "create_dir_all(", the download
// texts, "poisoned lock: ", "load embed model (<path>): <cause>", or
// "llama backend not initialized").
Status prepare_embed_model_reporting(AppHandle& app, const EmbedPreparationLimits& limits = {});

// The blocking-pool job: the preparation with its outcome dropped.
void prepare_embed_model(AppHandlePtr app);

// Registers prepare_embed_model as the model store's embedding preparation job.
void register_embed_model_preparation();

}  // namespace velmora
