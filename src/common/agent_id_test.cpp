// Tests of AgentId: made only from text that is an id.
#include "vesk/agent_id.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(AgentId, IsMadeOnlyFromTextThatIsAnId) {
  for (const std::string text : {"brisk", "a", "A-z_0-9", "--", "x-1"}) {
    const auto agent = AgentId::from_text(text);
    ASSERT_TRUE(agent.has_value()) << text;
    EXPECT_EQ(agent->text(), text);
  }
  // Each of these would be more than one path element, an option, or not text at all.
  const std::string not_ids[] = {
      "", "a b", "../x", "a/b", "a\\b", ".", "caf\xC3\xA9", "a.lock", std::string("a\0b", 3)};
  for (const std::string& text : not_ids) {
    EXPECT_FALSE(AgentId::from_text(text).has_value()) << text;
  }
}

TEST(AgentId, OrdersAndComparesByItsText) {
  const auto brisk = AgentId::from_text("brisk");
  const auto calm = AgentId::from_text("calm");
  ASSERT_TRUE(brisk && calm);
  EXPECT_LT(*brisk, *calm);
  EXPECT_EQ(*brisk, *AgentId::from_text("brisk"));
}

}  // namespace
}  // namespace vesk
