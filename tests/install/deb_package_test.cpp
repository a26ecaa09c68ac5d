// The Debian package that CPack makes from the install rules (the test run
// makes it once, before these tests): its control fields and file list, read
// with dpkg-deb, its copyright file, the hardening of its binary, what
// lintian says of it, and its contents, extracted with dpkg -x, started as
// they are. Nothing is installed on the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/installed_app.h"
#include "tests/support/files.h"
#include "tests/tts/tiny_voice.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::shell_quote;

// Each test asserts first that this path is a regular file, so a missing package stops the test
// with one clear message instead of a string of failed commands.
const std::string kDeb = VELMORA_DEB_FILE;

// Runs dpkg-deb afresh for each call. The field name goes into the command unquoted, so it has to
// be a plain word. A failed command is recorded without stopping the test, since gtest's fatal
// assertions need a function that returns void. Only newlines at the end are removed, so a field
// of several lines keeps its inner ones.
std::string control_field(const std::string& field) {
  auto out = run_command("dpkg-deb -f " + shell_quote(kDeb) + " " + field);
  EXPECT_EQ(out.status, 0) << out.output;
  while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
  return out.output;
}

TEST(DebPackage, ControlFieldsComeFromTheConfigurationAndTheBinarysLibraries) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  EXPECT_EQ(control_field("Package"), "velmora");
  EXPECT_EQ(control_field("Version"), "0.0.5");
  EXPECT_EQ(control_field("Architecture"), "amd64");
  // The synopsis says what it is: the metainfo's summary.
  const std::string synopsis = "Помощник в поиске работы и развитии карьеры на вашем компьютере\n";
  // The expected text ends in a newline, so the match also proves that the first line stops there
  // and that a longer description follows it: control_field would have removed the newline of a
  // lone synopsis. Sizes are in bytes, so the Cyrillic text is cut at the right place.
  EXPECT_EQ(control_field("Description").substr(0, synopsis.size()), synopsis);
  EXPECT_EQ(control_field("Homepage"), "https://varnelo.ru/");
  EXPECT_EQ(control_field("Maintainer"), "Varnelo <packages@varnelo.ru>");

  // Depends: what dpkg-shlibdeps found for the binary's libraries, and the
  // voice data and the link opener; ONNX Runtime is inside the package.
  std::set<std::string> names;
  // Commas separate the items. For " libc6 (>= 2.36)" the leading space is erased and the name is
  // cut at the next space, leaving "libc6". An item without a version has no space or bracket, so
  // the whole of it is kept.
  std::stringstream depends(control_field("Depends"));
  for (std::string item; std::getline(depends, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    names.insert(item.substr(0, item.find_first_of(" (")));
  }
  for (const char* name : {"espeak-ng-data", "xdg-utils", "gstreamer1.0-plugins-good", "libc6",
                           "libstdc++6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4",
                           "libespeak-ng1", "libssl3", "libicu72", "libbrotli1"})
    EXPECT_TRUE(names.count(name)) << name << " missing in: " << control_field("Depends");
  // A substring search, so a packaged runtime would be caught whatever prefix or version its name
  // carries.
  for (const auto& name : names) EXPECT_EQ(name.find("onnxruntime"), std::string::npos) << name;
}

TEST(DebPackage, FileListIsTheInstallTreeUnderUsr) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  auto listing = run_command("dpkg-deb -c " + shell_quote(kDeb));
  ASSERT_EQ(listing.status, 0) << listing.output;
  // "-rwxr-xr-x root/root  123 2024-01-01 00:00 ./usr/bin/velmora"
  std::set<std::string> files;
  std::stringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    // The first " ./" marks where the path begins, and skipping its three characters leaves
    // "usr/bin/velmora" in the example above. The archive's root entry gives an empty path.
    const auto at = line.find(" ./");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string path = line.substr(at + 3);
    // The first character of the mode is the entry's type. Folders stay out of the set but still
    // go through the ownership check below.
    if (line.front() != 'd') files.insert(path);
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    if (path == "usr/bin/velmora") {
      // Ten characters are the type and the nine permission bits, so the mode must match exactly:
      // the program is executable for everybody, while the library is only readable.
      EXPECT_EQ(line.substr(0, 10), "-rwxr-xr-x") << line;
    } else if (path == "usr/lib/velmora/libonnxruntime.so.1") {
      EXPECT_EQ(line.substr(0, 10), "-rw-r--r--") << line;
    }
  }
  // Comparing whole sets makes an extra file fail as surely as a missing one, so a new install
  // rule needs a new line here.
  EXPECT_EQ(files, (std::set<std::string>{
                       "usr/bin/velmora",
                       "usr/lib/velmora/libonnxruntime.so.1",
                       "usr/share/applications/ru.varnelo.local.desktop",
                       "usr/share/doc/velmora/changelog.gz",
                       "usr/share/doc/velmora/copyright",
                       "usr/share/icons/hicolor/128x128/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/256x256/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/32x32/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/48x48/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/scalable/apps/ru.varnelo.local.svg",
                       "usr/share/lintian/overrides/velmora",
                       "usr/share/man/man1/velmora.1.gz",
                       "usr/share/metainfo/ru.varnelo.local.metainfo.xml",
                   }));
  // The models folder is shipped empty and so can't show up in the set of files. It is looked for
  // as a listing line that ends right after its slash.
  EXPECT_NE(listing.output.find(" ./usr/share/velmora/models/\n"), std::string::npos)
      << listing.output;
}

TEST(DebPackage, HasNoMaintainerScripts) {
  // The one shared library is private, found through the binary's RUNPATH:
  // nothing for ldconfig to do, so no postinst or postrm.
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  // The exit status is that of tar, the last command of the pipe. If dpkg-deb itself gave nothing,
  // the comparison of the members would fail instead.
  auto control = run_command("dpkg-deb --ctrl-tarfile " + shell_quote(kDeb) + " | tar -t");
  ASSERT_EQ(control.status, 0) << control.output;
  std::set<std::string> members;
  std::stringstream lines(control.output);
  for (std::string line; std::getline(lines, line);)
    if (line != "./") members.insert(line);
  EXPECT_EQ(members, (std::set<std::string>{"./control", "./md5sums"}));
}

TEST(DebPackage, LintianFindsNoErrorOrWarningAndEveryOverrideSaysWhy) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  // Every hint is read from the lines, the overridden ones too (which would
  // count towards --fail-on): the exit status only says that lintian ran.
  auto lintian =
      run_command("lintian -EvIL +pedantic --show-overrides --fail-on none " + shell_quote(kDeb));
  EXPECT_EQ(lintian.status, 0) << lintian.output;
  std::stringstream lines(lintian.output);
  // Holds the line before the current one. The loop header updates it after each pass, so the body
  // still sees the old value, and it is empty for the first line.
  std::string previous;
  int overrides = 0;
  for (std::string line; std::getline(lines, line); previous = line) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    // Hints the package once had: unhardened binary, no search words.
    EXPECT_EQ(line.find("hardening-"), std::string::npos) << line;
    EXPECT_EQ(line.find("desktop-entry-lacks-keywords-entry"), std::string::npos) << line;
    // lintian prints an override's comment as N: lines just before it.
    if (line.starts_with("O: ")) {
      ++overrides;
      EXPECT_TRUE(previous.starts_with("N: ")) << "no reason given for " << line;
    }
  }
  EXPECT_GT(overrides, 0) << lintian.output;  // the overrides file is read
}

TEST(DebPackage, BinaryIsBuiltWithDebiansHardeningFlags) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  testing::TempDir root;
  // Unpacks the files into the temporary folder without registering a package or running anything
  // from it.
  auto extracted = run_command("dpkg -x " + shell_quote(kDeb) + " " + shell_quote(root.path()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  const std::string binary = shell_quote((root / "usr/bin/velmora").string());
  auto dynamic = run_command("readelf -dW " + binary);
  // The match depends on readelf's column spacing. It looks at the FLAGS entry, not at FLAGS_1,
  // which has a line of its own.
  EXPECT_NE(dynamic.output.find("(FLAGS)              BIND_NOW"), std::string::npos)
      << dynamic.output;  // -z now
  EXPECT_NE(run_command("readelf -lW " + binary).output.find("GNU_RELRO"),
            std::string::npos);  // -z relro
  auto symbols = run_command("readelf --dyn-syms -W " + binary);
  // The helper functions are imported from the C library, so their names stay in the dynamic
  // symbol table even when the binary is stripped.
  EXPECT_NE(symbols.output.find(" __stack_chk_fail"), std::string::npos);  // stack protector
  // Matches fortified calls such as __memcpy_chk@GLIBC. The stack protector's __stack_chk_fail@
  // doesn't contain "_chk@", so it can't satisfy this check by itself.
  EXPECT_NE(symbols.output.find("_chk@"), std::string::npos);              // _FORTIFY_SOURCE
}

// The paragraphs of a deb822 file (blank-line separated), by their first field.
std::map<std::string, std::string> paragraphs_by_first_line(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(at, end - at);
    // The key is the whole first line with its value, such as "Files: *". A later paragraph with
    // the same first line would replace the earlier one.
    out[paragraph.substr(0, paragraph.find('\n'))] = paragraph;
    // Steps over the two newlines. After the last paragraph this lands past the end of the text,
    // which ends the loop.
    at = end + 2;
  }
  return out;
}

// Reads the version from the package as it lies in node_modules, so the expectation moves with
// what is installed there. A scoped name with a slash simply becomes two folder levels. A manifest
// without a version gives "unknown".
std::string npm_version(const std::string& name) {
  const std::string meta =
      testing::file_text(fs::path(VELMORA_WEB_DIR) / "node_modules" / name / "package.json");
  return nlohmann::json::parse(meta, nullptr, false).value("version", "unknown");
}

TEST(DebPackage, CopyrightNamesTheLicenceOfEachCopyItCarriesAtTheVersionBuilt) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  // Reads the one file straight from the archive's stream, without extracting the rest. The member
  // has to be named with its leading "./", as it is stored.
  auto text = run_command("dpkg-deb --fsys-tarfile " + shell_quote(kDeb) +
                          " | tar -xOf - ./usr/share/doc/velmora/copyright");
  ASSERT_EQ(text.status, 0) << text.output;
  auto paragraphs = paragraphs_by_first_line(text.output);
  ASSERT_TRUE(paragraphs.count(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
      << text.output.substr(0, 400);
  // Presence is asserted before each lookup because operator[] on the map would insert an empty
  // paragraph and upset the count at the end.
  ASSERT_TRUE(paragraphs.count("Files: *"));
  EXPECT_NE(paragraphs["Files: *"].find("Copyright: Varnelo\n"), std::string::npos);

  const auto commit =
      run_command("git -C " + shell_quote(VELMORA_LLAMA_SOURCE) + " rev-parse HEAD");
  ASSERT_EQ(commit.status, 0) << commit.output;
  struct Copy {
    std::string files, license, version_text, licence_words;
  };
  const std::vector<Copy> copies = {
      {"llama.cpp/*", "Expat", "commit " + commit.output.substr(0, 40), "MIT License"},
      {"nlohmann-json/*", "Expat", "nlohmann-json3-dev 3.", "Permission is hereby granted"},
      {"usr/lib/velmora/libonnxruntime.so.1", "Expat and ONNX-Runtime-third-party-notices",
       "com.github.asus4.onnxruntime 0.4.9", "THIRD PARTY SOFTWARE NOTICES AND INFORMATION"},
      {"web/node_modules/preact/*", "Expat", "preact " + npm_version("preact"), "MIT License"},
      {"web/node_modules/marked/*", "Expat", "marked " + npm_version("marked"), "Markdown"},
      {"web/node_modules/dompurify/*", "MPL-2.0 or Apache-2.0",
       "dompurify " + npm_version("dompurify"), "/usr/share/common-licenses/MPL-2.0"},
      {"web/node_modules/@fontsource-variable/inter/*", "OFL-1.1",
       "inter " + npm_version("@fontsource-variable/inter"), "SIL OPEN FONT LICENSE Version 1.1"},
      {"web/node_modules/@fontsource-variable/jetbrains-mono/*", "OFL-1.1",
       "jetbrains-mono " + npm_version("@fontsource-variable/jetbrains-mono"),
       "SIL OPEN FONT LICENSE Version 1.1"},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.files);
    ASSERT_TRUE(paragraphs.count("Files: " + copy.files));
    const std::string& paragraph = paragraphs["Files: " + copy.files];
    EXPECT_NE(paragraph.find("\nCopyright: "), std::string::npos) << paragraph;
    // The newlines on both sides make the licence match a full line: "Expat" is not satisfied by
    // "Expat and ONNX-Runtime-third-party-notices".
    EXPECT_NE(paragraph.find("\nLicense: " + copy.license + "\n"), std::string::npos) << paragraph;
    EXPECT_NE(paragraph.find(copy.version_text), std::string::npos) << paragraph;
    EXPECT_NE(paragraph.find(copy.licence_words), std::string::npos);
  }
  // Nothing else is listed: the page bundles no other package.
  EXPECT_EQ(paragraphs.size(), copies.size() + 2);
}

TEST(DebPackage, ExtractedContentsStartAndAnswer) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  testing::TempDir root;
  auto extracted = run_command("dpkg -x " + shell_quote(kDeb) + " " + shell_quote(root.path()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  // The file list has to be checked first: the next call writes model files into the tree's models
  // folder, and the list would no longer match.
  testing::expect_installed_files(root / "usr");
  testing::expect_installed_app_answers(root / "usr");
}

}  // namespace
}  // namespace velmora
