// Tests of reading the hook event and the live agent list.
#include "cli/hook_event.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk::cli {
namespace {

// The empty object with surrounding whitespace also passes: only the kind of the top-level value
// is checked, not which keys it holds.
TEST(HookEvent, AJsonObjectIsAccepted) {
  EXPECT_EQ(hook_event_problem(
                R"({"hook_event_name":"UserPromptSubmit","prompt":"hello","cwd":"."})", false),
            std::nullopt);
  EXPECT_EQ(hook_event_problem(" {}\n", false), std::nullopt);
}

TEST(HookEvent, AnythingElseIsNamedWithoutQuotingTheInput) {
  // Each row pairs an input with a phrase its description must contain. "{} {}" tests the order of
  // checks: the first object has already set the top-level phrase to "an object" when the second
  // one fails the strict parse, so the failure must be looked at first.
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty"},
      {" \n", "empty"},
      {"rebase FAILING", "not valid JSON"},
      {R"({"prompt":)", "not valid JSON"},
      {"{} {}", "not valid JSON"},
      {"\xff\xfe{}", "not valid JSON"},
      {R"({"p":"\xff"})", "not valid JSON"},
      {"[1,2]", "an array"},
      {R"("sync-pull")", "a string"},
      {"42", "a number"},
      {"true", "a boolean"},
      {"null", "null"},
  };
  for (const auto& [input, phrase] : cases) {
    const auto problem = hook_event_problem(input, false);
    ASSERT_TRUE(problem.has_value()) << input;
    EXPECT_NE(problem->find(phrase), std::string::npos) << *problem;
    EXPECT_EQ(problem->find('\n'), std::string::npos) << *problem;
    // Words taken from the inputs above; finding one in a description would mean that the input
    // was quoted.
    for (const char* word : {"rebase", "FAILING", "sync-pull"}) {
      EXPECT_EQ(problem->find(word), std::string::npos) << *problem;
    }
  }
}

TEST(HookEvent, DeepNestingCostsNothing) {
  // One million brackets. Only the first event sets the phrase, so the answer is still "an array"
  // however deep the nesting goes.
  const std::string deep = std::string(500000, '[') + std::string(500000, ']');
  const auto problem = hook_event_problem(deep, false);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("an array"), std::string::npos) << *problem;

  // The outer object is seen first, so the 400,000 arrays inside it must not replace "an object"
  // as the top-level kind.
  const std::string deep_object =
      "{\"a\":" + std::string(400000, '[') + std::string(400000, ']') + "}";
  EXPECT_EQ(hook_event_problem(deep_object, false), std::nullopt);
}

TEST(HookEvent, ACutInputSaysSo) {
  // The string never closes, so parsing fails, and that is the branch that appends the limit note.
  const auto problem = hook_event_problem(R"({"prompt":"abc)", true);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("1 MiB"), std::string::npos) << *problem;
}

TEST(HookEvent, LiveAgentIdsKeepsValidIdsOnceInOrder) {
  std::vector<std::string> texts;
  for (const AgentId& agent :
       live_agent_ids(R"({"ids":["brisk","bad id","calm",7,"brisk","../x",""],"last_used":""})")) {
    texts.push_back(agent.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"brisk", "calm"}));
  EXPECT_TRUE(live_agent_ids(R"({"ids":[],"last_used":""})").empty());
  EXPECT_TRUE(live_agent_ids("").empty());
  EXPECT_TRUE(live_agent_ids("not json").empty());
  EXPECT_TRUE(live_agent_ids(R"({"ids":"brisk"})").empty());
  EXPECT_TRUE(live_agent_ids(R"(["brisk"])").empty());
}

}  // namespace
}  // namespace vesk::cli
