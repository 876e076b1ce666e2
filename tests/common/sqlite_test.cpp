#include "common/sqlite.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace plax::sqlite {
namespace {

Connection open_temp(const test::TempDir& dir) {
  auto connection = Connection::open((dir / "t.db").string());
  EXPECT_TRUE(connection.has_value());
  EXPECT_TRUE(connection->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)"));
  return std::move(*connection);
}

TEST(Sqlite, BindsAndReadsValues) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  ASSERT_EQ(db.execute("INSERT INTO t (name, data) VALUES (?, ?)", "a'; DROP TABLE t; --", Blob{}),
            1);
  ASSERT_EQ(db.execute("INSERT INTO t (name) VALUES (?)", std::optional<std::string>{}), 1);
  auto names = db.query_all("SELECT name FROM t ORDER BY id", [](const Statement& row) {
    return row.column<std::optional<std::string>>(0);
  });
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0], "a'; DROP TABLE t; --");
  EXPECT_EQ((*names)[1], std::nullopt);
  EXPECT_EQ(db.query_scalar<std::string>("SELECT typeof(data) FROM t WHERE id = 1"), "blob");
  auto missing = db.query_optional<int64_t>("SELECT id FROM t WHERE id = ?", 99);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  {
    auto tx = Transaction::begin(db, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('x')"));
    EXPECT_FALSE(db.is_autocommit());
  }
  EXPECT_TRUE(db.is_autocommit());
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT count(*) FROM t"), 0);

  auto result = with_transaction(db, TransactionKind::Immediate, [](Connection& c) -> Result<int> {
    if (auto r = c.execute("INSERT INTO t (name) VALUES ('y')"); !r)
      return std::unexpected(r.error());
    return 1;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT count(*) FROM t"), 1);
}

TEST(Sqlite, FailedCommitRollsBack) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  ASSERT_TRUE(db.exec(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(db, TransactionKind::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO child (pid) VALUES (42)"));
  auto committed = tx->commit();
  EXPECT_FALSE(committed);
  EXPECT_TRUE(db.is_autocommit());
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT count(*) FROM child"), 0);
}

TEST(Sqlite, SavepointRollsBackItsOwnWorkOnly) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  auto tx = Transaction::begin(db, TransactionKind::Immediate);
  ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('kept')"));
  {
    auto sp = Savepoint::begin(db, "inner");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('dropped')"));
  }
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(db.query_scalar<std::string>("SELECT group_concat(name) FROM t"), "kept");
}

TEST(Sqlite, ScalarFunctionsAndErrors) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  ASSERT_TRUE(db.create_scalar_function(
      "plax_twice", 1, true,
      [](std::span<const Value> args) -> Value { return std::get<int64_t>(args[0]) * 2; }));
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT plax_twice(21)"), 42);
  auto bad = db.execute("SELECT * FROM missing_table");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no such table"), std::string::npos);
  EXPECT_FALSE(Connection::open(std::string("a\0b", 3)));
  EXPECT_EQ(quote_identifier("we\"ird"), "\"we\"\"ird\"");
}

TEST(Sqlite, EmptyTextBindsAsEmptyStringNotNull) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  for (std::string_view empty :
       {std::string_view{}, std::string_view(""), std::string_view("x", 0)}) {
    EXPECT_EQ(db.query_scalar<std::string>("SELECT typeof(?1) || ':' || length(?1)", empty),
              "text:0");
  }
  ASSERT_EQ(db.execute("INSERT INTO t (name) VALUES (?)", std::string_view{}), 1);
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT count(*) FROM t WHERE name = ''"), 1);
}

// A statement must stay usable, and be freed exactly once, when its connection is closed
// or destroyed first (a second finalize shows up as a double free under AddressSanitizer).
TEST(Sqlite, StatementOutlivesItsConnection) {
  test::TempDir dir;
  Statement select;
  Statement untouched;
  {
    Connection db = open_temp(dir);
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES ('kept')"));
    auto prepared = db.prepare("SELECT name FROM t");
    ASSERT_TRUE(prepared);
    select = std::move(*prepared);
    auto other = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(other);
    untouched = std::move(*other);
    db.close();
    EXPECT_FALSE(db.is_open());
  }
  auto has_row = select.step();
  ASSERT_TRUE(has_row);
  ASSERT_TRUE(*has_row);
  EXPECT_EQ(select.column<std::string>(0), "kept");
  select = Statement();
}

TEST(Sqlite, PrepareTakesOneStatementAndExecTakesABatch) {
  test::TempDir dir;
  Connection db = open_temp(dir);
  struct Case {
    std::string_view sql;
    bool accepted;
  };
  const Case cases[] = {
      {"INSERT INTO t (name) VALUES ('a')", true},
      {"INSERT INTO t (name) VALUES ('b');", true},
      {"INSERT INTO t (name) VALUES ('c');  \n\t", true},
      {"INSERT INTO t (name) VALUES ('d'); -- trailing note", true},
      {"INSERT INTO t (name) VALUES ('e'); /* block */ ;; -- and a line\n", true},
      {"INSERT INTO t (name) VALUES ('f'); INSERT INTO t (name) VALUES ('g')", false},
      {"INSERT INTO t (name) VALUES ('h'); DROP TABLE t", false},
      {"INSERT INTO t (name) VALUES ('i'); -- note\n SELECT 1", false},
      {"INSERT INTO t (name) VALUES ('j'); not sql at all", false},
      {"INSERT INTO t (name) VALUES ('k'); CREATE TABLE later (x); INSERT INTO later VALUES (1)",
       false},
  };
  for (const Case& c : cases) {
    auto ran = db.execute(c.sql);
    EXPECT_EQ(ran.has_value(), c.accepted) << c.sql;
    if (!ran) {
      EXPECT_EQ(ran.error().code, SQLITE_MISUSE) << c.sql;
    }
  }
  // Nothing of a refused text ran, not even its first statement.
  EXPECT_EQ(db.query_scalar<std::string>("SELECT group_concat(name, '') FROM t ORDER BY id"),
            "abcde");
  EXPECT_FALSE(db.prepare("-- only a comment"));

  ASSERT_TRUE(db.exec("INSERT INTO t (name) VALUES ('x'); INSERT INTO t (name) VALUES ('y')"));
  EXPECT_EQ(db.query_scalar<int64_t>("SELECT count(*) FROM t WHERE name IN ('x', 'y')"), 2);
}

}  // namespace
}  // namespace plax::sqlite
