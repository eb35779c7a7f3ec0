// Tests of reading entry sizes from index files that git itself wrote, in each version it
// writes, and from files this reader must not guess at.
#include "common/tracked/index_sizes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace vesk {
namespace {

using test::git_ok;
using Sizes = std::vector<std::optional<std::uint32_t>>;

constexpr std::uintmax_t ANY_SIZE = std::uintmax_t{64} * 1024 * 1024;

// A repository whose index holds a.md (3 bytes), docs/b.md (7 bytes) and, in the middle of
// the sorted entries, a name long enough to need its full length field.
class IndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    git_ok(repo_.path(), {"init", "-q"});
    test::write_file(repo_ / "a.md", "aa\n");
    fs::create_directories(repo_ / "docs");
    test::write_file(repo_ / "docs" / "b.md", "bbbbbb\n");
    test::write_file(repo_ / "docs" / long_name_, "long\n");
    git_ok(repo_.path(), {"add", "a.md", "docs"});
  }
  fs::path index() const { return repo_ / ".git" / "index"; }
  // The version in the index's header, the last of its second four bytes.
  int version() const { return test::read_file(index()).at(7); }
  std::optional<Sizes> sizes() const {
    return index_entry_sizes(index(), {"docs/b.md", "a.md", "new.md", "docs/" + long_name_},
                             ANY_SIZE);
  }

  test::IsolatedGitConfig config_;
  test::TempDir repo_;
  std::string long_name_ = std::string(200, 'n') + ".md";
};

TEST_F(IndexFile, EachVersionGitWritesGivesTheSizesOfItsEntries) {
  const Sizes expected = {7, 3, std::nullopt, 5};
  ASSERT_EQ(version(), 2);
  EXPECT_EQ(sizes(), expected);
  // An intent-to-add entry carries the extended flags of version 3.
  test::write_file(repo_ / "later.md", "later\n");
  git_ok(repo_.path(), {"add", "-N", "later.md"});
  ASSERT_EQ(version(), 3);
  EXPECT_EQ(sizes(), expected);
  git_ok(repo_.path(), {"update-index", "--index-version", "4"});
  ASSERT_EQ(version(), 4);
  EXPECT_EQ(sizes(), expected);
  // The extensions after the entries (a cached tree here) are passed over.
  git_ok(repo_.path(), {"rm", "-q", "--cached", "later.md"});
  git_ok(repo_.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "c"});
  EXPECT_EQ(sizes(), expected);
}

TEST_F(IndexFile, WhatItCannotFollowInFullGivesNothing) {
  ASSERT_TRUE(sizes().has_value());
  EXPECT_EQ(index_entry_sizes(index(), {"a.md"}, 64), std::nullopt);  // larger than allowed
  EXPECT_EQ(index_entry_sizes(repo_ / "missing", {"a.md"}, ANY_SIZE), std::nullopt);

  const std::string whole = test::read_file(index());
  test::write_file(repo_ / "cut", whole.substr(0, whole.size() - 30));
  EXPECT_EQ(index_entry_sizes(repo_ / "cut", {"a.md"}, ANY_SIZE), std::nullopt);
  test::write_file(repo_ / "longer", whole + "extra");
  EXPECT_EQ(index_entry_sizes(repo_ / "longer", {"a.md"}, ANY_SIZE), std::nullopt);
  test::write_file(repo_ / "text", "not an index at all\n");
  EXPECT_EQ(index_entry_sizes(repo_ / "text", {"a.md"}, ANY_SIZE), std::nullopt);

  // A split index keeps its entries in a file of its own.
  git_ok(repo_.path(), {"update-index", "--split-index"});
  EXPECT_EQ(sizes(), std::nullopt);
}

}  // namespace
}  // namespace vesk
