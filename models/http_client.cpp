/*
 * Runs one blocking GET through a libcurl easy handle and streams the final response into the
 * caller's sink. http_get keeps a Transfer on its stack and gives its address to the C callbacks,
 * which forward header lines, body pieces, timer ticks and the start of each request. A method
 * that wants to stop records a failure and returns false, which its callback turns into curl's
 * abort value. Once curl returns, http_get reads that record before curl's own code. http_get_text
 * puts a bounded in-memory sink on top and turns failures into text.
 */
#include "models/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::once_flag curl_init_once;

// Whole seconds print as seconds, anything else as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which header bytes above 127 can
  // be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines arrive with their line ending, so CR and LF are stripped here but not at the
  // front.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
  v = trim_ascii(v);
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64, so the sum below
  // cannot overflow. Leading zeros count towards the limit.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// With redirects on, curl follows every 3xx answer that names a non-empty
// Location; such an answer is not the final response.
bool is_followed_redirect(long code) {
  return code >= 300 && code < 400;
}

// One transfer: the callbacks' shared state.
struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  HttpSink* sink = nullptr;
  std::optional<HttpFailure> failure;

  // The header block being read (a redirect or informational block is
  // followed by another).
  std::string reason;
  std::optional<std::uint64_t> content_length;
  // Also set for a malformed or contradictory Content-Length, so it really means that no length
  // may be relied on. Lengths 10, 20, 10 store 10 again at the third header, but this flag keeps
  // the length unknown.
  bool chunked = false;
  bool location = false;  // a non-empty Location header

  bool request_sent = false;
  bool head_done = false;
  bool length_known = false;
  Clock::time_point request_at, head_at, last_data_at;

  void fail(HttpFailure::Where where, std::string cause) {
    // The first failure wins; a later one must not replace the cause that stopped the transfer.
    if (!failure) failure = HttpFailure{where, std::move(cause)};
  }

  // Returns false to abort the transfer.
  bool on_header_line(std::string_view line) {
    // A status line opens a new block, so everything gathered from the previous one is dropped.
    // Otherwise a redirect's Location or length would be taken for the final response's.
    if (line.substr(0, 5) == "HTTP/") {
      reason.clear();
      content_length.reset();
      chunked = false;
      location = false;
      // "HTTP/1.1 404 Not Found": the reason follows the code.
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::size_t sp2 = line.find(' ', sp + 1);
        if (sp2 != std::string_view::npos) reason = std::string(trim_ascii(line.substr(sp2 + 1)));
      }
      return true;
    }
    // The blank line closes the block; only now are all its headers known and the response can be
    // judged.
    if (trim_ascii(line).empty()) return on_head_end();
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = trim_ascii(line.substr(0, colon));
    std::string_view value = trim_ascii(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      auto n = parse_length(value);
      // Two different lengths leave the length unknown.
      if (!n || (content_length && *content_length != *n))
        content_length = std::nullopt, chunked = true;
      else
        content_length = n;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      chunked = true;
    } else if (equals_ignoring_case(name, "location")) {
      // An empty Location does not undo an earlier non-empty one.
      location = location || !value.empty();
    }
    return true;
  }

  bool on_head_end() {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return true;                              // informational
    // A 3xx answer without a Location, such as a 304, is not followed and goes on to the sink as
    // the final response with its status.
    if (is_followed_redirect(code) && location) return true;  // curl follows it
    if (code >= 400) {
      // A 404 with the reason "Not Found" gives "HTTP status client error (404 Not Found)";
      // without a reason the brackets hold just the number.
      std::string kind = code < 500 ? "client error" : "server error";
      std::string text = "HTTP status " + kind + " (" + std::to_string(code);
      if (!reason.empty()) text += " " + reason;
      fail(HttpFailure::Where::Request, text + ")");
      return false;
    }
    HttpHead head;
    head.status = code;
    // The sink sees 0 both for an unknown length and for an announced empty body; length_known
    // keeps the two apart for http_get.
    length_known = content_length && !chunked;
    head.content_length = length_known ? *content_length : 0;
    head_done = true;
    // Both body limits start at the head, so the wait for the first piece counts as a read too.
    head_at = last_data_at = Clock::now();
    if (auto s = sink->on_head(head); !s) {
      fail(HttpFailure::Where::Sink, s.error());
      return false;
    }
    return true;
  }

  bool on_body(const char* data, std::size_t size) {
    if (!head_done) return true;  // a redirect's body; curl skips these
    last_data_at = Clock::now();
    if (auto s = sink->on_body(data, size); !s) {
      fail(HttpFailure::Where::Sink, s.error());
      return false;
    }
    return true;
  }

  // Returns false to abort the transfer.
  bool on_tick() {
    // Runs from curl's progress callback, which comes about once a second on an idle connection,
    // so a limit can fire a little late.
    auto now = Clock::now();
    if (!head_done) {
      // Before the first request goes out only curl's connect timeout applies. Each redirect hop
      // stamps request_at anew in prereq_cb.
      if (request_sent && now - request_at > limits->head) {
        fail(HttpFailure::Where::Request,
             "operation timed out: no response head within " + seconds_text(limits->head));
        return false;
      }
      return true;
    }
    // Checked before the read limit, so when both have run out the total is the one reported.
    if (limits->body_total && now - head_at > *limits->body_total) {
      fail(HttpFailure::Where::Body,
           "operation timed out: body not complete within " + seconds_text(*limits->body_total));
      return false;
    }
    if (limits->body_read && now - last_data_at > *limits->body_read) {
      fail(HttpFailure::Where::Body,
           "operation timed out: no data received for " + seconds_text(*limits->body_read));
      return false;
    }
    return true;
  }
};

extern "C" {

static size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Curl goes on only when the full byte count comes back.
  return t->on_header_line(std::string_view(data, size * n)) ? size * n : 0;
}

static size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // For an empty piece, 0 would equal the byte count and pass as success, hence the explicit error
  // value.
  return t->on_body(data, size * n) ? size * n : CURL_WRITEFUNC_ERROR;
}

static int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->on_tick() ? 0 : 1;
}

static int prereq_cb(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->request_sent = true;
  t->request_at = Clock::now();
  return CURL_PREREQFUNC_OK;
}

}  // extern "C"

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class StringSink : public HttpSink {
 public:
  explicit StringSink(std::size_t max) : max_(max) {}
  Status on_head(const HttpHead& head) override {
    expected = head.content_length;
    return {};
  }
  Status on_body(const char* data, std::size_t size) override {
    // Checked before appending, so the body never grows past max_. With a maximum of 10 and 8
    // bytes held, a piece of 3 is refused whole.
    if (body.size() + size > max_)
      return make_error("read body: body larger than " + std::to_string(max_) + " bytes");
    body.append(data, size);
    return {};
  }
  std::string body;
  std::uint64_t expected = 0;

 private:
  std::size_t max_;
};

}  // namespace

HttpLimits manifest_http_limits() {
  HttpLimits l;
  l.connect = 15s;
  l.head = 30s;
  // body_read stays unset: a body that trickles in is still ended by the total.
  l.body_total = 30s;
  return l;
}

HttpLimits download_http_limits() {
  HttpLimits l;
  l.connect = 30s;
  l.head = 30s;
  l.body_read = 30s;
  return l;
}

std::string http_failure_text(const std::string& url, const HttpFailure& f) {
  switch (f.where) {
    case HttpFailure::Where::Client:
      return "http client: " + f.cause;
    case HttpFailure::Where::Request:
      return "GET " + url + ": " + f.cause;
    case HttpFailure::Where::Body:
      return "read body: " + f.cause;
    case HttpFailure::Where::Sink:
      break;
  }
  return f.cause;
}

std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits,
                                    HttpSink& sink) {
  // Curl's global setup must precede the first handle; concurrent first callers wait here until it
  // has finished.
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return HttpFailure{HttpFailure::Where::Client, "curl_easy_init failed"};

  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  CURLcode rc = CURLE_OK;
  // Keeps the first error, so a later option that succeeds cannot hide it; one check after the
  // list covers them all. NOPROGRESS must be 0, or progress_cb is not called and the head and body
  // limits stop working. NOSIGNAL keeps curl from using signals for its timeouts, which matters in
  // a process with several threads.
  auto set = [&](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb));
  set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
  set(curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, prereq_cb));
  set(curl_easy_setopt(c, CURLOPT_PREREQDATA, &t));
  if (rc != CURLE_OK) return HttpFailure{HttpFailure::Where::Client, curl_easy_strerror(rc)};

  rc = curl_easy_perform(c);
  // Must come first: after a callback abort, rc holds just a general write or abort error, while
  // the record has the real cause.
  if (t.failure) return t.failure;
  if (rc == CURLE_OK) {
    if (!t.head_done) return HttpFailure{HttpFailure::Where::Request, "no response head"};
    return std::nullopt;
  }
  // A body that ends before its announced length: the caller's length check
  // reports it with the counts.
  if (rc == CURLE_PARTIAL_FILE && t.head_done && t.length_known) return std::nullopt;
  // errbuf starts empty, so an empty one means curl left no detail and the general text for the
  // code is used.
  std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  return HttpFailure{t.head_done ? HttpFailure::Where::Body : HttpFailure::Where::Request, cause};
}

Result<std::string> http_get_text(const std::string& url, const HttpLimits& limits,
                                  std::size_t max_size) {
  StringSink sink(max_size);
  if (auto f = http_get(url, limits, sink)) return make_error(http_failure_text(url, *f));
  // Catches the short body that http_get lets pass: 60 bytes of an announced 100 give "body ended
  // after 60 of 100 bytes". An expected length of 0 skips the check.
  if (sink.expected != 0 && sink.expected != sink.body.size())
    return make_error("read body: body ended after " + std::to_string(sink.body.size()) + " of " +
                      std::to_string(sink.expected) + " bytes");
  // A member of a local is not moved implicitly on return; without std::move the body would be
  // copied.
  return std::move(sink.body);
}

}  // namespace velmora
