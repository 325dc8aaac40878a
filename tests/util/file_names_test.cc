#include "util/file_names.h"

#include <gtest/gtest.h>

namespace ab {
namespace {

// Files already received and table caches already written live there; moving the folder would
// orphan them.
TEST(TempDirTest, IsTheTempFolderDirectlyUnderTheBase) {
  EXPECT_EQ(TempDir("/srv/bridge"), std::filesystem::path("/srv/bridge/temp"));
  EXPECT_EQ(TempDir("/srv/bridge/"), std::filesystem::path("/srv/bridge/temp"));
  EXPECT_EQ(TempDir(""), std::filesystem::path("temp"));
}

}  // namespace
}  // namespace ab
