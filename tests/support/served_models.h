// Serves model files made by a test from the local HTTP server, with the
// model-manifest.json that names each of them and its digest, as the
// download server does.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/http_server.h"

namespace velmora::testing {

// One manifest entry: its key ("small", "tts-json", ...), the name the file
// is served under, and the file that holds its bytes.
struct ServedModel {
  std::string key;
  std::string name;
  std::filesystem::path file;
};

// Serves every file under its name and the manifest; gives an error text, or "".
inline std::string serve_with_manifest(HttpServer& server, const std::vector<ServedModel>& models) {
  nlohmann::json manifest = nlohmann::json::object();
  for (const ServedModel& m : models) {
    std::string bytes = file_text(m.file);
    if (bytes.empty()) return "nothing to serve in " + m.file.string();
    manifest[m.key] = m.name;
    manifest[m.key + "-h"] = sha256_hex(bytes);
    server.serve(m.name, std::move(bytes));
  }
  server.serve("model-manifest.json", manifest.dump());
  return {};
}

}  // namespace velmora::testing
