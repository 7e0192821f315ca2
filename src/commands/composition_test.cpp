/*
 * Checks that the managed states register once, and that a refused duplicate leaves the first
 * instance in place.
 */
#include "commands/composition.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/claude/claude_state.hpp"

namespace morvik {
namespace {

TEST(ManagedStateTest, EachTypeOnceAndASecondRegistrationIsRefused) {
  StateRegistry reg;
  EXPECT_TRUE(register_managed_states(reg));
  EXPECT_TRUE(reg.has<ClaudeProcessState>());
  auto first = reg.get<ClaudeProcessState>();
  EXPECT_FALSE(reg.manage(std::make_shared<ClaudeProcessState>()));
  EXPECT_EQ(reg.get<ClaudeProcessState>(), first);
  // ClaudeProcessState is refused at once, which ends the chain.
  EXPECT_FALSE(register_managed_states(reg));
}

}  // namespace
}  // namespace morvik
