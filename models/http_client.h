// Blocking HTTP GET on libcurl with a streamed body and the time limits of
// the manifest fetch and of model downloads. TLS verifies the server against
// the system's CA store; the request carries no headers of our own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace velmora {

struct HttpLimits {
  std::chrono::milliseconds connect{30000};
  // Wait for each response head, from the moment the request goes out.
  std::chrono::milliseconds head{30000};
  // The whole body after the head; none: no limit.
  std::optional<std::chrono::milliseconds> body_total;
  // Longest wait for more body data; none: no limit.
  std::optional<std::chrono::milliseconds> body_read;
  long max_redirects = 10;
};

// Manifest: connect 15 s; the head and the whole body 30 s each.
HttpLimits manifest_http_limits();
// Downloads: connect 30 s; head 30 s; each read of the body 30 s; no limit
// on the whole transfer.
HttpLimits download_http_limits();

struct HttpHead {
  long status = 0;
  // The exact length the response announces, 0 when it gives none.
  std::uint64_t content_length = 0;
};

// Receives the final response: the head once, then the body in pieces. An
// error from either ends the transfer and is passed through unchanged.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual Status on_head(const HttpHead& head) = 0;
  virtual Status on_body(const char* data, std::size_t size) = 0;
};

struct HttpFailure {
  enum class Where {
    Client,   // the client could not be built: "http client: <cause>"
    Request,  // no usable response head: "GET <url>: <cause>"
    Body,     // the body broke off: "read body: <cause>"
    Sink,     // the sink's own error text
  };
  Where where;
  std::string cause;
};

// The error text of a failure of GET `url`.
std::string http_failure_text(const std::string& url, const HttpFailure& failure);

// Sends GET `url`, follows redirects and streams the final response into
// `sink`. A status of 400 or more is a failure of the request. A body that
// ends before its announced length ends normally (the caller checks the
// length); one of unknown length that breaks off is a body failure.
std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits,
                                    HttpSink& sink);

// Fetches a whole body of at most `max_size` bytes. Failures as
// http_failure_text gives them; a larger body: "read body: body larger than
// <max_size> bytes".
Result<std::string> http_get_text(const std::string& url, const HttpLimits& limits,
                                  std::size_t max_size);

}  // namespace velmora
