// The copyright file's maker (packaging/make_copyright.py) on a small
// stand-in for the build's inputs: a llama.cpp checkout, an ONNX Runtime
// folder and a page with npm packages, one of them a dependency of another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/install/installed_app.h"
#include "tests/support/files.h"
#include "tests/tts/tiny_voice.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::run_command;
using testing::shell_quote;
using testing::write_text;

// Serves both as an input, in the ONNX Runtime notices and in inner's LICENSE, and as the text the
// maker must recognise and replace with a pointer to this same path.
const std::string kApache = file_text("/usr/share/common-licenses/Apache-2.0");

// Each test gets a fresh fixture and so a fresh input tree, which lets a test delete parts of it
// without touching the others.
class CopyrightFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty text the notices and inner's LICENSE would hold no terms to replace. A fatal
    // failure here also keeps the test body from running.
    ASSERT_FALSE(kApache.empty());
    write_text(dir_ / "llama/src/LICENSE", "MIT License\n\nCopyright (c) 2023 The ggml authors\n");
    // The identity is given on the command line, so the commit does not depend on the git
    // configuration of the machine. The steps are joined with &&, so a failure of any one gives a
    // nonzero status.
    ASSERT_EQ(run_command("cd " + shell_quote((dir_ / "llama/src").string()) +
                          " && git init -q && git add LICENSE && git -c user.name=t"
                          " -c user.email=t@t commit -qm l")
                  .status,
              0);
    write_text(dir_ / "ort/LICENSE", "MIT License\n\nCopyright (c) Microsoft Corporation\n");
    // The CRLF line ends are deliberate: the first test requires that no carriage return reaches
    // the output.
    write_text(dir_ / "ort/ThirdPartyNotices.txt",
               "THIRD PARTY NOTICES\r\n\r\nabseil-cpp\r\n" + kApache + "\r\n_____\r\n");
    // The 29 must come out as "C API version 29"; it is separate from the package version that
    // make() passes.
    write_text(dir_ / "ort/include/onnxruntime_c_api.h", "#define ORT_API_VERSION 29\n");
    // A Debian copyright file of a header-only library: its headers' holders
    // and the Expat text are listed; the packaging's own holders are not.
    write_text(dir_ / "nlohmann/copyright",
               "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
               "Files: *\nCopyright: 2013-2022 Niels Lohmann\nLicense: Expat\n\n"
               "Files: include/nlohmann/detail/x.hpp\nCopyright: 2009 Florian Loitsch\n"
               "License: Expat\n\nFiles: debian/*\nCopyright: 2016 Packager\nLicense: Expat\n\n"
               "License: Expat\n Permission is hereby granted.\n .\n AS IS.\n");
    // Only shown is a runtime dependency. The page does not name inner, which can be found only
    // through shown's own package.json.
    write_text(dir_ / "web/package.json",
               R"({"dependencies": {"shown": "^1"}, "devDependencies": {"tool": "^1"}})");
    write_text(dir_ / "web/node_modules/shown/package.json",
               R"({"name": "shown", "version": "1.2.3", "license": "MIT",
                   "dependencies": {"inner": "^4"}})");
    write_text(
        dir_ / "web/node_modules/shown/LICENSE",
        "The MIT License\n\nCopyright (c) 2015-present Jane Doe\n\nPermission is granted.\n");
    // The raw string needs the j delimiter because the licence value ends in a parenthesis
    // followed by a quote, which would close a plain one. The expected output drops the
    // parentheses and writes "or" in lower case.
    write_text(dir_ / "web/node_modules/inner/package.json",
               R"j({"name": "inner", "version": "4.0.1", "license": "(MPL-2.0 OR Apache-2.0)",
                   "author": "Inner Maker <inner@example.org>"})j");
    write_text(dir_ / "web/node_modules/inner/LICENSE", kApache);
    // It has no LICENSE file, unlike the packages that are to be listed.
    write_text(dir_ / "web/node_modules/tool/package.json",
               R"({"name": "tool", "version": "9.9.9", "license": "MIT"})");
  }

  // Runs the maker on the fixture's tree and gives its status and output. It does not create the
  // folder of out_, so a test does that first. The contact is quoted because the shell would take
  // its angle brackets as redirections.
  testing::CommandOutput make() {
    return run_command(
        std::string(VELMORA_PYTHON) + " " + shell_quote(VELMORA_MAKE_COPYRIGHT) + " --out " +
        shell_quote(out_.string()) +
        " --name Велмора --contact 'Varnelo <packages@varnelo.ru>' --holder Varnelo"
        " --homepage https://varnelo.ru/ --llama-src " +
        shell_quote((dir_ / "llama/src").string()) + " --llama-package-version 3.21.1 --ort-dir " +
        shell_quote((dir_ / "ort").string()) + " --ort-package-version 0.4.9 --web " +
        shell_quote((dir_ / "web").string()) + " --nlohmann-doc " +
        shell_quote((dir_ / "nlohmann").string()));
  }

  testing::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  fs::path out_ = dir_ / "out/copyright";
};

// The parts are looked for one by one, so their order is not checked and one run reports every
// missing part.
TEST_F(CopyrightFile, ListsThePagesPackagesWithTheirDependenciesAndPointsToDebiansLicences) {
  fs::create_directories(out_.parent_path());
  auto made = make();
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string text = file_text(out_);
  for (const char* part : {
           "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: Велмора\nUpstream-Contact: Varnelo <packages@varnelo.ru>\n",
           "Files: llama.cpp/*\nCopyright: 2023 The ggml authors\nLicense: Expat\n",
           "Files: usr/lib/velmora/libonnxruntime.so.1\nCopyright: Microsoft Corporation\n",
           "ONNX Runtime (C API version 29)",
           // The notices' copy of the Apache terms points to Debian's copy.
           " abseil-cpp\n .\n [The terms of the Apache License 2.0: on Debian systems, in\n"
           " /usr/share/common-licenses/Apache-2.0.]\n",
           "Files: web/node_modules/shown/*\nCopyright: 2015-present Jane Doe\nLicense: Expat\n"
           " The MIT License\n .\n Copyright (c) 2015-present Jane Doe\n .\n Permission is "
           "granted.\nComment: shown 1.2.3, from npm;",
           "Files: nlohmann-json/*\nCopyright: 2013-2022 Niels Lohmann\n"
           "           2009 Florian Loitsch\nLicense: Expat\n Permission is hereby granted.\n .\n"
           " AS IS.\nComment: nlohmann/json, the headers of Debian's nlohmann-json3-dev ",
           // A dependency of a dependency, its holder from package.json, its
           // licence a common one.
           "Files: web/node_modules/inner/*\nCopyright: Inner Maker <inner@example.org>\n"
           "License: MPL-2.0 or Apache-2.0\n On Debian systems, the full text of this licence is "
           "in\n /usr/share/common-licenses/Apache-2.0.\nComment: inner 4.0.1, from npm;",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nnot in:\n" << text;
  // This heading stands in the full Apache text, which enters through two inputs; both copies must
  // have been replaced.
  EXPECT_EQ(text.find("TERMS AND CONDITIONS"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The search covers the whole output, so the word may not occur in any fixture text or generated
  // comment either.
  EXPECT_EQ(text.find("tool"), std::string::npos) << "a build tool is not shipped";
  EXPECT_EQ(text.find("Packager"), std::string::npos);
}

TEST_F(CopyrightFile, APackageWithoutItsLicenceStopsTheBuildAndWritesNothing) {
  fs::create_directories(out_.parent_path());
  // The package.json stays and still declares a licence, so the test shows that the declaration
  // alone is not enough.
  fs::remove(dir_ / "web/node_modules/inner/LICENSE");
  auto made = make();
  EXPECT_NE(made.status, 0);
  EXPECT_NE(made.output.find("make_copyright: no licence file in " +
                             (dir_ / "web/node_modules/inner").string()),
            std::string::npos)
      << made.output;
  // Checks the folder and not just out_, so a partly written file under another name fails too.
  // The folder must exist, as is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(out_.parent_path()));

  // So does a package that is not installed.
  fs::remove_all(dir_ / "web/node_modules/inner");
  // Now shown still asks for inner but its folder is gone, so the message names the package
  // instead of a path.
  made = make();
  EXPECT_NE(made.status, 0);
  EXPECT_NE(made.output.find("inner is not installed"), std::string::npos) << made.output;
  EXPECT_TRUE(fs::is_empty(out_.parent_path()));
}

}  // namespace
}  // namespace velmora
