#include "process/attention/evidence/path_equivalence.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plax::attention {

std::filesystem::path normalize_path_lexically(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool paths_equivalent(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (!a.is_absolute() || !b.is_absolute()) return false;
  std::error_code error_a;
  std::error_code error_b;
  const std::filesystem::path canonical_a = std::filesystem::canonical(a, error_a);
  const std::filesystem::path canonical_b = std::filesystem::canonical(b, error_b);
  if (!error_a && !error_b) return canonical_a.native() == canonical_b.native();
  return normalize_path_lexically(a).native() == normalize_path_lexically(b).native();
}

}  // namespace plax::attention
