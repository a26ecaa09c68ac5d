/*
 * Finds the download address, fetches the manifest and checks model file names.
 * parse_model_manifest joins the address to a fixed file name, fetches the text under a size cap
 * and passes it to parse_manifest_text; a failure at either step becomes an empty result without a
 * cause. Parsing stores strings as given and does not apply the name checks.
 */
#include "models/manifest.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "core/json.h"
#include "core/sealed.h"
#include "core/text.h"
#include "models/http_client.h"

namespace velmora {

namespace sealed {
extern const SealedText kDownloadBase;
}

namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kManifestMaxSize = 1 << 20;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string download_base_address() {
  // Used exactly as set, without trimming. File names are appended with no separator, so the value
  // must bring its own trailing slash.
  if (const char* env = std::getenv("VELMORA_DOWNLOAD_BASE"); env && *env) return env;
  return std::string(text::trim(unseal(sealed::kDownloadBase)));
}

bool is_valid_voice_file_name(std::string_view name) {
  // With no slashes among the allowed characters, refusing a leading dot also rules out "." and
  // "..".
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

bool is_valid_model_file_name(std::string_view name) {
  // Six is one character plus the five of ".gguf", so "a.gguf" is the shortest name accepted.
  return is_valid_voice_file_name(name) && name.size() >= 6 && name.ends_with(".gguf");
}

std::optional<ModelManifest> parse_manifest_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ModelManifest m;
  // Ties each key to its field; a new manifest entry needs a row here as well as a member.
  const std::pair<const char*, std::optional<std::string> ModelManifest::*> fields[] = {
      {"small", &ModelManifest::small},       {"small-h", &ModelManifest::small_h},
      {"medium", &ModelManifest::medium},     {"medium-h", &ModelManifest::medium_h},
      {"embed", &ModelManifest::embed},       {"embed-h", &ModelManifest::embed_h},
      {"tts", &ModelManifest::tts},           {"tts-h", &ModelManifest::tts_h},
      {"tts-json", &ModelManifest::tts_json}, {"tts-json-h", &ModelManifest::tts_json_h},
  };
  std::set<std::string_view> seen;
  for (const auto& [key, value] : doc->members) {
    // Applies to unknown keys too, which are otherwise ignored.
    if (!seen.insert(key).second) return std::nullopt;  // a repeated key
    for (const auto& [name, member] : fields) {
      if (key != name) continue;
      // Null leaves the field empty, as if the key were absent; a number or other type rejects the
      // whole manifest.
      if (value.is_string())
        m.*member = value.string;
      else if (!value.is_null())
        return std::nullopt;
    }
  }
  return m;
}

std::optional<ModelManifest> parse_model_manifest() {
  return parse_model_manifest(manifest_http_limits());
}

std::optional<ModelManifest> parse_model_manifest(const HttpLimits& limits) {
  auto body =
      http_get_text(download_base_address() + "model-manifest.json", limits, kManifestMaxSize);
  if (!body) return std::nullopt;
  return parse_manifest_text(*body);
}

}  // namespace velmora
