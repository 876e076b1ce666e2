#include "project_config/plax_config.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

namespace plax {

namespace {

constexpr std::string_view kHeaderLine = "# Visit https://plax.dev to learn more\n";

using ParseResult = std::expected<void, std::string>;

// ---- reading ----

std::string position_of(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "unit value";
    case YAML::NodeType::Scalar:
      return fmt::format("string \"{}\"", node.Scalar());
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Undefined:
      break;
  }
  return "undefined value";
}

bool is_plain_delimiter(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ',' || c == ']' || c == '}' ||
         c == '#';
}

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view source) : source_(source) {}

  std::string fail(std::string_view path, std::string_view message, const YAML::Node& node) const {
    if (path.empty()) return fmt::format("{}{}", message, position_of(node));
    return fmt::format("{}: {}{}", path, message, position_of(node));
  }

  // A plain null scalar loses its spelling in the node tree; a text field must still
  // read it as written (null, Null, NULL or ~), and an empty value as the empty text.
  std::string null_spelling(const YAML::Node& node) const {
    const YAML::Mark mark = node.Mark();
    if (mark.is_null() || mark.pos < 0 || static_cast<size_t>(mark.pos) >= source_.size())
      return {};
    size_t at = static_cast<size_t>(mark.pos);
    auto skip_blanks = [&] {
      while (at < source_.size() && (source_[at] == ' ' || source_[at] == '\t')) ++at;
    };
    // Anchors and tags in front of the value are not part of its text.
    while (at < source_.size() && (source_[at] == '&' || source_[at] == '!')) {
      while (at < source_.size() && !is_plain_delimiter(source_[at])) ++at;
      skip_blanks();
    }
    for (std::string_view word : {"null", "Null", "NULL", "~"}) {
      if (source_.substr(at, word.size()) != word) continue;
      size_t end = at + word.size();
      if (end < source_.size() && !is_plain_delimiter(source_[end]) && source_[end] != ':')
        continue;
      // The mark of an empty value points at the next token; a key spelled like null
      // there is followed by a colon.
      size_t after = end;
      while (after < source_.size() && (source_[after] == ' ' || source_[after] == '\t')) ++after;
      if (after < source_.size() && source_[after] == ':') return {};
      return std::string(word);
    }
    return {};
  }

  std::expected<std::string, std::string> text(const YAML::Node& node,
                                               std::string_view path) const {
    if (node.IsScalar()) return node.Scalar();
    if (node.IsNull()) return null_spelling(node);
    return std::unexpected(
        fail(path, fmt::format("invalid type: {}, expected a string", describe(node)), node));
  }

  std::expected<std::optional<std::string>, std::string> optional_text(
      const YAML::Node& node, std::string_view path) const {
    if (node.IsNull()) return std::optional<std::string>{};
    if (node.IsScalar()) return std::optional<std::string>{node.Scalar()};
    return std::unexpected(
        fail(path, fmt::format("invalid type: {}, expected a string", describe(node)), node));
  }

  std::expected<bool, std::string> boolean(const YAML::Node& node, std::string_view path) const {
    // Only plain YAML booleans count: a quoted "true" is a string.
    if (node.IsScalar() && node.Tag() == "?") {
      const std::string& value = node.Scalar();
      if (value == "true" || value == "True" || value == "TRUE") return true;
      if (value == "false" || value == "False" || value == "FALSE") return false;
    }
    return std::unexpected(
        fail(path, fmt::format("invalid type: {}, expected a boolean", describe(node)), node));
  }

  std::expected<std::vector<std::string>, std::string> text_list(const YAML::Node& node,
                                                                 std::string_view path) const {
    std::vector<std::string> items;
    if (node.IsNull()) return items;
    if (!node.IsSequence()) {
      return std::unexpected(
          fail(path, fmt::format("invalid type: {}, expected a sequence", describe(node)), node));
    }
    for (size_t i = 0; i < node.size(); ++i) {
      auto item = text(node[i], fmt::format("{}[{}]", path, i));
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

  std::expected<std::map<std::string, std::string>, std::string> text_map(
      const YAML::Node& node, std::string_view path) const {
    std::map<std::string, std::string> entries;
    if (node.IsNull()) return entries;
    if (!node.IsMap()) {
      return std::unexpected(
          fail(path, fmt::format("invalid type: {}, expected a map", describe(node)), node));
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
      auto key = text(it->first, path);
      if (!key) return std::unexpected(key.error());
      auto value = text(it->second, fmt::format("{}.{}", path, *key));
      if (!value) return std::unexpected(value.error());
      entries.insert_or_assign(std::move(*key), std::move(*value));
    }
    return entries;
  }

  // Walks a struct mapping: `field(key, value)` handles a known key and returns false
  // for an unknown one, which is skipped. A known key given twice rejects the document.
  template <typename F>
  ParseResult fields(const YAML::Node& node, std::string_view path, F&& field) const {
    std::set<std::string> seen;
    for (auto it = node.begin(); it != node.end(); ++it) {
      auto key = text(it->first, path);
      if (!key) return std::unexpected(key.error());
      auto known = field(*key, it->second);
      if (!known) return std::unexpected(known.error());
      if (*known && !seen.insert(*key).second) {
        return std::unexpected(fail(path, fmt::format("duplicate field `{}`", *key), it->first));
      }
    }
    return {};
  }

  std::expected<ProcessConfig, std::string> process(const YAML::Node& node,
                                                    const std::string& path) const {
    if (!node.IsMap() && !node.IsNull()) {
      return std::unexpected(
          fail(path, fmt::format("invalid type: {}, expected struct ProcessConfig", describe(node)),
               node));
    }
    ProcessConfig config;
    bool has_command = false;
    if (node.IsMap()) {
      auto walked = fields(
          node, path,
          [&](const std::string& key, const YAML::Node& value) -> std::expected<bool, std::string> {
            const std::string field_path = fmt::format("{}.{}", path, key);
            if (key == "command") {
              auto command = text(value, field_path);
              if (!command) return std::unexpected(command.error());
              config.command = std::move(*command);
              has_command = true;
            } else if (key == "working_dir") {
              auto dir = optional_text(value, field_path);
              if (!dir) return std::unexpected(dir.error());
              config.working_dir = std::move(*dir);
            } else if (key == "auto_start") {
              auto flag = boolean(value, field_path);
              if (!flag) return std::unexpected(flag.error());
              config.auto_start = *flag;
            } else if (key == "auto_restart") {
              auto flag = boolean(value, field_path);
              if (!flag) return std::unexpected(flag.error());
              config.auto_restart = *flag;
            } else if (key == "restart_when_changed") {
              auto patterns = text_list(value, field_path);
              if (!patterns) return std::unexpected(patterns.error());
              config.restart_when_changed = std::move(*patterns);
            } else if (key == "env") {
              auto env = text_map(value, field_path);
              if (!env) return std::unexpected(env.error());
              config.env = std::move(*env);
            } else {
              return false;
            }
            return true;
          });
      if (!walked) return std::unexpected(walked.error());
    }
    if (!has_command) return std::unexpected(fail(path, "missing field `command`", node));
    return config;
  }

  std::expected<PlaxConfig, std::string> document(const YAML::Node& root) const {
    PlaxConfig config;
    if (root.IsNull()) return config;
    if (!root.IsMap()) {
      return std::unexpected(fail(
          "", fmt::format("invalid type: {}, expected struct PlaxConfig", describe(root)), root));
    }
    auto walked = fields(
        root, "",
        [&](const std::string& key, const YAML::Node& value) -> std::expected<bool, std::string> {
          if (key == "name" || key == "icon" || key == "icon_initials") {
            auto field = optional_text(value, key);
            if (!field) return std::unexpected(field.error());
            (key == "name"   ? config.name
             : key == "icon" ? config.icon
                             : config.icon_initials) = std::move(*field);
            return true;
          }
          if (key != "processes") return false;
          if (value.IsNull()) return true;
          if (!value.IsMap()) {
            return std::unexpected(
                fail(key, fmt::format("invalid type: {}, expected a map", describe(value)), value));
          }
          for (auto it = value.begin(); it != value.end(); ++it) {
            auto name = text(it->first, key);
            if (!name) return std::unexpected(name.error());
            auto process_config = process(it->second, fmt::format("processes.{}", *name));
            if (!process_config) return std::unexpected(process_config.error());
            config.add_process(std::move(*name), std::move(*process_config));
          }
          return true;
        });
    if (!walked) return std::unexpected(walked.error());
    return config;
  }

 private:
  std::string_view source_;
};

// ---- writing ----

bool is_decimal_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool looks_like_number(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (is_decimal_digits(body)) return true;
  if (body.starts_with("0x") || body.starts_with("0o")) return body.size() > 2;
  for (std::string_view special : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"}) {
    if (body == special) return true;
  }
  // Floats: digits with an optional point and fraction, then an optional exponent.
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
      ++i, ++exponent_digits;
    }
    if (exponent_digits == 0) return false;
  }
  return i == body.size();
}

// Texts that a reader would take for null, a boolean or a number keep their quotes.
bool needs_single_quotes(std::string_view s) {
  static constexpr std::array<std::string_view, 16> kReserved = {
      "~",     "null",  "Null", "NULL", "true", "True", "TRUE", "false",
      "False", "FALSE", "yes",  "Yes",  "YES",  "no",   "No",   "NO"};
  if (s.empty()) return true;
  if (std::find(kReserved.begin(), kReserved.end(), s) != kReserved.end()) return true;
  if (s == "on" || s == "On" || s == "ON" || s == "off" || s == "Off" || s == "OFF") return true;
  return looks_like_number(s);
}

bool has_control_characters(std::string_view s, bool allow_line_feed) {
  return std::any_of(s.begin(), s.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') return !allow_line_feed;
    if (c == '\t') return false;
    return u < 0x20 || u == 0x7f;
  });
}

// The literal block style reads back exactly only for text that ends with one line
// feed and does not start with a blank.
bool suits_literal_block(std::string_view s) {
  if (s.empty() || s.back() != '\n') return false;
  if (s.size() >= 2 && s[s.size() - 2] == '\n') return false;
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') return false;
  return !has_control_characters(s, true);
}

void emit_text(YAML::Emitter& out, const std::string& s, bool always_double_quoted) {
  if (always_double_quoted) {
    out << YAML::DoubleQuoted << s;
  } else if (needs_single_quotes(s)) {
    out << YAML::SingleQuoted << s;
  } else if (s.find('\n') != std::string::npos) {
    if (suits_literal_block(s)) {
      out << YAML::Literal << s;
    } else {
      out << YAML::DoubleQuoted << s;
    }
  } else if (has_control_characters(s, false)) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void emit_optional_text(YAML::Emitter& out, const std::optional<std::string>& s, bool dq) {
  if (s) {
    emit_text(out, *s, dq);
  } else {
    out << YAML::Null;
  }
}

std::expected<std::string, std::string> emit_document(const PlaxConfig& config,
                                                      bool always_double_quoted) {
  YAML::Emitter out;
  out.SetNullFormat(YAML::LowerNull);
  out << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value;
  emit_optional_text(out, config.name, always_double_quoted);
  out << YAML::Key << "icon" << YAML::Value;
  emit_optional_text(out, config.icon, always_double_quoted);
  if (config.icon_initials) {
    out << YAML::Key << "icon_initials" << YAML::Value;
    emit_text(out, *config.icon_initials, always_double_quoted);
  }
  out << YAML::Key << "processes" << YAML::Value;
  if (config.processes.empty()) {
    out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
  } else {
    out << YAML::BeginMap;
    for (const auto& [name, process] : config.processes) {
      out << YAML::Key;
      emit_text(out, name, always_double_quoted);
      out << YAML::Value << YAML::BeginMap;
      out << YAML::Key << "command" << YAML::Value;
      emit_text(out, process.command, always_double_quoted);
      out << YAML::Key << "working_dir" << YAML::Value;
      emit_optional_text(out, process.working_dir, always_double_quoted);
      out << YAML::Key << "auto_start" << YAML::Value << process.auto_start;
      out << YAML::Key << "auto_restart" << YAML::Value << process.auto_restart;
      out << YAML::Key << "restart_when_changed" << YAML::Value;
      if (process.restart_when_changed.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
      } else {
        out << YAML::BeginSeq;
        for (const auto& pattern : process.restart_when_changed) {
          emit_text(out, pattern, always_double_quoted);
        }
        out << YAML::EndSeq;
      }
      out << YAML::Key << "env" << YAML::Value;
      if (process.env.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
      } else {
        out << YAML::BeginMap;
        for (const auto& [key, value] : process.env) {
          out << YAML::Key;
          emit_text(out, key, always_double_quoted);
          out << YAML::Value;
          emit_text(out, value, always_double_quoted);
        }
        out << YAML::EndMap;
      }
      out << YAML::EndMap;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  if (!out.good()) return std::unexpected(out.GetLastError());
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

}  // namespace

std::string_view project_yml_header_line() { return kHeaderLine; }

std::expected<PlaxConfig, std::string> parse_project_yml(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    if (error.mark.is_null()) return std::unexpected(error.msg);
    return std::unexpected(fmt::format("{} at line {} column {}", error.msg, error.mark.line + 1,
                                       error.mark.column + 1));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (documents.empty()) return std::unexpected(std::string("EOF while parsing a value"));
  if (documents.size() > 1) {
    return std::unexpected(
        std::string("deserializing from YAML containing more than one document is not supported"));
  }
  try {
    return DocumentReader(text).document(documents.front());
  } catch (const YAML::Exception& error) {
    return std::unexpected(error.msg);
  }
}

std::expected<std::string, std::string> serialize_project_yml(const PlaxConfig& config) {
  try {
    // The writer's choice of style must read back to the same document; when it does
    // not (unusual bytes in a text), every text is written double-quoted instead.
    for (bool always_double_quoted : {false, true}) {
      auto text = emit_document(config, always_double_quoted);
      if (!text) return text;
      auto reread = parse_project_yml(*text);
      if (reread && *reread == config) return text;
    }
  } catch (const YAML::Exception& error) {
    return std::unexpected(error.msg);
  }
  return std::unexpected(std::string("a text of the document cannot be written as YAML"));
}

}  // namespace plax
