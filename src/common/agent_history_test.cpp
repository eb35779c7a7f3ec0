// Tests of reading an agent's payload commits and filtering them by their stamp.
#include "common/agent_history.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

// One record of `git log --format=PAYLOAD_LOG_FORMAT`.
std::string record(const std::string& id, const std::string& subject, const std::string& body) {
  // Each NUL is its own std::string(1, '\0'), because a "\0" inside a plain literal would end the
  // text there when it is made into a std::string. The short id is the first seven characters of
  // `id`, and the time is the same in every record.
  return id + std::string(1, '\0') + id.substr(0, 7) + std::string(1, '\0') + "1741064767" +
         std::string(1, '\0') + subject + std::string(1, '\0') + body + "\x1e\n";
}

// Keeps the order of the commits, so one comparison checks both which commits were kept and how
// they are ordered.
std::vector<std::string> subjects(const std::vector<PayloadCommit>& commits) {
  std::vector<std::string> out;
  for (const PayloadCommit& commit : commits) out.push_back(commit.subject);
  return out;
}

TEST(AgentHistory, CommitsFilterByTheMachineAndProjectOfTheirStamp) {
  // The values overlap crosswise: laptop appears with web and api, web with laptop and desk.
  // Filtering by one field therefore gives a different list from filtering by both.
  const std::string log =
      record("c3c3c3c3c3", "third", "Machine: laptop\nProject: web\nBranch: main\n") +
      record("b2b2b2b2b2", "second", "Machine: desk\nProject: web\n") +
      record("a1a1a1a1a1", "first", "Machine: laptop\nProject: api\nHead-SHA: 123\n") +
      record("0000000000", "init: tracked seed", "");  // no stamp: not a payload commit

  struct Case {
    std::optional<std::string> machine;
    std::optional<std::string> project;
    std::size_t limit;
    std::vector<std::string> subjects;
  };
  // An absent field does not filter. Desk and api both occur in the log but on different commits,
  // so that row is empty: both fields must match the same commit.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 20, {"third", "second", "first"}},
      {"laptop", std::nullopt, 20, {"third", "first"}},
      {std::nullopt, "web", 20, {"third", "second"}},
      {"laptop", "api", 20, {"first"}},
      {"desk", "api", 20, {}},
      {"lap", std::nullopt, 20, {}},  // whole names only
      {std::nullopt, std::nullopt, 2, {"third", "second"}},
      {"laptop", std::nullopt, 1, {"third"}},
  };
  for (const Case& c : cases) {
    const HistoryFilter filter{c.machine, c.project, c.limit};
    EXPECT_EQ(subjects(parse_payload_log(log, filter)), c.subjects)
        << c.machine.value_or("*") << " " << c.project.value_or("*") << " " << c.limit;
  }

  const auto all = parse_payload_log(log, HistoryFilter{});
  ASSERT_EQ(all.size(), 3u);
  // The log's order is kept, so index 2 is the oldest stamped commit. Its Unix time 1741064767 is
  // 05:06:07 UTC on 4 March 2025.
  EXPECT_EQ(all[2].id, "a1a1a1a1a1");
  EXPECT_EQ(all[2].short_id, "a1a1a1a");
  EXPECT_EQ(all[2].time, "2025-03-04T05:06:07Z");
  EXPECT_EQ(all[2].trailers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Machine", "laptop"}, {"Project", "api"}, {"Head-SHA", "123"}}));
}

TEST(AgentHistory, PayloadCommitsAreReadBackWithTheStampTheyWereMadeWith) {
  test::IsolatedGitConfig config;
  test::ScopedDataHome home;
  const auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok());
  // Laptop commits first, so desk's commit is the newer one, as the last list expects. The text
  // differs in each round, which gives the second commit a change to record.
  for (const char* machine : {"laptop", "desk"}) {
    test::ScopedEnv name("COMPUTERNAME", machine);
    test::write_file(worktree.value() / "notes.md", std::string("from ") + machine + "\n");
    ASSERT_TRUE(commit_agent_payload("brisk", {"notes.md"}, std::string("on ") + machine).ok());
  }
  const auto desk = read_payload_commits(worktree.value(), "a-brisk", {"desk", std::nullopt, 20});
  ASSERT_TRUE(desk.ok());
  ASSERT_EQ(desk.value().size(), 1u);
  EXPECT_EQ(desk.value()[0].subject, "on desk");
  EXPECT_EQ(desk.value()[0].trailer("Machine"), "desk");
  EXPECT_TRUE(desk.value()[0].trailer("Project").has_value());

  const auto all = read_payload_commits(worktree.value(), "a-brisk", HistoryFilter{});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(subjects(all.value()), (std::vector<std::string>{"on desk", "on laptop"}));
  // No worktree was made for this id, so its branch does not exist: that must be an error, not an
  // empty history.
  EXPECT_FALSE(read_payload_commits(worktree.value(), "a-nobody", HistoryFilter{}).ok());
}

}  // namespace
}  // namespace vesk
