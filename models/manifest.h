// The download manifest and the download base address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/http_client.h"

namespace velmora {

struct ModelManifest {
  std::optional<std::string> small, small_h, medium, medium_h, embed, embed_h, tts, tts_h, tts_json,
      tts_json_h;
};

// The download base address: $VELMORA_DOWNLOAD_BASE when set and not empty,
// else the built-in value (stored enciphered). File URLs are the address
// followed directly by the file name.
std::string download_base_address();

// Reads a manifest document; nothing when it breaks the rules.
std::optional<ModelManifest> parse_manifest_text(std::string_view text);

// Fetches base + "model-manifest.json"; nothing on any failure.
std::optional<ModelManifest> parse_model_manifest();
// The same with other time limits (tests use short ones).
std::optional<ModelManifest> parse_model_manifest(const HttpLimits& limits);

// Chat and embedding model names: ASCII letters, digits, "-", "." and "_",
// not starting with ".", ending in ".gguf" after at least one character.
bool is_valid_model_file_name(std::string_view name);
// Voice names: the same characters, not empty, not starting with ".".
bool is_valid_voice_file_name(std::string_view name);

}  // namespace velmora
