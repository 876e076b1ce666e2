#include "process/supervision/path_containment.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(PathIsInsideRoot, ComparesWholeComponentsExactly) {
  const struct {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/p/app", "/p/app", true},          {"/p/app/src/x", "/p/app", true},
      {"/p/app/", "/p/app", true},         {"/p/app", "/p/app/", true},
      {"/p/application", "/p/app", false}, {"/p", "/p/app", false},
      {"/P/app", "/p/app", false},         {"/p/app/../other", "/p/app", false},
      {"p/app", "/p/app", false},          {"/anything", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_inside_root(c.path, c.root), c.inside) << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace plax
