// Payload commits of real sizes and awkward names: a large log, many new files, a long
// message, and names that git would otherwise read as patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;

class LargePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = ensure_worktree("brisk");
    ASSERT_TRUE(result.ok()) << result.error().debug();
    worktree_ = result.value();
  }
  std::vector<std::string> files_in_head() {
    std::vector<std::string> names;
    const std::string listed =
        git_ok(worktree_, {"show", "--format=", "--name-only", "-z", "HEAD"});
    std::size_t start = 0;
    while (start < listed.size()) {
      const std::size_t end = listed.find('\0', start);
      names.push_back(listed.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return names;
  }

  test::IsolatedGitConfig config_;
  test::ScopedDataHome home_;
  fs::path worktree_;
};

TEST_F(LargePayload, A27MegabyteLogCommits) {
  // Bytes that do not compress, so git has the full work of storing them.
  std::string log(std::size_t{27} * 1024 * 1024, '\0');
  std::uint32_t state = 12345;
  for (char& c : log) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  test::write_file(worktree_ / "daemon.log", log);

  auto result = commit_agent_payload("brisk", {"daemon.log"}, "big log");
  ASSERT_TRUE(result.ok()) << result.error().debug() << " " << result.error().context();
  EXPECT_EQ(files_in_head(), std::vector<std::string>{"daemon.log"});
}

TEST_F(LargePayload, TenThousandNewFilesInADirectoryCommit) {
  fs::create_directories(worktree_ / "notes");
  for (int i = 0; i < 10000; ++i) {
    test::write_file(worktree_ / "notes" / ("n" + std::to_string(i) + ".md"),
                     "note " + std::to_string(i) + "\n");
  }
  auto result = commit_agent_payload("brisk", {"notes"}, "many notes");
  ASSERT_TRUE(result.ok()) << result.error().debug() << " " << result.error().context();
  EXPECT_EQ(git_ok(worktree_, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(files_in_head().size(), 10000u);
}

TEST_F(LargePayload, ManyNamedFilesGoToGitTogether) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    names.push_back("file-" + std::to_string(i) + ".md");
    test::write_file(worktree_ / names.back(), std::to_string(i));
  }
  auto result = commit_agent_payload("brisk", names, "a thousand names");
  ASSERT_TRUE(result.ok()) << result.error().debug() << " " << result.error().context();
  EXPECT_EQ(files_in_head().size(), 1000u);
}

TEST_F(LargePayload, AMessageOf130KilobytesCommitsWhole) {
  std::string message = "long subject\n\n";
  while (message.size() < std::size_t{130} * 1024)
    message += "a line of the body that goes on and on\n";
  message.pop_back();
  test::write_file(worktree_ / "m.md", "m\n");

  auto result = commit_agent_payload("brisk", {"m.md"}, message);
  ASSERT_TRUE(result.ok()) << result.error().debug();
  const std::string body = git_ok(worktree_, {"log", "-1", "--format=%B"});
  EXPECT_EQ(body.rfind(message + "\n\nMachine: ", 0), 0u);
}

TEST_F(LargePayload, NamesAreLiteralNeverPatternsOrMagic) {
  // Each name read as a pattern would also match a.md, or read as magic the whole tree.
#ifdef _WIN32
  // No Windows name holds '*' or ':'.
  const std::vector<std::string> named{"[ab].md"};
#else
  const std::vector<std::string> named{"*.md", ":(top)", "[ab].md"};
#endif
  for (const std::string& name : named) test::write_file(worktree_ / name, name + "\n");
  test::write_file(worktree_ / "a.md", "not named\n");
  test::write_file(worktree_ / "never-named.txt", "not named either\n");

  auto result = commit_agent_payload("brisk", named, "literal names");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(files_in_head(), named);
  // The files that only a pattern would have matched stay untracked.
  EXPECT_EQ(git_ok(worktree_, {"status", "--porcelain", "--untracked-files=all"}),
            "?? a.md\n?? never-named.txt");
}

}  // namespace
}  // namespace vesk
