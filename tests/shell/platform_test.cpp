/*
 * Checks what the program asks of the system: its data, executable and resource folders, the
 * installed memory, and opening a link. The folder rules are tested first as a function of two
 * given values and then through the real environment. The link tests put a temporary folder in
 * PATH, so that the opener found there is a script that records its arguments, or no opener at
 * all. They then look in /proc to see that no child process is left behind.
 */
#include "shell/platform.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ScopedEnv;

// mkdtemp replaces the X's in place, so the name has to be a writable string. Without a folder the
// tests cannot go on, hence the abort.
fs::path make_temp_dir() {
  std::string tmpl = ::testing::TempDir() + "platform-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  // An empty or relative value counts as unset: "relative/dir" falls back to HOME, and a relative
  // HOME leaves nothing to use.
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: error
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/ru.varnelo.local"},
      {nullptr, "/home/u", "/home/u/.local/share/ru.varnelo.local"},
      {"", "/home/u", "/home/u/.local/share/ru.varnelo.local"},
      {"relative/dir", "/home/u", "/home/u/.local/share/ru.varnelo.local"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
      {"relative", "also-relative", nullptr},
  };
  for (const auto& c : cases) {
    auto got = app_data_dir_from(c.xdg, c.home);
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->string(), c.expected);
    } else {
      ASSERT_FALSE(got);
      // rfind with start position 0 finds the text only at the very beginning, so this is a prefix
      // check.
      EXPECT_EQ(got.error().rfind("cannot resolve AppLocalData path: ", 0), 0u) << got.error();
    }
  }
}

TEST(DataFolder, ErrorWhenNeitherVariableIsSet) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  auto got = app_data_dir();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "cannot resolve AppLocalData path: neither XDG_DATA_HOME nor HOME names an absolute "
            "folder");
}

TEST(DataFolder, UsesTheEnvironment) {
  ScopedEnv xdg("XDG_DATA_HOME", "/tmp/velmora-xdg");
  auto got = app_data_dir();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->string(), "/tmp/velmora-xdg/ru.varnelo.local");
}

TEST(ProgramFolders, ExecutableAndResources) {
  auto exe = executable_dir();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, fs::read_symlink("/proc/self/exe").parent_path());
  auto resources = resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  // The resources lie beside the executable's folder: a program in /opt/x/bin looks in
  // /opt/x/share/velmora.
  EXPECT_EQ(*resources, (exe->parent_path() / "share" / "velmora"));
}

TEST(Memory, ReportsInstalledMemory) {
  auto total = total_memory();
  ASSERT_TRUE(total.has_value());
  // The figure is in bytes and differs by machine, so only a floor of 256 MiB is checked. The same
  // memory given in kilobytes would usually fall below it: 16 GiB would read as 16,777,216.
  EXPECT_GT(*total, 256ull << 20);
}

// Our own children that are still there (running or zombies).
std::vector<std::string> child_states() {
  std::vector<std::string> out;
  const long self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process may end between the listing
    // and the read; both are skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are read after the last one: "812 (a) b) S 640" gives state S and parent 640.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(entry.path().filename().string() + ":" + state);
  }
  return out;
}

class OpenLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    record_ = dir_ / "argv.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An xdg-open that writes its arguments, one a line, to argv.txt.
  void install_fake_opener() {
    fs::path script = dir_ / "xdg-open";
    // The script writes to a .tmp file and renames it, so once argv.txt exists it is complete. It
    // calls mv by its full path because PATH holds only the test's folder.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << record_.string() << ".tmp'\n"
                          << "/bin/mv '" << record_.string() << ".tmp' '" << record_.string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  fs::path dir_, record_;
};

TEST_F(OpenLinkTest, StartsTheOpenerWithTheUrlAsItsOnlyArgument) {
  install_fake_opener();
  ScopedEnv path("PATH", dir_.c_str());
  // Shell syntax in the link stays text: no shell ever sees it.
  const std::string url = "https://example.com/a b?q=1&x=$(touch pwned);`id`|cat";
  ASSERT_TRUE(open_link(url));

  // One deadline covers both waits below: for the record, and then for the child to be gone.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::ifstream in(record_);
  std::stringstream got;
  got << in.rdbuf();
  // The script prints one line per argument, so a link split at its space would give two lines and
  // fail here.
  EXPECT_EQ(got.str(), url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));

  // The child is reaped: neither it nor a zombie of it stays.
  while (!child_states().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // This counts every child of the test process, so a child left by another test in the same run
  // would fail it too.
  EXPECT_TRUE(child_states().empty()) << ::testing::PrintToString(child_states());
}

// No script is installed, so the lookup in PATH finds nothing. The failure must come back from
// open_link itself, not stay in a child.
TEST_F(OpenLinkTest, MissingOpenerIsAnError) {
  ScopedEnv path("PATH", dir_.c_str());
  auto got = open_link("https://example.com/");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "open_url: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::platform
