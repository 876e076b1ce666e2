#include "execution_profiles/execution_profile_error.hpp"

#include <fmt/format.h>

namespace plax {

std::string ExecutionProfileError::display() const {
  switch (kind_) {
    case Kind::ProjectNotFound:
      return fmt::format("Project {} was not found", project_id_);
    case Kind::ProjectRead:
      return fmt::format("Failed to read project {}: {}", project_id_, message_);
    case Kind::ProfileNotFound:
      return fmt::format("Execution profile '{}' was not found", subject_);
    case Kind::MissingEnvKey:
      return fmt::format("WSL execution profile '{}' is missing an environment key", subject_);
    case Kind::InvalidProjectPath:
      return fmt::format("Project path is not valid for WSL profile '{}': {}", subject_, message_);
    case Kind::ProfilesRead:
      return fmt::format("Failed to read execution profiles: {}", message_);
  }
  return {};
}

}  // namespace plax
