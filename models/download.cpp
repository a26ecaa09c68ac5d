#include "models/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/file_io.h"
#include "core/os_error.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 65536;

struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpPtr = std::unique_ptr<EVP_MD_CTX, EvpFree>;

EvpPtr sha256_start() {
  EvpPtr ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::string sha256_finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Writes the body into the temporary file through one buffer and hashes it.
class FileSink : public HttpSink {
 public:
  FileSink(const DownloadParams& params, EVP_MD_CTX* sha)
      : params_(params), sha_(sha), buffer_(kBufferSize, 0) {}
  ~FileSink() override { close_file(); }

  Status on_head(const HttpHead& head) override {
    expected = head.content_length;
    fd_ = ::open(params_.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      return make_error("create(" + params_.temporary.string() + "): " + os_error_text(errno));
    return {};
  }

  Status on_body(const char* data, std::size_t size) override {
    while (size > 0) {
      std::size_t n = std::min(size, buffer_.size() - filled_);
      std::copy(data, data + n, buffer_.data() + filled_);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == buffer_.size())
        if (auto s = flush(); !s) return s;
    }
    return {};
  }

  // Writes what the buffer still holds, feeds it to SHA-256 and reports it.
  Status flush() {
    std::size_t done = 0;
    while (done < filled_) {
      ssize_t n = ::write(fd_, buffer_.data() + done, filled_ - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return write_error(os_error_text(errno));
      }
      if (n == 0) return write_error("failed to write whole buffer");
      done += static_cast<std::size_t>(n);
    }
    if (filled_ == 0) return {};
    EVP_DigestUpdate(sha_, buffer_.data(), filled_);
    received += filled_;
    filled_ = 0;
    if (params_.on_progress) params_.on_progress(received, expected);
    return {};
  }

  Status sync() {
    if (::fsync(fd_) != 0)
      return make_error("sync(" + params_.temporary.string() + "): " + os_error_text(errno));
    return {};
  }

  bool file_open() const { return fd_ >= 0; }
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::uint64_t expected = 0;
  std::uint64_t received = 0;

 private:
  Status write_error(const std::string& cause) {
    return make_error("write(" + params_.temporary.string() + "): " + cause);
  }

  const DownloadParams& params_;
  EVP_MD_CTX* sha_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  int fd_ = -1;
};

}  // namespace

DownloadTexts verified_file_texts() {
  return {
      [](const std::string& url, std::uint64_t received, std::uint64_t expected) {
        return "загрузка " + url + " оборвалась: " + std::to_string(received) + " из " +
               std::to_string(expected) + " байт";
      },
      [](const std::string& url, const std::string& expected, const std::string& computed) {
        return "контрольная сумма " + url + " не сошлась (ожидался " + expected + ", получен " +
               computed + ")";
      },
  };
}

DownloadTexts chat_model_texts() {
  return {
      [](const std::string&, std::uint64_t received, std::uint64_t expected) {
        return "загрузка оборвалась: получено " + std::to_string(received) + " из " +
               std::to_string(expected) + " байт (VPN/прокси?)";
      },
      [](const std::string&, const std::string& expected, const std::string& computed) {
        return "контрольная сумма не сошлась (ожидался " + expected + ", получен " + computed +
               ") — файл повреждён";
      },
  };
}

DownloadTexts embed_model_texts() {
  return {
      [](const std::string&, std::uint64_t received, std::uint64_t expected) {
        return "загрузка embed-модели оборвалась: " + std::to_string(received) + " из " +
               std::to_string(expected) + " байт";
      },
      [](const std::string&, const std::string& expected, const std::string& computed) {
        return "контрольная сумма embed-модели не сошлась (ожидался " + expected + ", получен " +
               computed + ")";
      },
  };
}

bool digests_agree(std::string_view expected, std::string_view computed) {
  if (expected.size() != computed.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (fold(expected[i]) != fold(computed[i])) return false;
  return true;
}

bool ProgressThrottle::should_report(std::uint64_t received, std::uint64_t expected) {
  if (received - last_ > 8388607 || (expected != 0 && received == expected)) {
    last_ = received;
    return true;
  }
  return false;
}

Result<DownloadedFile> download_into_place(const std::string& url, const fs::path& target,
                                           const std::optional<std::string>& expected_digest,
                                           const DownloadParams& params) {
  EvpPtr sha = sha256_start();
  if (!sha) return make_error("http client: cannot start SHA-256");
  FileSink sink(params, sha.get());
  if (auto failure = http_get(url, params.limits, sink)) {
    // Keep what arrived before the body broke off.
    if (failure->where == HttpFailure::Where::Body && sink.file_open()) (void)sink.flush();
    return make_error(http_failure_text(url, *failure));
  }
  if (auto s = sink.flush(); !s) return std::move(s).take_error();
  if (sink.expected != 0 && sink.expected != sink.received)
    return make_error(params.texts.length_failure(url, sink.received, sink.expected));
  DownloadedFile out{sink.received, sha256_finish(sha.get())};
  if (expected_digest && !digests_agree(*expected_digest, out.digest))
    return make_error(params.texts.digest_failure(url, *expected_digest, out.digest));
  if (auto s = sink.sync(); !s) return std::move(s).take_error();
  sink.close_file();
  std::error_code ec;
  fs::rename(params.temporary, target, ec);
  if (ec)
    return make_error("rename(" + params.temporary.string() + " -> " + target.string() +
                      "): " + os_error_text(ec));
  return out;
}

Status download_verified_file(const std::string& url, const fs::path& target,
                              const std::optional<std::string>& expected_digest) {
  return download_verified_file(url, target, expected_digest, download_http_limits());
}

Status download_verified_file(const std::string& url, const fs::path& target,
                              const std::optional<std::string>& expected_digest,
                              const HttpLimits& limits) {
  if (path_present(target)) return {};
  if (target.has_parent_path())
    if (auto s = create_dir_all(target.parent_path()); !s) return s;
  DownloadParams params;
  params.temporary = target;
  params.temporary += ".part";
  params.texts = verified_file_texts();
  params.limits = limits;
  auto r = download_into_place(url, target, expected_digest, params);
  if (!r) return std::move(r).take_error();
  return {};
}

Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("open(" + path.string() + "): " + os_error_text(errno));
  EvpPtr sha = sha256_start();
  if (!sha) {
    ::close(fd);
    return make_error("read(" + path.string() + "): cannot start SHA-256");
  }
  std::vector<char> buf(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) break;
      int err = errno;
      ::close(fd);
      return make_error("read(" + path.string() + "): " + os_error_text(err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(sha.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return sha256_finish(sha.get());
}

}  // namespace velmora
