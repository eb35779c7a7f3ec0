#include "common/sync/pull_queue.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk {
namespace {

TEST(PullQueue, APromptWhileAPullRunsLeavesItsIdsForThatPullsNextRound) {
  const test::TempDir dir;
  const HomeLayout home{dir.path()};
  const std::vector<AgentId> live = {test::agent_id("brisk"), test::agent_id("calm")};

  // Nobody runs: the prompt starts a pull, which finds the ids queued, once each.
  EXPECT_TRUE(queue_background_pull(home, live));
  auto turn = BackgroundPullTurn::take(home);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->take_queued(), (std::vector<std::string>{"brisk", "calm"}));
  EXPECT_EQ(turn->take_queued(), std::vector<std::string>{});

  // While it runs, prompts only queue; a second pull started anyway gets no turn.
  EXPECT_FALSE(queue_background_pull(home, {test::agent_id("calm")}));
  EXPECT_FALSE(queue_background_pull(home, {test::agent_id("deft"), test::agent_id("calm")}));
  EXPECT_FALSE(BackgroundPullTurn::take(home).has_value());
  EXPECT_EQ(turn->take_queued(), (std::vector<std::string>{"calm", "deft"}));

  // Ids queued while it lets go make it go round once more, still the only one.
  EXPECT_FALSE(queue_background_pull(home, {test::agent_id("eager")}));
  EXPECT_TRUE(turn->hand_back());
  EXPECT_FALSE(BackgroundPullTurn::take(home).has_value());
  EXPECT_EQ(turn->take_queued(), std::vector<std::string>{"eager"});
  EXPECT_FALSE(turn->hand_back());
  EXPECT_TRUE(BackgroundPullTurn::take(home).has_value());
}

}  // namespace
}  // namespace vesk
