// The Debian package that CPack makes from the install rules (the test run
// makes it once, before these tests): its control fields and file list, read
// with dpkg-deb, and its contents, extracted with dpkg -x, started as they
// are. Nothing is installed on the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/install/installed_app.h"
#include "tests/support/files.h"
#include "tests/tts/tiny_voice.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::shell_quote;

const std::string kDeb = VELMORA_DEB_FILE;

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
  EXPECT_EQ(control_field("Description").substr(0, std::string("Велмора\n").size()), "Велмора\n");
  EXPECT_EQ(control_field("Homepage"), "https://varnelo.ru/");
  EXPECT_FALSE(control_field("Maintainer").empty());

  // Depends: what dpkg-shlibdeps found for the binary's libraries, and the
  // voice data and the link opener; ONNX Runtime is inside the package.
  std::set<std::string> names;
  std::stringstream depends(control_field("Depends"));
  for (std::string item; std::getline(depends, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    names.insert(item.substr(0, item.find_first_of(" (")));
  }
  for (const char* name :
       {"espeak-ng-data", "xdg-utils", "libc6", "libstdc++6", "libwebkit2gtk-4.1-0", "libgtk-3-0",
        "libcurl4", "libespeak-ng1", "libssl3", "libicu72", "libbrotli1"})
    EXPECT_TRUE(names.count(name)) << name << " missing in: " << control_field("Depends");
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
    const auto at = line.find(" ./");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string path = line.substr(at + 3);
    if (line.front() != 'd') files.insert(path);
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    if (path == "usr/bin/velmora") {
      EXPECT_EQ(line.substr(0, 10), "-rwxr-xr-x") << line;
    } else if (path == "usr/lib/velmora/libonnxruntime.so.1") {
      EXPECT_EQ(line.substr(0, 10), "-rw-r--r--") << line;
    }
  }
  EXPECT_EQ(files, (std::set<std::string>{
                       "usr/bin/velmora",
                       "usr/lib/velmora/libonnxruntime.so.1",
                       "usr/share/applications/ru.varnelo.local.desktop",
                       "usr/share/icons/hicolor/128x128/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/256x256/apps/ru.varnelo.local.png",
                       "usr/share/icons/hicolor/32x32/apps/ru.varnelo.local.png",
                       "usr/share/metainfo/ru.varnelo.local.metainfo.xml",
                   }));
  EXPECT_NE(listing.output.find(" ./usr/share/velmora/models/\n"), std::string::npos)
      << listing.output;
}

TEST(DebPackage, ExtractedContentsStartAndAnswer) {
  ASSERT_TRUE(fs::is_regular_file(kDeb)) << "no package: " << kDeb;
  testing::TempDir root;
  auto extracted = run_command("dpkg -x " + shell_quote(kDeb) + " " + shell_quote(root.path()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  testing::expect_installed_files(root / "usr");
  testing::expect_installed_app_answers(root / "usr");
}

}  // namespace
}  // namespace velmora
