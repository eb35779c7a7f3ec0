/*
 * Checks with made-up paths, creating no data home, how a directory is traced back to the home
 * around it and how a home is worded in messages.
 */
#include "cli/home_place.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::cli {
namespace {

// Where absolute paths start: on Windows a rooted path needs a drive to be absolute.
#ifdef _WIN32
const std::string ROOT = "C:";
#else
const std::string ROOT;
#endif

TEST(HomeLocation, TheDataHomeAroundAWorktreeIsFoundFromAnyDepth) {
  const std::filesystem::path home = ROOT + "/h";
  EXPECT_EQ(home_around(ROOT + "/h/psyches/tracked/agents/brisk"), home);
  // The walk tries dir, then sub, and matches at brisk, four levels below /h.
  EXPECT_EQ(home_around(ROOT + "/h/psyches/tracked/agents/brisk/sub/dir"), home);
  // With no id after agents, four levels up is the root, whose layout does not match.
  EXPECT_EQ(home_around(ROOT + "/h/psyches/tracked/agents"), std::nullopt);
  EXPECT_EQ(home_around(ROOT + "/work/project"), std::nullopt);
}

TEST(HomeLocation, ItsSourceIsNamedAsTheUserGaveIt) {
  EXPECT_EQ(home_source_text(HomeSource::Option), "--home");
  EXPECT_EQ(home_source_text(HomeSource::Environment), "ZEM_HOME");
  EXPECT_EQ(home_source_text(HomeSource::Default), "default");
  HomeLocation place{"/h", HomeSource::Environment, false, false};
  EXPECT_EQ(home_place_words(place), "/h (from ZEM_HOME, does not exist yet)");
  // Only exists drops the suffix; is_directory stays false and is not consulted.
  place.exists = true;
  EXPECT_EQ(home_place_words(place), "/h (from ZEM_HOME)");
}

}  // namespace
}  // namespace vesk::cli
