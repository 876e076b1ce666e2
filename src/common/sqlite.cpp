#include "common/sqlite.hpp"

#include <cstring>
#include <limits>

namespace plax::sqlite {

namespace {

Error error_from(sqlite3* db, int rc) {
  Error error;
  error.code = rc;
  if (db != nullptr && sqlite3_errcode(db) == rc) {
    error.message = sqlite3_errmsg(db);
  } else {
    error.message = sqlite3_errstr(rc);
  }
  return error;
}

Value value_from(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return std::string(text, static_cast<size_t>(sqlite3_value_bytes(value)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(value));
      return Blob(data, data + sqlite3_value_bytes(value));
    }
    default:
      return Null{};
  }
}

void set_result(sqlite3_context* context, const Value& value) {
  std::visit(
      [context](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) {
          sqlite3_result_null(context);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          sqlite3_result_int64(context, v);
        } else if constexpr (std::is_same_v<V, double>) {
          sqlite3_result_double(context, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          sqlite3_result_text64(context, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          sqlite3_result_blob64(context, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
}

void call_scalar(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* function = static_cast<ScalarFunction*>(sqlite3_user_data(context));
  std::vector<Value> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(value_from(argv[i]));
  try {
    set_result(context, (*function)(args));
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

void destroy_scalar(void* data) { delete static_cast<ScalarFunction*>(data); }

// True when `sql` holds anything but white space, comments and empty statements. SQLite's
// own tokenizer decides, so a statement that would not even prepare counts as one too.
bool has_statement(sqlite3* db, std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (stmt != nullptr) {
      sqlite3_finalize(stmt);
      return true;
    }
    if (rc != SQLITE_OK || tail == nullptr || tail == sql.data()) return rc != SQLITE_OK;
    sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
  }
  return false;
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_from(db_, rc));
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}
Result<void> Statement::bind(int index, Null) { return bind(index, nullptr); }
Result<void> Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view value) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL, not as ''.
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(
      sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::span<const uint8_t> value) {
  // An empty blob must still be a blob, not NULL: SQLite needs a non-null pointer for that.
  static const uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind(int index, const Value& value) {
  return std::visit([this, index](const auto& v) { return bind(index, v); }, value);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error error = error_from(db_, rc);
  // Reset so the statement stops holding its read or write position after a failure.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
  while (true) {
    auto has_row = step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return {};
  }
}

Result<void> Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

Result<void> Statement::clear_bindings() {
  int rc = sqlite3_clear_bindings(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string(name) : std::string();
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

Blob Statement::column_blob(int index) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  if (data == nullptr) return {};
  return Blob(data, data + sqlite3_column_bytes(stmt_, index));
}

Value Statement::column_value(int index) const {
  return value_from(sqlite3_column_value(stmt_, index));
}

std::string Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string(text) : std::string();
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

Result<Connection> Connection::open(std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(Error{SQLITE_CANTOPEN, "invalid path: contains a NUL character"});
  }
  std::string owned(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(owned.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_from(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

void Connection::close() {
  if (db_ == nullptr) return;
  // Statements belong to their Statement objects, never to the connection: closing with
  // sqlite3_close_v2 leaves the handle alive until the last of them is finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> Connection::exec(std::string_view sql) {
  std::string owned(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error{rc, message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(Error{SQLITE_TOOBIG, "SQL statement too long"});
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "empty SQL statement"});
  Statement statement(db_, stmt);
  if (auto rest = std::string_view(tail, sql.data() + sql.size() - tail);
      has_statement(db_, rest)) {
    return std::unexpected(Error{
        SQLITE_MISUSE, "more than one SQL statement given to prepare; run a batch with exec"});
  }
  return statement;
}

bool Connection::is_autocommit() const {
  return db_ == nullptr || sqlite3_get_autocommit(db_) != 0;
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Result<void> Connection::create_scalar_function(const std::string& name, int n_args,
                                                bool deterministic, ScalarFunction function) {
  int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  auto* boxed = new ScalarFunction(std::move(function));
  // SQLite takes ownership of `boxed` even when registration fails.
  int rc = sqlite3_create_function_v2(db_, name.c_str(), n_args, flags, boxed, call_scalar, nullptr,
                                      nullptr, destroy_scalar);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

Error Connection::last_error(int rc) const { return error_from(db_, rc); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  const char* sql = kind == TransactionKind::Immediate   ? "BEGIN IMMEDIATE"
                    : kind == TransactionKind::Exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN DEFERRED";
  if (auto begun = connection.exec(sql); !begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)rollback();
}

Result<void> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr)
    return std::unexpected(Error{SQLITE_MISUSE, "transaction already finished"});
  auto committed = connection->exec("COMMIT");
  if (!committed && !connection->is_autocommit()) {
    // A failed COMMIT (busy, deferred constraint) leaves the transaction open.
    (void)connection->exec("ROLLBACK");
  }
  return committed;
}

Result<void> Transaction::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return {};
  // SQLite may already have rolled back on its own (for example after SQLITE_FULL).
  if (connection->is_autocommit()) return {};
  return connection->exec("ROLLBACK");
}

// ---- Savepoint ----

Result<Savepoint> Savepoint::begin(Connection& connection, std::string name) {
  if (auto begun = connection.exec("SAVEPOINT " + quote_identifier(name)); !begun) {
    return std::unexpected(begun.error());
  }
  return Savepoint(&connection, std::move(name));
}

Savepoint::~Savepoint() {
  if (connection_ != nullptr) (void)rollback();
}

Result<void> Savepoint::release() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr)
    return std::unexpected(Error{SQLITE_MISUSE, "savepoint already finished"});
  auto released = connection->exec("RELEASE " + quote_identifier(name_));
  if (!released) {
    (void)connection->exec("ROLLBACK TO " + quote_identifier(name_));
    (void)connection->exec("RELEASE " + quote_identifier(name_));
  }
  return released;
}

Result<void> Savepoint::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return {};
  auto rolled = connection->exec("ROLLBACK TO " + quote_identifier(name_));
  auto released = connection->exec("RELEASE " + quote_identifier(name_));
  if (!rolled) return rolled;
  return released;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace plax::sqlite
