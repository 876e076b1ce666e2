#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_records.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {
namespace {

class TodoRecordsTest : public test::TodoFixture {
 protected:
  std::optional<TodoRecord> record(int64_t project_id, int64_t todo_id) {
    auto read = with_agent_connection(store(), [&](sqlite::Connection& c) {
      return query_todo_blockers(c, project_id, todo_id);
    });
    EXPECT_TRUE(read) << read.error().debug();
    return read ? *read : std::nullopt;
  }

  AgentResult<TodoForWrite> for_write(int64_t todo_id, std::string_view actor,
                                      TodoWriteColumns columns = TodoWriteColumns::Fields) {
    return with_agent_connection(store(), [&](sqlite::Connection& c) {
      return read_todo_for_write(c, 1, todo_id, actor, columns);
    });
  }
};

TEST_F(TodoRecordsTest, BlockerIdsListEveryBlockerWhileTheCountHasOnlyOpenOnes) {
  const int64_t todo = insert_todo(1);
  const int64_t open_blocker = insert_todo(1);
  const int64_t done_blocker = insert_todo(1, "completed");
  block(todo, done_blocker);
  block(todo, open_blocker);

  auto read = record(1, todo);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->blocker_ids, (std::vector<int64_t>{open_blocker, done_blocker}));
  EXPECT_EQ(read->unresolved_blocker_count, 1);
  EXPECT_TRUE(read->is_blocked);

  exec("UPDATE todos SET status = 'completed' WHERE id = " + std::to_string(open_blocker));
  read = record(1, todo);
  EXPECT_EQ(read->blocker_ids.size(), 2u);
  EXPECT_EQ(read->unresolved_blocker_count, 0);
  EXPECT_FALSE(read->is_blocked);
}

TEST_F(TodoRecordsTest, RecordFieldsAndWhatCountsAsCompletedOrLocked) {
  const int64_t todo = insert_todo(1, "completed", "[\"b\",\"a\"]");
  exec("INSERT INTO todo_comments (todo_id, author, body) VALUES (" + std::to_string(todo) +
       ", 'agent-a', 'x')");
  auto read = record(1, todo);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->completed);
  EXPECT_TRUE(read->completed_at.has_value());
  EXPECT_EQ(read->comment_count, 1);
  EXPECT_EQ(read->tags, (TagList{"a", "b"}));
  EXPECT_FALSE(read->locked_by);

  // A status that differs from "completed" in letter case is not completed.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE todos SET status = 'Completed' WHERE id = " + std::to_string(todo));
  EXPECT_FALSE(record(1, todo)->completed);

  lease(1, todo, "agent-b", 60);
  EXPECT_EQ(record(1, todo)->locked_by, "agent-b");
  lease(1, todo, "agent-b", -1);
  EXPECT_FALSE(record(1, todo)->locked_by) << "an expired lease row does not lock";

  EXPECT_FALSE(record(2, todo)) << "a todo of another project reads as nothing";
  EXPECT_FALSE(record(1, todo + 100));
}

TEST_F(TodoRecordsTest, DamagedStoredTagsReadWithTheTagsThatCanBeKept) {
  struct Case {
    std::string stored;
    TagList kept;
  };
  std::string many = "[";
  for (int i = 0; i < 40; ++i) many += (i ? ",\"t" : "\"t") + std::to_string(100 + i) + "\"";
  many += "]";
  TagList first32;
  for (int i = 0; i < 32; ++i) first32.push_back("t" + std::to_string(100 + i));
  const Case cases[] = {
      {"not json", {}},
      {"{\"a\":1}", {}},
      {"[\"Keep\", 7, \"" + std::string(49, 'x') + "\", \" b \"]", {"b", "keep"}},
      {many, first32},
  };
  for (const Case& c : cases) {
    const int64_t todo = insert_todo(1);
    exec("UPDATE todos SET tags = '" + c.stored + "' WHERE id = " + std::to_string(todo));
    const int64_t healthy = insert_todo(1, "open", "[\"ok\"]");

    testing::internal::CaptureStderr();
    auto read = record(1, todo);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << c.stored;
    EXPECT_EQ(read->tags, c.kept) << c.stored;
    EXPECT_NE(log.find("[AgentChannels] todo " + std::to_string(todo) + " has a damaged tags"),
              std::string::npos)
        << log;

    // A list of rows that holds the damaged one still reads whole.
    auto listed = with_agent_connection(
        store(), [&](sqlite::Connection& c) -> AgentResult<std::vector<TodoRecord>> {
          testing::internal::CaptureStderr();
          auto rows =
              c.query_all("SELECT " + std::string(kTodoRowColumns) + " FROM todos t ORDER BY t.id",
                          [](const sqlite::Statement& row) { return map_todo_row(row); });
          (void)testing::internal::GetCapturedStderr();
          if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
          std::vector<TodoRow> mapped;
          for (auto& row : *rows) {
            if (!row) return std::unexpected(map_agent_channels_sql_error(row.error()));
            mapped.push_back(std::move(*row));
          }
          auto blockers = hydrate_todo_blockers(c, mapped);
          if (!blockers) return std::unexpected(blockers.error());
          return assemble_todo_records(std::move(mapped), std::move(*blockers));
        });
    ASSERT_TRUE(listed) << listed.error().debug();
    EXPECT_EQ(listed->back().id, healthy);
    EXPECT_EQ(listed->back().tags, TagList{"ok"});

    // A write that would store the list back refuses the damaged value.
    auto write = for_write(todo, "agent-a", TodoWriteColumns::Tags);
    ASSERT_FALSE(write) << c.stored;
    EXPECT_EQ(write.error().kind(), AgentChannelsError::Kind::Sql);
    EXPECT_NE(write.error().display().find("Conversion error at column 1"), std::string::npos);
  }
}

TEST_F(TodoRecordsTest, HydrationCoversEveryChunkOfRows) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201) "
      "INSERT INTO todos (project_id, title) SELECT 1, 't' || i FROM n");
  // Todos 2 to 1201 each wait on the todo before them; todo 1 waits on nothing.
  exec("INSERT INTO todo_blockers (todo_id, blocker_id) SELECT id, id - 1 FROM todos WHERE id > 1");
  exec("INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (1201, 3)");
  auto records = with_agent_connection(
      store(), [&](sqlite::Connection& c) -> AgentResult<std::vector<TodoRecord>> {
        std::vector<TodoRow> rows;
        for (int64_t id = 1; id <= 1201; ++id) {
          TodoRow row;
          row.id = id;
          rows.push_back(row);
        }
        // Counts the blocker statements that run: one per chunk of 500 rows.
        int statements = 0;
        sqlite3_trace_v2(
            c.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* count, void* stmt, void*) {
              const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
              if (std::string_view(sql).find("todo_id IN (") != std::string_view::npos) {
                ++*static_cast<int*>(count);
              }
              return 0;
            },
            &statements);
        auto blockers = hydrate_todo_blockers(c, rows);
        sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
        EXPECT_EQ(statements, 3);
        if (!blockers) return std::unexpected(blockers.error());
        EXPECT_EQ(blockers->size(), 1200u);
        return assemble_todo_records(std::move(rows), std::move(*blockers));
      });
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1201u);
  EXPECT_TRUE((*records)[0].blocker_ids.empty());
  EXPECT_EQ((*records)[500].blocker_ids, std::vector<int64_t>{500});
  EXPECT_EQ((*records)[1200].blocker_ids, (std::vector<int64_t>{3, 1200}));
  auto none = with_agent_connection(
      store(), [](sqlite::Connection& c) { return hydrate_todo_blockers(c, {}); });
  EXPECT_TRUE(none && none->empty());
}

TEST_F(TodoRecordsTest, CommentsShowDisplayNamesAndFallBackToIds) {
  exec("INSERT INTO agents (id, name) VALUES ('agent-c', 'Carol')");
  const int64_t todo = insert_todo(1);
  const std::string t = std::to_string(todo);
  exec(
      "INSERT INTO todo_comments (id, todo_id, author, body, created_at) VALUES "
      "(5, " +
      t +
      ", 'agent-c', 'second', '2026-01-01T00:00:00.000Z'), "
      "(4, " +
      t + ", 'gone-actor', 'first', '2026-01-01T00:00:00.000Z')");
  exec("UPDATE todo_comments SET updated_by_actor_id = NULL, updated_at = NULL WHERE id = 4");
  exec(
      "UPDATE todo_comments SET updated_by_actor_id = 'agent-a', "
      "updated_at = '2026-02-01T00:00:00.000Z' WHERE id = 5");
  auto comments = with_agent_connection(
      store(), [&](sqlite::Connection& c) { return query_todo_comments(c, 1, todo); });
  ASSERT_TRUE(comments) << comments.error().debug();
  ASSERT_EQ(comments->size(), 2u);
  const TodoCommentRecord& never_edited = (*comments)[0];
  EXPECT_EQ(never_edited.id, 4);
  EXPECT_EQ(never_edited.author, "gone-actor");
  EXPECT_EQ(never_edited.author_actor_id, "gone-actor");
  EXPECT_EQ(never_edited.updated_by_actor_id, "gone-actor");
  EXPECT_EQ(never_edited.updated_by_actor_name, "gone-actor");
  EXPECT_EQ(never_edited.updated_at, "2026-01-01T00:00:00.000Z");
  const TodoCommentRecord& edited = (*comments)[1];
  EXPECT_EQ(edited.author, "Carol");
  EXPECT_EQ(edited.author_actor_id, "agent-c");
  EXPECT_EQ(edited.updated_by_actor_name, "Agent");
  EXPECT_EQ(edited.updated_at, "2026-02-01T00:00:00.000Z");

  auto check = [&](int64_t project, int64_t id) {
    auto read = with_agent_connection(
        store(), [&](sqlite::Connection& c) { return query_todo_comments(c, project, id); });
    return read ? std::string("ok") : read.error().display();
  };
  EXPECT_EQ(check(0, 0), "project_id must be greater than 0");
  EXPECT_EQ(check(1, 0), "todo_id must be greater than 0");
  EXPECT_EQ(check(2, todo), "todo " + t + " was not found");
}

TEST_F(TodoRecordsTest, WriteReadsCheckTheLockAndFindDependents) {
  const int64_t todo = insert_todo(1);
  EXPECT_TRUE(for_write(todo, "agent-b"));
  lease(1, todo, "agent-a", 60);
  auto own = for_write(todo, "agent-a");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->lock_owner, "agent-a");
  EXPECT_EQ(own->title, "task");
  auto other = for_write(todo, "agent-b");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "todo " + std::to_string(todo) + " is locked by actor 'agent-a'");
  lease(1, todo, "agent-a", -1);
  EXPECT_TRUE(for_write(todo, "agent-b"));
  EXPECT_EQ(for_write(todo + 9, "agent-b").error().display(),
            "todo " + std::to_string(todo + 9) + " was not found");

  const int64_t later = insert_todo(1);
  const int64_t earlier_dependent = insert_todo(1);
  const int64_t foreign = insert_todo(2);
  block(later, todo);
  block(earlier_dependent, todo);
  block(foreign, todo);
  auto dependents = with_agent_connection(
      store(), [&](sqlite::Connection& c) { return list_todo_dependents(c, 1, todo); });
  ASSERT_TRUE(dependents);
  EXPECT_EQ(*dependents, (std::vector<int64_t>{later, earlier_dependent}));
}

}  // namespace
}  // namespace plax::agent_channels
