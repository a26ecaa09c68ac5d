/*
 * Checks an install tree at a given prefix, first as files at rest and then as a running program.
 * The static check compares the tree with an exact list and reads the binary, icons, documents,
 * desktop entry and metainfo, partly with command-line tools started through run_command. The live
 * check writes tiny models into the tree, starts the program under WebKitWebDriver and follows one
 * question to its reply and its speech. Because it changes the tree, the static check has to come
 * first on the same prefix.
 */
#include "tests/install/installed_app.h"
#include "tests/install/x_windows.h"

#include <gtest/gtest.h>
#include <llama.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/webdriver.h"
#include "tests/tts/tiny_voice.h"
#include "tools/test_models/gguf_bert.h"
#include "tools/test_models/scripted_chat_model.h"

namespace velmora::testing {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One identifier ties things together: the icon file names, the desktop entry's Icon key and the
// instance name of the program's windows are all compared with it.
constexpr char kAppId[] = "ru.varnelo.local";
// The tiny chat model's greedy reply (its tokens all distinct).
constexpr char kReply[] = "Ответ из папки ресурсов установленной программы.";
// This selector is also pasted into a single-quoted JavaScript string, so it must not contain
// single quotes.
const char* kAssistant = "[data-testid=message][data-role=assistant]";

// Strips only spaces and newlines. For " ab\n" the first kept index is 1 and the last is 2, which
// gives a length of 2. Text with nothing else in it returns early, so the second search always
// finds a character.
std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \n") - first + 1);
}

// The files (and empty folders) under `root`, relative to it.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // A folder with content is implied by the paths inside it, so only an empty one is listed by
    // itself. That is how the shipped models folder gets into the comparison.
    const bool empty_dir = e.is_directory() && fs::is_empty(e.path());
    if (!e.is_directory() || empty_dir) out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

// The chat model that answers kReply, the embedding model and the voice,
// under the names the program looks for in its resource folder.
void place_tiny_models(const fs::path& models) {
  // Replaces llama's log output with a function that does nothing, for the rest of the process, so
  // that writing the models doesn't flood the test's output.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto vocab = test_models::ScriptVocabulary::load();
  ASSERT_TRUE(vocab) << vocab.error();
  test_models::ChatScript script;
  // The reply is tokenized with the same vocabulary that is written into the model, so the
  // scripted token ids decode back to kReply.
  script.tokens = (*vocab)->tokenize(kReply);
  auto s = test_models::write_scripted_chat_model(models / "model-s.gguf", **vocab, script);
  ASSERT_TRUE(s) << s.error();
  s = test_models::write_tiny_bert(models / "embed.gguf", {});
  ASSERT_TRUE(s) << s.error();
  make_tiny_voice(models / "Piper.onnx", models / "Piper.onnx.json");
}

// The lines of the process's memory map that name `file`.
bool maps_file(pid_t pid, const fs::path& file) {
  // If the process has gone, the file doesn't open, the loop doesn't run and the answer is false.
  // The kernel lists resolved paths, which is why callers pass canonical ones.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.ends_with(" " + file.string())) return true;
  return false;
}

// Looks before it checks the clock, so the map is read at least once even with a limit of zero.
// The steady clock keeps the wait unaffected by changes of the system time.
bool wait_maps_file(pid_t pid, const fs::path& file, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!maps_file(pid, file)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

// The command goes through the shell, so callers quote paths themselves. The redirection is
// appended at the end, so in a pipeline it covers the error output of the last command only.
CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
  // Called once the output has been read to its end; it waits for the shell to finish. The raw
  // status needs decoding: an exit code of 1 comes back as 1, while a shell ended by a signal
  // gives -1.
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Returns only the unlocalized keys of the main group. "Name[ru]=..." is skipped, so a check of
// "Name" sees the default value and not a translation.
std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches collecting off again, so keys of an action group can't
      // overwrite the main ones.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them.
    const auto eq = line.find('=');
    if (!in_group || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key.find('[') == std::string::npos) keys[key] = line.substr(eq + 1);
  }
  return keys;
}

void expect_installed_files(const fs::path& prefix) {
  const std::string icon = std::string("apps/") + kAppId + ".png";
  EXPECT_EQ(tree_of(prefix), (std::set<std::string>{
                                 "bin/velmora",
                                 "lib/velmora/libonnxruntime.so.1",
                                 "share/applications/ru.varnelo.local.desktop",
                                 "share/doc/velmora/changelog.gz",
                                 "share/doc/velmora/copyright",
                                 "share/icons/hicolor/128x128/" + icon,
                                 "share/icons/hicolor/256x256/" + icon,
                                 "share/icons/hicolor/32x32/" + icon,
                                 "share/icons/hicolor/48x48/" + icon,
                                 "share/icons/hicolor/scalable/apps/ru.varnelo.local.svg",
                                 "share/lintian/overrides/velmora",
                                 "share/man/man1/velmora.1.gz",
                                 "share/metainfo/ru.varnelo.local.metainfo.xml",
                                 "share/velmora/models",
                             }));
  // tree_of lists an empty folder and a plain file in the same way, so the set alone doesn't prove
  // that this is a folder.
  EXPECT_TRUE(fs::is_directory(prefix / "share/velmora/models"));
  const auto perms = fs::status(prefix / "bin/velmora").permissions();
  EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);

  // The binary finds ONNX Runtime beside it in the tree, by the library's soname.
  const CommandOutput binary =
      run_command("readelf -d " + shell_quote((prefix / "bin/velmora").string()));
  ASSERT_EQ(binary.status, 0) << binary.output;
  // $ORIGIN is the folder of the binary, so from bin/ this leads to lib/velmora under any prefix.
  // The closing bracket and newline rule out further search folders.
  EXPECT_NE(binary.output.find("Library runpath: [$ORIGIN/../lib/velmora]\n"), std::string::npos)
      << binary.output;
  EXPECT_NE(binary.output.find("Shared library: [libonnxruntime.so.1]\n"), std::string::npos);
  const CommandOutput library = run_command(
      "readelf -d " + shell_quote((prefix / "lib/velmora/libonnxruntime.so.1").string()));
  // The library's soname, the name the binary asks for and the file name are all the same, so the
  // loader needs no symbolic link to find it.
  EXPECT_NE(library.output.find("Library soname: [libonnxruntime.so.1]\n"), std::string::npos)
      << library.output;

  for (unsigned size : {32u, 48u, 128u, 256u}) {
    const fs::path png =
        prefix / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / icon;
    // The size is read from the image data, so an icon put into the wrong size folder is noticed.
    EXPECT_EQ(png_size(file_text(png)), std::make_pair(size, size)) << png;
  }
  // The scalable icon is the page's own drawing.
  EXPECT_EQ(file_text(prefix / "share/icons/hicolor/scalable/apps/ru.varnelo.local.svg"),
            file_text(VELMORA_ICON_SVG));

  // The manual page and the changelog, compressed; the licences in Debian's
  // machine-readable copyright format.
  const auto gunzipped = [](const fs::path& file) {
    // Decompresses to the standard output and so leaves the tree as it was.
    return run_command("gzip -dc " + shell_quote(file.string()));
  };
  const CommandOutput man = gunzipped(prefix / "share/man/man1/velmora.1.gz");
  EXPECT_EQ(man.status, 0) << man.output;
  EXPECT_TRUE(man.output.starts_with(".TH VELMORA 1 ")) << man.output;
  const CommandOutput changelog = gunzipped(prefix / "share/doc/velmora/changelog.gz");
  EXPECT_EQ(changelog.status, 0) << changelog.output;
  EXPECT_TRUE(changelog.output.starts_with("velmora (0.0.5) ")) << changelog.output;
  EXPECT_TRUE(file_text(prefix / "share/doc/velmora/copyright")
                  .starts_with("Format: https://www.debian.org/doc/packaging-manuals/"
                               "copyright-format/1.0/\n"));

  // The desktop entry: valid, in Russian, started by name, and grouped with
  // the window by its class (checked against the real window elsewhere).
  const fs::path desktop = prefix / "share/applications/ru.varnelo.local.desktop";
  const CommandOutput valid = run_command("desktop-file-validate " + shell_quote(desktop.string()));
  EXPECT_EQ(valid.status, 0) << valid.output;
  // The validator may print warnings and still exit with 0, so its output has to be empty too.
  EXPECT_EQ(valid.output, "");
  // A key that is absent reads as an empty string through operator[], so it shows up below as an
  // ordinary mismatch.
  auto keys = desktop_entry_keys(desktop);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Велмора");
  EXPECT_EQ(keys["Comment"], "Помощник в поиске работы и развитии карьеры на вашем компьютере");
  EXPECT_EQ(keys["Exec"], "velmora");
  EXPECT_EQ(keys["Icon"], kAppId);
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys["Categories"], "Office;");
  // Menus and launchers find it by Russian words for what it helps with.
  for (const char* word : {"работа;", "вакансии;", "резюме;", "собеседование;", "карьера;"})
    EXPECT_NE(keys["Keywords"].find(word), std::string::npos) << word << " in " << keys["Keywords"];
  EXPECT_EQ(keys["StartupWMClass"], "Ru.varnelo.local");

  // The AppStream metainfo: valid, and naming the desktop entry it describes.
  const fs::path metainfo = prefix / "share/metainfo/ru.varnelo.local.metainfo.xml";
  // Works without the network, so the result doesn't depend on whether the URLs in the file can be
  // reached.
  const CommandOutput checked =
      run_command("appstreamcli validate --no-net --explain " + shell_quote(metainfo.string()));
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output.find("W: "), std::string::npos) << checked.output;
  EXPECT_EQ(checked.output.find("E: "), std::string::npos) << checked.output;
  const std::string xml = file_text(metainfo);
  for (const char* part :
       {"<id>ru.varnelo.local</id>", "<name>Велмора</name>",
        "<launchable type=\"desktop-id\">ru.varnelo.local.desktop</launchable>",
        "<developer_name>Varnelo</developer_name>", "<content_rating type=\"oars-1.1\"/>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in\n" << xml;
  // No release is listed while no release date is known.
  EXPECT_EQ(xml.find("<release"), std::string::npos) << xml;
}

void expect_installed_app_answers(const fs::path& prefix) {
  // Leaves before anything is written into the tree, and marks the calling test as skipped.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path models = prefix / "share/velmora/models";
  ASSERT_TRUE(fs::is_directory(models));
  // A fatal failure in the helper returns only from the helper. This wrapper ends the check here
  // too, rather than starting the program with half of its models.
  ASSERT_NO_FATAL_FAILURE(place_tiny_models(models));

  HttpServer downloads;         // has nothing: every model must come from the tree
  AppUnderDriver under_driver;  // a data folder with the size set, and no models
  const fs::path& data = under_driver.data();
  // The temporary stream is closed at the end of this statement, so the settings are complete on
  // disk before the program starts.
  std::ofstream(data / "settings.json") << R"({"modelTier":"small"})";

  // The loader searches LD_LIBRARY_PATH before the binary's runpath, so a value inherited from the
  // test run could supply another copy of ONNX Runtime. Emptying it leaves the runpath in charge.
  ASSERT_TRUE(under_driver.start_driver(downloads.base_url(), {"LD_LIBRARY_PATH="}))
      << "WebKitWebDriver cannot be started";
  WebDriver d(under_driver.port());
  WebDriverResponse created = d.start_session((prefix / "bin/velmora").string(), {"--automation"});
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  const auto apps = children_of(under_driver.pid(), true);
  // The memory map and window checks need the program's own pid. With more than one child it would
  // be unclear which process to inspect.
  ASSERT_EQ(apps.size(), 1u);
  const pid_t app = apps.front();

  // ONNX Runtime comes from the tree, not from the build's copy.
  EXPECT_TRUE(maps_file(app, fs::canonical(prefix / "lib/velmora/libonnxruntime.so.1")));

  ASSERT_TRUE(d.wait_for("document.querySelector('#model-status[data-state=ready]')", 60s))
      << d.execute("return document.getElementById('model-status')?.textContent").dump();
  // Polls the memory map, so the page's ready mark alone is not taken as proof that the file in
  // this tree was loaded.
  EXPECT_TRUE(wait_maps_file(app, fs::canonical(models / "model-s.gguf"), 10s));
  EXPECT_TRUE(wait_maps_file(app, fs::canonical(models / "embed.gguf"), 30s))
      << "the embedding model was not loaded from the resource folder";

  // A question gets the model's reply.
  ASSERT_TRUE(d.wait_for("!document.getElementById('message-input').disabled", 30s));
  ASSERT_TRUE(d.type("#message-input", "Как дела?")) << d.last_error();
  ASSERT_TRUE(d.wait_for("!document.getElementById('send-button').disabled", 10s));
  ASSERT_TRUE(d.click("#send-button")) << d.last_error();
  // The chain yields a falsy value until the message exists and is marked done, and then the text
  // itself. A finished but empty reply is falsy too and so ends in the timeout.
  auto reply = d.wait_for(
      "((m) => m && m.dataset.state === 'done' && "
      "m.querySelector('[data-testid=message-content]').textContent)(document.querySelector('" +
          std::string(kAssistant) + "'))",
      60s);
  ASSERT_TRUE(reply) << d.execute("return document.getElementById('messages').textContent").dump();
  EXPECT_EQ(trimmed(reply->get<std::string>()), kReply);

  // Reading it aloud uses the voice of the resource folder.
  ASSERT_TRUE(d.click(std::string(kAssistant) + " [data-testid=read-aloud]")) << d.last_error();
  // Looks for WAV data in the audio element's source, so the check doesn't depend on sound being
  // played.
  auto audio = d.wait_for(
      "((src) => src.startsWith('data:audio/wav;base64,'))"
      "(document.getElementById('tts-audio').src)",
      60s);
  EXPECT_TRUE(audio)
      << d.execute("return document.getElementById('speech-error')?.textContent").dump();

  // Nothing was fetched and nothing was put into the data folder's models/.
  for (const char* name :
       {"model-s.gguf", "model-m.gguf", "embed.gguf", "tts.onnx", "tts.onnx.json"})
    EXPECT_EQ(downloads.requests(name), 0) << name;
  // On disk the voice goes by its Piper names, unlike the tts names used for the requests above.
  for (const char* name : {"model-s.gguf", "embed.gguf", "Piper.onnx", "Piper.onnx.json"})
    EXPECT_FALSE(fs::exists(data / "models" / name)) << name;

  // The window reports the class that the desktop entry names, and the
  // entry's name (the identifier) as its instance.
  const std::string wm_class =
      desktop_entry_keys(prefix / "share/applications/ru.varnelo.local.desktop")["StartupWMClass"];
  const auto classes = window_classes_of(app);
  // Without this, an empty list would let the loop below pass with nothing checked.
  ASSERT_FALSE(classes.empty()) << "no window of the program on the display";
  for (const auto& [instance, klass] : classes) {
    EXPECT_EQ(instance, kAppId);
    EXPECT_EQ(klass, wm_class);
  }

  // The session ends last, because the window and memory map checks need the program still
  // running.
  WebDriverResponse closed = d.end_session();
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace velmora::testing
