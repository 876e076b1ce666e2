#include "app_data_env.hpp"

#include <cstdlib>

#include "app_data.hpp"

namespace plax {

std::optional<std::filesystem::path> app_data_dir_from_env() {
  for (const char* name : {"TARNWICK_APP_DATA_DIR", "TAURI_ENV_TARNWICK_APP_DATA_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_valid_utf8(value)) return normalize_windows_path(value);
  }
  return std::nullopt;
}

}  // namespace plax
