#pragma once

// What the account-state store's steps report.

#include <string>
#include <utility>
#include <variant>

#include "common/sqlite.hpp"

namespace plax {

struct AccountStoreError {
  struct Database {
    sqlite::Error error;
  };
  /// A stored row breaks the rules its decoding checks; `detail` names the column and value.
  struct InvalidStoredValue {
    std::string detail;
  };
  struct OperationNotFound {};

  std::variant<Database, InvalidStoredValue, OperationNotFound> kind;

  static AccountStoreError database(sqlite::Error error) { return {Database{std::move(error)}}; }
  static AccountStoreError invalid_stored_value(std::string detail) {
    return {InvalidStoredValue{std::move(detail)}};
  }
  static AccountStoreError operation_not_found() { return {OperationNotFound{}}; }

  bool is_database() const { return std::holds_alternative<Database>(kind); }
  bool is_invalid_stored_value() const { return std::holds_alternative<InvalidStoredValue>(kind); }
  bool is_operation_not_found() const { return std::holds_alternative<OperationNotFound>(kind); }

  std::string display() const;
};

}  // namespace plax
