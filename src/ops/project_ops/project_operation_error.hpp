#pragma once

// The error of the project operations. The rename reports every failure as a message
// that is shown unchanged.

#include <string>
#include <utility>

namespace plax {

class ProjectOperationError {
 public:
  static ProjectOperationError message(std::string text) {
    return ProjectOperationError(std::move(text));
  }
  const std::string& display() const { return text_; }
  friend bool operator==(const ProjectOperationError&, const ProjectOperationError&) = default;

 private:
  explicit ProjectOperationError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace plax
