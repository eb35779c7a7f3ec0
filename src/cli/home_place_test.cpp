#include "cli/home_place.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(HomePlace, TheDataHomeAroundAWorktreeIsFoundFromAnyDepth) {
#ifdef _WIN32
  GTEST_SKIP() << "the cases are spelled as POSIX paths; on Windows a rooted path without a "
                  "drive letter is not absolute";
#endif
  EXPECT_EQ(home_around("/h/psyches/tracked/agents/brisk"), std::filesystem::path("/h"));
  EXPECT_EQ(home_around("/h/psyches/tracked/agents/brisk/sub/dir"), std::filesystem::path("/h"));
  EXPECT_EQ(home_around("/h/psyches/tracked/agents"), std::nullopt);
  EXPECT_EQ(home_around("/work/project"), std::nullopt);
}

TEST(HomePlace, ItsSourceIsNamedAsTheUserGaveIt) {
  EXPECT_EQ(home_source_text(HomeSource::Option), "--home");
  EXPECT_EQ(home_source_text(HomeSource::Environment), "ZEM_HOME");
  EXPECT_EQ(home_source_text(HomeSource::Default), "default");
  HomePlace place{"/h", HomeSource::Environment, false, false};
  EXPECT_EQ(home_place_words(place), "/h (from ZEM_HOME, does not exist yet)");
  place.exists = true;
  EXPECT_EQ(home_place_words(place), "/h (from ZEM_HOME)");
}

}  // namespace
}  // namespace vesk::cli
