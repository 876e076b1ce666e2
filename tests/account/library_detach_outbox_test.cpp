#include "account/library_detach_outbox.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/migration_runner.hpp"
#include "db/open_database.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

constexpr const char* kOperation1 = "aaaaaaaa-1111-4111-8111-11111111111b";
constexpr const char* kOperation2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kOperation3 = "33333333-3333-4333-8333-333333333333";

// A migrated plax.db whose outbox and intents are arranged with the table checks and key
// checks switched off, so that rows the schema would refuse can be stored too.
class LibraryDetachOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_main_database(dir_ / "plax.db");
    ASSERT_TRUE(opened) << opened.error().message;
    connection_ = std::move(*opened);
    auto migrated = run_pending(connection_);
    ASSERT_TRUE(migrated) << migrated.error().display();
    ASSERT_TRUE(
        connection_.exec("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;"));
  }

  // Inserts a row that gives every NOT NULL column without a default a filler of its
  // declared type, then the given columns their SQL values.
  void insert_row(const std::string& table, std::map<std::string, std::string> values) {
    auto info = connection_.prepare(
        "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->bind(1, table));
    while (*info->step()) {
      const std::string name = info->column_text(0);
      const std::string type = info->column_text(1);
      if (values.contains(name) || info->column_int64(2) == 0 || !info->column_is_null(3)) continue;
      values[name] = type == "BLOB" ? "zeroblob(32)" : type == "TEXT" ? "'x-" + name + "'" : "1";
    }
    std::string columns, sql_values;
    for (const auto& [name, value] : values) {
      columns += (columns.empty() ? "" : ", ") + name;
      sql_values += (sql_values.empty() ? "" : ", ") + value;
    }
    auto added =
        connection_.exec("INSERT INTO " + table + " (" + columns + ") VALUES (" + sql_values + ")");
    ASSERT_TRUE(added) << added.error().message;
  }

  void add_intent(int generation, int64_t device_authorization_version = 7) {
    insert_row("cloud_sync_account_library_registration_intents",
               {{"library_generation", std::to_string(generation)},
                {"registration_id", "'reg-" + std::to_string(generation) + "'"},
                {"scope_id", std::to_string(generation)},
                {"replica_id", "'replica-" + std::to_string(generation) + "'"},
                {"recipient_id", "'recipient-" + std::to_string(generation) + "'"},
                {"principal_id", "'principal'"},
                {"desktop_device_id", "'device'"},
                {"device_authorization_version", std::to_string(device_authorization_version)}});
  }

  // A sound pending row at the first attempt.
  void add_outbox(std::string_view operation_id, int generation) {
    insert_row("cloud_sync_account_library_detach_outbox",
               {{"operation_id", "'" + std::string(operation_id) + "'"},
                {"library_generation", std::to_string(generation)},
                {"reason", "'user_unlink'"},
                {"local_account_step", "'pending'"},
                {"remote_state", "'pending'"},
                {"request_digest", "zeroblob(32)"},
                {"created_at", "1704067200"},
                {"updated_at", "1704067200"}});
  }

  void update(std::string_view set_clause, std::string_view operation_id) {
    auto changed = connection_.execute("UPDATE cloud_sync_account_library_detach_outbox SET " +
                                           std::string(set_clause) + " WHERE operation_id = ?1",
                                       operation_id);
    ASSERT_TRUE(changed) << changed.error().message;
  }

  test::TempDir dir_;
  sqlite::Connection connection_;
};

TEST_F(LibraryDetachOutboxTest, FindsTheRowOfOneOperationInGenerationOrder) {
  for (int generation : {3, 1, 2}) add_intent(generation);
  add_outbox(kOperation3, 3);
  add_outbox(kOperation1, 1);
  add_outbox(kOperation2, 2);

  auto rows = load_library_detach_outbox_rows(connection_);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].library_generation, 1);
  EXPECT_EQ((*rows)[1].library_generation, 2);
  EXPECT_EQ((*rows)[2].library_generation, 3);

  auto row = find_library_detach_outbox_row(connection_, kOperation2);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->operation_id, kOperation2);
  EXPECT_EQ(row->library_generation, 2);
  EXPECT_EQ(row->reason, LibraryDetachReason::UserUnlink);
  EXPECT_FALSE(row->local_account_step_done);
  EXPECT_EQ(row->remote_state, LibraryDetachRemoteState::Pending);
  EXPECT_EQ(row->request_digest.size(), 32u);
  EXPECT_EQ(row->principal_id, "principal");
  EXPECT_EQ(row->desktop_device_id, "device");
  EXPECT_EQ(row->remote_attempt, 1);
  EXPECT_EQ(row->expected_device_authorization_version, 7u);
  EXPECT_FALSE(row->attention);
}

TEST_F(LibraryDetachOutboxTest, OnlyTheExactIdOfARowWithAnIntentMatches) {
  add_intent(1);
  add_outbox(kOperation1, 1);
  add_outbox(kOperation2, 2);  // no intent for generation 2

  std::string upper = kOperation1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string id :
       {std::string(kOperation2), upper, std::string(kOperation1) + " ", std::string("")}) {
    auto row = find_library_detach_outbox_row(connection_, id);
    ASSERT_FALSE(row) << id;
    EXPECT_TRUE(row.error().is_operation_not_found()) << id;
  }
}

TEST_F(LibraryDetachOutboxTest, EmptyOutboxFindsNothing) {
  auto row = find_library_detach_outbox_row(connection_, kOperation1);
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().is_operation_not_found());
}

TEST_F(LibraryDetachOutboxTest, ALaterAttemptKeepsTheOutboxExpectedVersionAndAttention) {
  add_intent(1);
  add_outbox(kOperation1, 1);
  update(
      "remote_attempt = 3, remote_expected_version = 42, remote_state = 'needs_attention', "
      "last_error_code = 'mismatch', remote_observed_version = 43, local_account_step = 'done', "
      "reason = 'server_device_revoked'",
      kOperation1);
  auto row = find_library_detach_outbox_row(connection_, kOperation1);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->remote_attempt, 3);
  EXPECT_EQ(row->expected_device_authorization_version, 42u);
  EXPECT_EQ(row->remote_observed_version, 43u);
  EXPECT_EQ(row->attention, LibraryDetachAttention::Mismatch);
  EXPECT_TRUE(row->local_account_step_done);
  EXPECT_EQ(row->reason, LibraryDetachReason::ServerDeviceRevoked);
}

TEST_F(LibraryDetachOutboxTest, AnUpdateInTheOpenTransactionIsSeen) {
  add_intent(1);
  add_outbox(kOperation1, 1);
  ASSERT_TRUE(connection_.exec("BEGIN IMMEDIATE"));
  update("local_account_step = 'done'", kOperation1);
  auto row = find_library_detach_outbox_row(connection_, kOperation1);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_TRUE(row->local_account_step_done);
  EXPECT_FALSE(sqlite3_get_autocommit(connection_.raw()));  // still inside the transaction
  ASSERT_TRUE(connection_.exec("ROLLBACK"));
}

// One bad row anywhere fails the lookup of every id, the sound ones included.
TEST_F(LibraryDetachOutboxTest, ARowThatBreaksTheDecodingRulesFailsEveryLookup) {
  struct Case {
    const char* name;
    const char* set_clause;
  };
  const Case cases[] = {
      {"unknown reason", "reason = 'other'"},
      {"unknown local step", "local_account_step = 'half'"},
      {"unknown remote state", "remote_state = 'lost'"},
      {"short digest", "request_digest = zeroblob(31)"},
      {"attempt 0", "remote_attempt = 0"},
      {"attempt 9", "remote_attempt = 9"},
      {"expected version at attempt 1", "remote_expected_version = 5"},
      {"no expected version at attempt 2", "remote_attempt = 2"},
      {"expected version too large", "remote_attempt = 2, remote_expected_version = 4294967296"},
      {"observed version on a pending row", "remote_observed_version = 5"},
      {"attention without a code", "remote_state = 'abandoned'"},
      {"mismatch without an observed version",
       "remote_state = 'needs_attention', last_error_code = 'mismatch'"},
      {"rejected with an observed version",
       "remote_state = 'needs_attention', last_error_code = 'rejected', "
       "remote_observed_version = 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        connection_.exec("DELETE FROM cloud_sync_account_library_detach_outbox;"
                         "DELETE FROM cloud_sync_account_library_registration_intents;"));
    add_intent(1);
    add_intent(2);
    add_outbox(kOperation1, 1);
    add_outbox(kOperation2, 2);
    update(c.set_clause, kOperation2);
    auto row = find_library_detach_outbox_row(connection_, kOperation1);
    ASSERT_FALSE(row);
    EXPECT_TRUE(row.error().is_invalid_stored_value()) << row.error().display();
  }
}

TEST_F(LibraryDetachOutboxTest, AWrongStorageClassOrIntentVersionIsRefused) {
  add_intent(1, 0);  // an intent version of 0 is out of range at attempt 1
  add_outbox(kOperation1, 1);
  auto row = find_library_detach_outbox_row(connection_, kOperation1);
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().is_invalid_stored_value());

  ASSERT_TRUE(connection_.exec(
      "UPDATE cloud_sync_account_library_registration_intents "
      "SET device_authorization_version = 1;"
      "UPDATE cloud_sync_account_library_detach_outbox SET retry_count = 'many';"));
  row = find_library_detach_outbox_row(connection_, kOperation1);
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().is_database()) << row.error().display();
}

}  // namespace
}  // namespace plax
