#include "account/account_store_error.hpp"

namespace plax {

std::string AccountStoreError::display() const {
  if (const auto* database = std::get_if<Database>(&kind)) {
    return "Account store database error: " + database->error.message;
  }
  if (const auto* invalid = std::get_if<InvalidStoredValue>(&kind)) {
    return "Invalid stored account value: " + invalid->detail;
  }
  return "Account operation not found";
}

}  // namespace plax
