// Verified downloads into a temporary file that is renamed into place only
// after the length and digest checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "models/http_client.h"

namespace velmora {

// Fetches `url` into `target` + ".part", checks it and renames it to `target`;
// succeeds at once when `target` is present.
Status download_verified_file(const std::string& url, const std::filesystem::path& target,
                              const std::optional<std::string>& expected_digest);
// The same with other time limits (tests use short ones).
Status download_verified_file(const std::string& url, const std::filesystem::path& target,
                              const std::optional<std::string>& expected_digest,
                              const HttpLimits& limits);

// The texts of the two checks that differ between the download procedures.
struct DownloadTexts {
  // (URL, received count, expected length)
  std::function<std::string(const std::string&, std::uint64_t, std::uint64_t)> length_failure;
  // (URL, expected digest as given, computed digest)
  std::function<std::string(const std::string&, const std::string&, const std::string&)>
      digest_failure;
};

// "загрузка {url} оборвалась: {received} из {expected} байт",
// "контрольная сумма {url} не сошлась (ожидался {expected}, получен {computed})".
DownloadTexts verified_file_texts();
// "загрузка оборвалась: получено {received} из {expected} байт (VPN/прокси?)",
// "контрольная сумма не сошлась (ожидался {expected}, получен {computed}) — файл повреждён".
DownloadTexts chat_model_texts();
// "загрузка embed-модели оборвалась: {received} из {expected} байт",
// "контрольная сумма embed-модели не сошлась (ожидался {expected}, получен {computed})".
DownloadTexts embed_model_texts();

// What one procedure of the download family chooses.
struct DownloadParams {
  std::filesystem::path temporary;
  DownloadTexts texts;
  // Called after each piece (up to 64 KiB) is written, with the received
  // count and the expected length (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t expected)> on_progress;
  HttpLimits limits = download_http_limits();
};

struct DownloadedFile {
  std::uint64_t size = 0;
  std::string digest;  // SHA-256, 64 lower-case hex characters
};

// The common core: GET `url`, stream the body through one 64 KiB buffer into
// `params.temporary` (created or truncated) while hashing it, check the
// length and the expected digest, flush to disk and rename over `target`.
// The parent folder must exist. After a failure past the request the
// temporary file stays with what was received; the target is never touched.
Result<DownloadedFile> download_into_place(const std::string& url,
                                           const std::filesystem::path& target,
                                           const std::optional<std::string>& expected_digest,
                                           const DownloadParams& params);

// Same length and equal after folding ASCII A-Z to lower case.
bool digests_agree(std::string_view expected, std::string_view computed);

// Passes a report when the received count grew by more than 8,388,607 bytes
// since the last one, or when the known expected length is reached.
class ProgressThrottle {
 public:
  bool should_report(std::uint64_t received, std::uint64_t expected);

 private:
  std::uint64_t last_ = 0;
};

// SHA-256 of a file in lower-case hex, read 1 MiB at a time; a broken pipe
// counts as the end. Failure: "open(<path>): " or "read(<path>): " and the cause.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace velmora
