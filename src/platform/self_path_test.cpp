// Tests of finding the running executable.
#include "platform/self_path.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

TEST(SelfPath, NamesThisTestProgram) {
  const auto path = current_executable_path();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_TRUE(path.value().is_absolute());
#ifdef _WIN32
  EXPECT_EQ(path.value().filename(), "vesk_unit_tests.exe");  // Windows names keep ".exe"
#else
  EXPECT_EQ(path.value().filename(), "vesk_unit_tests");
#endif
  EXPECT_TRUE(std::filesystem::is_regular_file(path.value()));
}

}  // namespace
}  // namespace vesk::platform
