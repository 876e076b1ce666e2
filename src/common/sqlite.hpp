#pragma once

// A thin RAII layer over the SQLite C API: connections, prepared statements
// with bound values, transactions and savepoints that roll back on every
// error path, and application-defined scalar functions.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace plax::sqlite {

/// An error of the SQLite layer: the result code and SQLite's own message.
struct Error {
  int code = SQLITE_ERROR;
  std::string message;

  const std::string& display() const { return message; }
  /// The primary result code (the low byte of an extended code).
  int primary_code() const { return code & 0xff; }
};

template <typename T>
using Result = std::expected<T, Error>;

using Blob = std::vector<uint8_t>;
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
/// One SQL value, as bound to or read from a statement or passed to a function.
using Value = std::variant<Null, int64_t, double, std::string, Blob>;

/// Open flags of the main database connections (read-write, create, URI, no-mutex).
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

class Connection;

/// A prepared statement; finalised when destroyed.
///
/// Ownership: a Statement alone owns its `sqlite3_stmt` and is the only thing that
/// finalizes it. Closing or destroying the Connection never touches live statements:
/// SQLite keeps the closed handle alive until the last of them is finalized, so a
/// Statement may outlive its Connection and is still destroyed safely.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: indexes start at 1, as in SQLite.
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, Null);
  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, uint32_t value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, bool value) {
    return bind(index, static_cast<int64_t>(value ? 1 : 0));
  }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::span<const uint8_t> value);
  Result<void> bind(int index, const Blob& value) {
    return bind(index, std::span<const uint8_t>(value));
  }
  Result<void> bind(int index, const Value& value);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  /// Binds every argument in order, starting at index 1.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> result;
    int index = 1;
    ((result = result ? bind(index++, args) : result), ...);
    return result;
  }

  /// Runs one step: true when a row is available, false when the statement is done.
  Result<bool> step();
  /// Runs the statement to completion, ignoring any rows.
  Result<void> run();
  Result<void> reset();
  Result<void> clear_bindings();

  int column_count() const;
  std::string column_name(int index) const;
  bool column_is_null(int index) const;
  int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  Blob column_blob(int index) const;
  Value column_value(int index) const;

  /// Reads a column as T: integers, bool, double, std::string, Blob, Value, or std::optional of
  /// them.
  template <typename T>
  T column(int index) const {
    if constexpr (is_optional<T>::value) {
      if (column_is_null(index)) return std::nullopt;
      return column<typename T::value_type>(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return column_int64(index) != 0;
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(column_int64(index));
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(column_double(index));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return column_text(index);
    } else if constexpr (std::is_same_v<T, Blob>) {
      return column_blob(index);
    } else if constexpr (std::is_same_v<T, Value>) {
      return column_value(index);
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }

  sqlite3_stmt* raw() const { return stmt_; }
  std::string sql() const;

 private:
  friend class Connection;
  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};

  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

/// A scalar SQL function implemented in C++; it receives the argument values.
using ScalarFunction = std::function<Value(std::span<const Value> args)>;

/// One SQLite connection; closed when destroyed.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Opens `path` with SQLite open flags. A path with a NUL byte is refused before opening.
  static Result<Connection> open(std::string_view path, int flags = kDefaultOpenFlags);

  bool is_open() const { return db_ != nullptr; }
  /// Closes the connection. Statements still alive keep their own handles (see
  /// Statement); the connection is released when the last of them is finalized.
  void close();

  /// Executes a batch of statements separated by semicolons, without bound values.
  Result<void> exec(std::string_view sql);
  /// Prepares exactly one statement. White space, comments and empty statements may
  /// follow it; a second statement is refused (a batch goes through `exec`).
  Result<Statement> prepare(std::string_view sql);

  /// Prepares `sql`, binds `args` and runs it to completion; returns the number of changed rows.
  template <typename... Args>
  Result<int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
    return changes();
  }

  /// The first column of the first row as T, or nothing when there is no row.
  template <typename T, typename... Args>
  Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<T>{};
    return std::optional<T>{stmt->template column<T>(0)};
  }

  /// The first column of the first row as T; a missing row is an error.
  template <typename T, typename... Args>
  Result<T> query_scalar(std::string_view sql, const Args&... args) {
    auto value = query_optional<T>(sql, args...);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(Error{SQLITE_DONE, "query returned no rows"});
    return std::move(**value);
  }

  /// Maps every row through `map_row(const Statement&)`.
  template <typename F, typename... Args>
  auto query_all(std::string_view sql, F&& map_row, const Args&... args)
      -> Result<std::vector<std::invoke_result_t<F, const Statement&>>> {
    using Row = std::invoke_result_t<F, const Statement&>;
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
    std::vector<Row> rows;
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      rows.push_back(map_row(static_cast<const Statement&>(*stmt)));
    }
    return rows;
  }

  /// True when no transaction is open (SQLite's autocommit state).
  bool is_autocommit() const;
  int64_t last_insert_rowid() const;
  int64_t changes() const;

  /// Registers a scalar function for UTF-8 text; `n_args` may be -1 for any count.
  Result<void> create_scalar_function(const std::string& name, int n_args, bool deterministic,
                                      ScalarFunction function);

  /// The error the connection reports for its last failed call.
  Error last_error(int rc) const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class TransactionKind { Deferred, Immediate, Exclusive };

/// An open transaction that rolls back unless committed.
///
/// A failed COMMIT rolls back before reporting, so the connection is never
/// left inside a transaction by this guard.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

/// A named savepoint that rolls back to itself and releases unless released first.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& connection, std::string name);

  Savepoint(Savepoint&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  Result<void> release();
  Result<void> rollback();

 private:
  Savepoint(Connection* connection, std::string name)
      : connection_(connection), name_(std::move(name)) {}
  Connection* connection_;
  std::string name_;
};

/// Runs `body(Connection&)` inside a transaction: commits when it returns a value,
/// rolls back when it returns an error. The body's error type must be constructible
/// from `Error` so that begin and commit failures can be reported.
template <typename F>
auto with_transaction(Connection& connection, TransactionKind kind, F&& body)
    -> std::invoke_result_t<F, Connection&> {
  using R = std::invoke_result_t<F, Connection&>;
  using E = typename R::error_type;
  auto tx = Transaction::begin(connection, kind);
  if (!tx) return std::unexpected(E(tx.error()));
  R result = body(connection);
  if (!result) {
    (void)tx->rollback();
    return result;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(E(committed.error()));
  return result;
}

/// Quotes an identifier for SQL text ("name" with inner quotes doubled).
std::string quote_identifier(std::string_view name);

}  // namespace plax::sqlite
