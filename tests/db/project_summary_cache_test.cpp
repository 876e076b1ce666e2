#include "db/project_summary_cache.hpp"

#include <gtest/gtest.h>

#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

TEST(ProjectSummaryCacheTest, LoadsOnceThenServesFromTheList) {
  TestDatabase db;
  db.exec(
      "INSERT INTO projects (id, name, path, display_name) VALUES (5, 'demo', '/demo', 'Demo "
      "App')");
  ProjectSummaryCache cache;

  auto first = cache.cached_project_summary(db.handle(), 5);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (ProjectSummary{"Demo App", "/demo", 5}));

  // The list, not the database, answers now: a changed row shows only once replaced.
  db.exec("UPDATE projects SET display_name = NULL, path = '/moved' WHERE id = 5");
  EXPECT_EQ(cache.cached_project_summary(db.handle(), 5).value(), *first);

  ASSERT_TRUE(cache.cache_project_summary({"demo", "/moved", 5}).has_value());
  EXPECT_EQ(cache.cached_project_summary(db.handle(), 5).value(),
            (ProjectSummary{"demo", "/moved", 5}));

  ASSERT_TRUE(cache.forget_project_summary(5).has_value());
  ASSERT_TRUE(cache.forget_project_summary(99).has_value());
  db.exec("UPDATE projects SET name = 'renamed' WHERE id = 5");
  EXPECT_EQ(cache.cached_project_summary(db.handle(), 5).value().display_name, "renamed");
}

TEST(ProjectSummaryCacheTest, UnknownProjectAndDatabaseFailures) {
  TestDatabase db;
  ProjectSummaryCache cache;
  auto missing = cache.cached_project_summary(db.handle(), 404);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Project not found");

  ProcessDatabase empty;
  auto uninitialized = cache.cached_project_summary(empty, 1);
  ASSERT_FALSE(uninitialized.has_value());
  EXPECT_EQ(uninitialized.error(), "Process database not initialized");

  // A cached entry needs no database at all.
  ASSERT_TRUE(cache.cache_project_summary({"x", "/x", 1}).has_value());
  ASSERT_TRUE(cache.cache_project_summary({"y", "/y", 1}).has_value());
  EXPECT_EQ(cache.cached_project_summary(empty, 1).value(), (ProjectSummary{"y", "/y", 1}));
}

}  // namespace
}  // namespace plax
