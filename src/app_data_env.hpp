#pragma once

#include <filesystem>
#include <optional>

namespace plax {

/// The data folder named by `TARNWICK_APP_DATA_DIR`, else `TAURI_ENV_TARNWICK_APP_DATA_DIR`,
/// normalised. A variable counts when it is set to valid UTF-8, even to an empty value;
/// one that is not valid UTF-8 is passed over. Nothing when neither counts.
std::optional<std::filesystem::path> app_data_dir_from_env();

}  // namespace plax
