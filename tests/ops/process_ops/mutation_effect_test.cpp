#include "ops/mutation_effects/mutation_effect.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace plax {
namespace {

TEST(MutationEffects, ProcessesClosedOutranksTheProjectsProcessDeletedChange) {
  using R = ProjectConfigChangedReason;
  std::vector<MutationEffect> effects;
  push_mutation_effect(effects, ProjectConfigChanged{1, R::ProcessDeleted});
  push_mutation_effect(effects, ProjectConfigChanged{2, R::ProcessDeleted});
  push_mutation_effect(effects, ProjectConfigChanged{1, R::Reordered});
  push_mutation_effect(effects, ProcessesClosed{1, {5}});
  // Once project 1's closure is listed, its "process deleted" change adds nothing.
  push_mutation_effect(effects, ProjectConfigChanged{1, R::ProcessDeleted});
  EXPECT_EQ(effects, (std::vector<MutationEffect>{ProjectConfigChanged{2, R::ProcessDeleted},
                                                  ProjectConfigChanged{1, R::Reordered},
                                                  ProcessesClosed{1, {5}}}));
}

}  // namespace
}  // namespace plax
