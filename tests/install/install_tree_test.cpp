// The install tree that `cmake --install <build> --prefix <prefix>` makes
// (the test run makes it once, before these tests): its files, and the
// installed program started from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/install/installed_app.h"
#include "tests/support/files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(InstallTree, HoldsTheProgramItsLibraryResourceFolderEntryIconsAndMetainfo) {
  ASSERT_TRUE(fs::is_directory(VELMORA_INSTALL_PREFIX)) << "not installed: " VELMORA_INSTALL_PREFIX;
  testing::expect_installed_files(VELMORA_INSTALL_PREFIX);
}

TEST(InstallTree, InstalledProgramLoadsTheModelsOfItsResourceFolderAndAnswers) {
  ASSERT_TRUE(fs::is_directory(VELMORA_INSTALL_PREFIX)) << "not installed: " VELMORA_INSTALL_PREFIX;
  // A copy of its own, so the models put into it leave the tree as installed.
  testing::TempDir copy;
  fs::copy(VELMORA_INSTALL_PREFIX, copy / "prefix", fs::copy_options::recursive);
  testing::expect_installed_app_answers(copy / "prefix");
}

}  // namespace
}  // namespace velmora
