// The HTTP client and the verified download family against a local server.
#include <gtest/gtest.h>

#include <vector>

#include "models/download.h"
#include "models/http_client.h"
#include "tests/models/model_test_util.h"
#include "tests/support/http_server.h"

namespace velmora {
namespace {

using testing::file_text;
using testing::HttpRoute;
using testing::HttpServer;
using testing::pattern_bytes;
using testing::sha256_hex;
using testing::short_download_limits;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Each test gets its own server and folder, so routes, request counts and .part files do not carry
// over from one test to the next.
class Download : public ::testing::Test {
 protected:
  HttpServer server;
  TempDir dir;
};

TEST_F(Download, StreamsIntoPlaceThroughThePartFile) {
  const std::string body = pattern_bytes(300000);
  server.serve("voice.onnx", body);
  // The "models" folder does not exist yet; the download has to create it.
  const fs::path target = dir / "models" / "Piper.onnx";
  auto s = download_verified_file(server.url("voice.onnx"), target, sha256_hex(body),
                                  short_download_limits());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(file_text(target), body);
  EXPECT_FALSE(fs::exists(dir / "models" / "Piper.onnx.part"));
}

TEST_F(Download, PresentTargetIsKeptAndNothingIsRequested) {
  const fs::path target = dir / "tts.onnx";
  write_text(target, "old content");
  server.serve("tts.onnx", "new content");
  // Success here comes from the presence of the target alone: the request count below stays 0 and
  // the old bytes remain.
  ASSERT_TRUE(download_verified_file(server.url("tts.onnx"), target, std::string(64, '0')).ok());
  EXPECT_EQ(file_text(target), "old content");
  EXPECT_EQ(server.total_requests(), 0);
}

// What counts as a good body: the digest is compared without regard to case and may be left out, a
// response without a length is accepted with or without a digest, and an empty body makes an empty
// file.
TEST_F(Download, AcceptedBodies) {
  const std::string body = pattern_bytes(70000, 3);
  std::string upper = sha256_hex(body);
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HttpRoute no_length = HttpRoute::ok(body);
  no_length.no_length = true;
  struct Case {
    const char* name;
    HttpRoute route;
    std::optional<std::string> digest;
  } cases[] = {
      {"upper-case digest", HttpRoute::ok(body), upper},
      {"no digest", HttpRoute::ok(body), std::nullopt},
      {"no length, digest agrees", no_length, sha256_hex(body)},
      {"no length, no digest", no_length, std::nullopt},
      {"empty body", HttpRoute::ok(""), sha256_hex("")},
  };
  for (auto& c : cases) {
    server.set("f", c.route);
    // The route is replaced in each round, but the target is named after the case. With one shared
    // name, the file of the first case would count as present and the later cases would request
    // nothing.
    const fs::path target = dir / "ok" / c.name;
    auto s = download_verified_file(server.url("f"), target, c.digest, short_download_limits());
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    EXPECT_EQ(file_text(target), c.route.body) << c.name;
  }
}

TEST_F(Download, TenRedirectsAreFollowedElevenFail) {
  server.serve("real.bin", "payload");
  server.redirect_chain("ten", 10, "real.bin");
  server.redirect_chain("eleven", 11, "real.bin");
  ASSERT_TRUE(download_verified_file(server.url("ten"), dir / "a.bin", std::nullopt).ok());
  EXPECT_EQ(file_text(dir / "a.bin"), "payload");
  auto s = download_verified_file(server.url("eleven"), dir / "b.bin", std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "GET " + server.url("eleven") + ": Maximum (10) redirects followed");
  EXPECT_FALSE(fs::exists(dir / "b.bin.part"));
}

// Descriptors of this process that point into `folder`.
int open_descriptors_in(const fs::path& folder) {
  int n = 0;
  // The descriptor that this iteration itself holds points into /proc, so it does not add to the
  // count.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // An entry whose link cannot be read is skipped rather than ending the test with an exception.
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(folder.string(), 0) == 0) ++n;
  }
  return n;
}

// Only the final response starts the file: a redirect's head opens nothing
// and its body never reaches the download, whatever the 3xx code.
TEST_F(Download, EveryFollowedRedirectLeavesOnlyTheFinalBody) {
  server.serve("real.bin", "payload");
  for (int code : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
    const std::string name = "r" + std::to_string(code);
    HttpRoute r;
    r.status = code;
    r.reason = "Moved";
    r.body = "redirect body";
    r.headers.push_back({"Location", server.url("real.bin")});
    server.set(name, r);
    for (int i = 0; i < 5; ++i) {
      // Each of the five rounds has its own target, such as r301-0.bin and r301-1.bin, since a
      // present file would stop the request. Repeating the download lets a descriptor left open by
      // a redirect add up before the check after the loop.
      const fs::path target = dir / (name + "-" + std::to_string(i) + ".bin");
      auto s = download_verified_file(server.url(name), target, sha256_hex("payload"),
                                      short_download_limits());
      ASSERT_TRUE(s.ok()) << code << ": " << s.error();
      EXPECT_EQ(file_text(target), "payload") << code;
    }
    EXPECT_EQ(open_descriptors_in(dir.path()), 0) << code;
  }
  // Without a Location (or with an empty one) a 3xx answer is the final one.
  for (const char* location : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    HttpRoute r;
    r.status = 300;
    r.reason = "Multiple Choices";
    r.body = "choices";
    if (location) r.headers.push_back({"Location", location});
    server.set("final", r);
    const fs::path target = dir / (location ? "empty-location.bin" : "no-location.bin");
    auto s =
        download_verified_file(server.url("final"), target, std::nullopt, short_download_limits());
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(file_text(target), "choices");
  }
  EXPECT_EQ(open_descriptors_in(dir.path()), 0);
}

// Every failure leaves the target absent; the .part file holds what came in
// once the body had started, and does not exist when the request failed.
TEST_F(Download, FailuresLeaveNoTarget) {
  const std::string body = pattern_bytes(2000, 5);
  const std::string digest = sha256_hex(body);
  // Copies the good route and applies one edit, so that each case states only how its response
  // differs from a correct one.
  auto with = [&](auto edit) {
    HttpRoute r = HttpRoute::ok(body);
    edit(r);
    return r;
  };
  const std::string url = server.url("m.bin");
  // The length is checked even without a digest, as "short body" shows. A digest that is given has
  // to match as a whole: a trailing space or a missing last character fails, and an empty string
  // is a digest that never matches, unlike nullopt, which turns the check off.
  struct Case {
    const char* name;
    HttpRoute route;
    std::optional<std::string> digest;
    std::string error;
    // Shows how far the download got: 0 when the head arrived but no data followed, 700 when the
    // body stalled there, and 2000 when the whole body came in and only the digest was wrong.
    std::optional<std::size_t> part_size;  // none: no .part file
  } cases[] = {
      {"404", HttpRoute::not_found(), digest,
       "GET " + url + ": HTTP status client error (404 Not Found)", std::nullopt},
      {"500", with([](HttpRoute& r) { r.status = 500, r.reason = "Internal Server Error"; }),
       digest, "GET " + url + ": HTTP status server error (500 Internal Server Error)",
       std::nullopt},
      {"short body", with([&](HttpRoute& r) { r.body.resize(1000), r.announced_length = 2000; }),
       std::nullopt, "загрузка " + url + " оборвалась: 1000 из 2000 байт", 1000},
      {"wrong digest", HttpRoute::ok(body), std::string(64, 'a'),
       "контрольная сумма " + url + " не сошлась (ожидался " + std::string(64, 'a') + ", получен " +
           digest + ")",
       2000},
      {"digest with a trailing space", HttpRoute::ok(body), digest + " ",
       "контрольная сумма " + url + " не сошлась (ожидался " + digest + " , получен " + digest +
           ")",
       2000},
      {"empty digest", HttpRoute::ok(body), std::string(),
       "контрольная сумма " + url + " не сошлась (ожидался , получен " + digest + ")", 2000},
      {"shortened digest", HttpRoute::ok(body), digest.substr(0, 63),
       "контрольная сумма " + url + " не сошлась (ожидался " + digest.substr(0, 63) + ", получен " +
           digest + ")",
       2000},
      {"no head", with([](HttpRoute& r) { r.stall_before_head = true; }), digest,
       "GET " + url + ": operation timed out: no response head within 1 s", std::nullopt},
      {"stall after the head", with([](HttpRoute& r) { r.stall_after = 0; }), digest,
       "read body: operation timed out: no data received for 1 s", 0},
      {"stall in the body", with([](HttpRoute& r) { r.stall_after = 700; }), digest,
       "read body: operation timed out: no data received for 1 s", 700},
  };
  for (auto& c : cases) {
    server.set("m.bin", c.route);
    const fs::path target = dir / "m.bin";
    // The failed round before may have left its .part file; without this, a case that expects none
    // would find the old one.
    fs::remove(dir / "m.bin.part");
    auto s = download_verified_file(url, target, c.digest, short_download_limits());
    ASSERT_FALSE(s.ok()) << c.name;
    // The whole text is compared, so a change of wording in the download code, Russian messages
    // included, has to be made here too.
    EXPECT_EQ(s.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    if (c.part_size)
      EXPECT_EQ(fs::file_size(dir / "m.bin.part"), *c.part_size) << c.name;
    else
      EXPECT_FALSE(fs::exists(dir / "m.bin.part")) << c.name;
  }
}

TEST_F(Download, NextAttemptTruncatesThePartFile) {
  const std::string body = pattern_bytes(2000, 9);
  // The leftover is longer than both bodies on purpose. Overwriting it without truncation would
  // keep 5000 bytes and appending would give 6000; only a truncated file holds exactly the 1000
  // bytes of the first attempt.
  write_text(dir / "x.bin.part", std::string(5000, 'z'));
  HttpRoute short_body = HttpRoute::ok(body.substr(0, 1000));
  short_body.announced_length = 2000;
  server.set("x.bin", short_body);
  ASSERT_FALSE(download_verified_file(server.url("x.bin"), dir / "x.bin", std::nullopt).ok());
  EXPECT_EQ(file_text(dir / "x.bin.part"), body.substr(0, 1000));
  // The second attempt starts over the 1000 bytes left by the first. It must request the body from
  // its beginning and end with all 2000 bytes, or the digest would not agree.
  server.serve("x.bin", body);
  ASSERT_TRUE(download_verified_file(server.url("x.bin"), dir / "x.bin", sha256_hex(body)).ok());
  EXPECT_EQ(file_text(dir / "x.bin"), body);
  EXPECT_FALSE(fs::exists(dir / "x.bin.part"));
}

TEST_F(Download, RequestAndFileErrors) {
  server.serve("f", "data");
  // A port nobody listens on.
  std::string url;
  {
    HttpServer closed;
    // Only the text of the address outlives the block; the server is destroyed at its end, which
    // leaves the port without a listener.
    url = closed.url("f");
  }
  auto refused = download_verified_file(url, dir / "r.bin", std::nullopt);
  ASSERT_FALSE(refused.ok());
  // Only the start of the message is compared, since the rest is the reason for the refused
  // connection.
  EXPECT_EQ(refused.error().rfind("GET " + url + ": ", 0), 0u) << refused.error();

  // The parent folder cannot be made: a file stands where it should be.
  write_text(dir / "blocker", "x");
  auto no_dir = download_verified_file(server.url("f"), dir / "blocker" / "f.bin", std::nullopt);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().rfind("create_dir_all(" + (dir / "blocker").string() + "): ", 0), 0u)
      << no_dir.error();

  DownloadParams params;
  params.texts = verified_file_texts();
  // The folder of the temporary file is not created for the caller: a missing one is reported as
  // error 2 when the file is opened.
  params.temporary = dir / "absent" / "f.part";
  auto no_temp = download_into_place(server.url("f"), dir / "f.bin", std::nullopt, params);
  ASSERT_FALSE(no_temp.ok());
  EXPECT_EQ(no_temp.error(),
            "create(" + params.temporary.string() + "): No such file or directory (os error 2)");

  // /dev/full can be opened, but writes to it fail with ENOSPC, so this reaches the write error
  // without filling a disk.
  params.temporary = "/dev/full";
  auto full = download_into_place(server.url("f"), dir / "f.bin", std::nullopt, params);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "write(/dev/full): No space left on device (os error 28)");

  // A file cannot be renamed over a directory, so this download fails only at its last step, after
  // the body has been written. The check at the end confirms that the directory and its content
  // are still there.
  fs::create_directories(dir / "taken" / "inside");
  params.temporary = dir / "t.part";
  auto over_dir = download_into_place(server.url("f"), dir / "taken", std::nullopt, params);
  ASSERT_FALSE(over_dir.ok());
  EXPECT_EQ(
      over_dir.error().rfind(
          "rename(" + (dir / "t.part").string() + " -> " + (dir / "taken").string() + "): ", 0),
      0u)
      << over_dir.error();
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
}

TEST_F(Download, FamilyTextsAndProgress) {
  // The chat and embedding messages leave out the address, here "u", while those of
  // download_verified_file include it. The digests are printed as given, without a change of case.
  EXPECT_EQ(chat_model_texts().length_failure("u", 1000, 2000),
            "загрузка оборвалась: получено 1000 из 2000 байт (VPN/прокси?)");
  EXPECT_EQ(chat_model_texts().digest_failure("u", "AB", "cd"),
            "контрольная сумма не сошлась (ожидался AB, получен cd) — файл повреждён");
  EXPECT_EQ(embed_model_texts().length_failure("u", 1, 2),
            "загрузка embed-модели оборвалась: 1 из 2 байт");
  EXPECT_EQ(embed_model_texts().digest_failure("u", "AB", "cd"),
            "контрольная сумма embed-модели не сошлась (ожидался AB, получен cd)");

  const std::string body = pattern_bytes(200000, 2);
  HttpRoute slow = HttpRoute::ok(body);
  // Pieces smaller than 64 KiB, so that the reports have to follow the running total and not the
  // size of a single piece.
  slow.chunk = 30000;
  server.set("p.bin", slow);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  DownloadParams params;
  params.temporary = dir / "p.gguf.part";
  params.texts = chat_model_texts();
  params.on_progress = [&](std::uint64_t r, std::uint64_t e) { reports.push_back({r, e}); };
  auto got = download_into_place(server.url("p.bin"), dir / "p.gguf", std::nullopt, params);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size, body.size());
  EXPECT_EQ(got->digest, sha256_hex(body));
  // 200000 / 65536 is a little over 3, so steps of at most 64 KiB need at least four reports.
  ASSERT_GE(reports.size(), 4u);  // at least one per 64 KiB
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, body.size());
    if (i > 0) {
      // The first value is a running total; two neighbouring reports may be at most 64 KiB apart.
      EXPECT_LE(reports[i].first - reports[i - 1].first, 65536u);
    }
  }
  // The last report has to reach the full size, or a progress display would stop short of the end.
  EXPECT_EQ(reports.back().first, body.size());
}

// The step is counted from the last report that was let through. After the one at 8388608, the
// total 16777215 is one byte short and 16777216 passes. An expected size of 0 never counts as
// reached.
TEST(ProgressThrottle, OncePer8MiBAndAtTheExpectedSize) {
  ProgressThrottle t;
  EXPECT_FALSE(t.should_report(65536, 0));
  EXPECT_FALSE(t.should_report(8388607, 0));
  EXPECT_TRUE(t.should_report(8388608, 0));
  EXPECT_FALSE(t.should_report(8388608 + 8388607, 0));
  EXPECT_TRUE(t.should_report(8388608 + 8388608, 0));
  ProgressThrottle k;
  EXPECT_FALSE(k.should_report(500, 1000));
  // Far below 8 MiB, yet reported because the expected size is reached; small files still get
  // their final report.
  EXPECT_TRUE(k.should_report(1000, 1000));
}

TEST_F(Download, WholeTextFetch) {
  server.serve("doc", "0123456789");
  // The size limit is inclusive: ten bytes pass with a limit of 10 and fail with a limit of 9.
  auto ok = http_get_text(server.url("doc"), testing::short_manifest_limits(), 10);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "0123456789");
  auto big = http_get_text(server.url("doc"), testing::short_manifest_limits(), 9);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "read body: body larger than 9 bytes");

  // The whole body has its own limit: a slow one that goes on past it fails.
  HttpRoute slow = HttpRoute::ok(std::string(10, 'x'));
  slow.chunk = 1;
  // Ten single bytes with 300 ms between them take well over the 1 s allowed for the whole body,
  // although data keeps arriving.
  slow.pause = std::chrono::milliseconds(300);
  server.set("slow", slow);
  auto late = http_get_text(server.url("slow"), testing::short_manifest_limits(), 100);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "read body: operation timed out: body not complete within 1 s");

  HttpRoute cut = HttpRoute::ok("01234");
  // A body that ends early is an error here too; the five bytes received are not returned as a
  // shorter text.
  cut.announced_length = 10;
  server.set("cut", cut);
  auto short_text = http_get_text(server.url("cut"), testing::short_manifest_limits(), 100);
  ASSERT_FALSE(short_text.ok());
  EXPECT_EQ(short_text.error(), "read body: body ended after 5 of 10 bytes");
}

// The two sets limit the body in opposite ways. A manifest is small, so its whole body has 30 s. A
// model may take far longer than any fixed total, so a download is limited only by 30 s without
// data.
TEST(HttpLimits, ProductionValues) {
  using namespace std::chrono_literals;
  HttpLimits m = manifest_http_limits();
  EXPECT_EQ(m.connect, 15s);
  EXPECT_EQ(m.head, 30s);
  EXPECT_EQ(m.body_total, std::optional<std::chrono::milliseconds>(30s));
  EXPECT_FALSE(m.body_read);
  HttpLimits d = download_http_limits();
  EXPECT_EQ(d.connect, 30s);
  EXPECT_EQ(d.head, 30s);
  EXPECT_FALSE(d.body_total);
  EXPECT_EQ(d.body_read, std::optional<std::chrono::milliseconds>(30s));
  EXPECT_EQ(d.max_redirects, 10);
}

}  // namespace
}  // namespace velmora
