#include "process/instance/startup_identity_capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/instance/session_capture/kimi_session_id.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "vt/escape_parser.hpp"

namespace plax {
namespace {

/// The text of output without its escape sequences; a cursor placement starts a line.
class CapturedText final : public vt::EscapePerformer {
 public:
  std::string text;

  void print(char32_t code_point) override { text::append_utf8(text, code_point); }
  void print_ascii(std::string_view run) override { text.append(run); }
  void execute(std::uint8_t byte) override {
    if (byte == '\n' || byte == '\r' || byte == '\t') text.push_back(static_cast<char>(byte));
  }
  void csi_dispatch(const vt::CsiParams&, std::span<const std::uint8_t>, bool,
                    std::uint8_t final_byte) override {
    if (final_byte == 'H' || final_byte == 'f') text.push_back('\n');
  }
  void esc_dispatch(std::span<const std::uint8_t>, bool, std::uint8_t) override {}
  void osc_dispatch(const vt::OscParams&, bool) override {}
};

std::vector<std::string> stripped(std::vector<std::string> lines) {
  for (auto& line : lines) line = strip_box_frame(line);
  return lines;
}

/// The first byte after the last "Version:" that is not white space, when there is one.
std::optional<std::size_t> version_value_at(std::span<const uint8_t> buffer) {
  constexpr std::string_view kVersion = "Version:";
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  const auto at = text.rfind(kVersion);
  if (at == std::string_view::npos) return std::nullopt;
  const auto value = text.find_first_not_of(" \t\r\n", at + kVersion.size());
  if (value == std::string_view::npos) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> captured_text_lines(std::span<const uint8_t> output) {
  CapturedText performer;
  vt::EscapeParser parser;
  parser.advance(performer, output);
  std::vector<std::string> lines;
  std::string_view rest = performer.text;
  while (true) {
    const auto end = rest.find_first_of("\r\n");
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> screen_text_lines(ProcessOutputState& state) {
  std::vector<std::string> lines;
  if (!state.grid.alternate) {
    for (const auto& line : state.grid.primary.history) {
      lines.push_back(terminal::line_text_trimmed(terminal::expand_compact_line(*line).first));
    }
  }
  for (const auto& row : terminal::screen_rows_snapshot(state.grid)) {
    lines.push_back(terminal::line_text_trimmed(row.runs));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

StartupIdentityCapture::StartupIdentityCapture(std::weak_ptr<ProcessInstanceLock> instance,
                                               std::shared_ptr<LiveInstanceRegistry> registry,
                                               StartupCaptureRun run,
                                               StartupSessionHandOff hand_off, uint16_t cols,
                                               uint16_t rows, Clock::time_point started)
    : instance_(std::move(instance)),
      registry_(std::move(registry)),
      run_(run),
      hand_off_(std::move(hand_off)),
      model_(terminal::new_process_output_state(
          std::max<uint16_t>(cols, 1), std::max<uint16_t>(rows, 1), kStartupCaptureHistoryLines)),
      started_(started) {
  model_.feed_bookkeeping.retained_line_limit = kStartupCaptureHistoryLines;
  buffer_.reserve(kStartupCaptureBytes);
}

StartupIdentityCapture::~StartupIdentityCapture() {
  if (hand_off_thread_.joinable()) hand_off_thread_.join();
}

bool StartupIdentityCapture::run_is_current() {
  auto handle = instance_.lock();
  if (!handle) return false;
  if (registry_) {
    const auto holds = registry_->try_holds(run_.process_id, handle.get());
    if (!holds) return true;
    if (!*holds) return false;
  }
  // Busy locks never hold the collector up: the batch is captured unchecked.
  auto instance = handle->try_lock();
  if (!instance) return true;
  const ProcessInstance& current = **instance;
  if (current.kind != ProcessKind::Agent || current.status != ProcessStatus::Running ||
      current.resume_session_id || current.agent_tool_type != run_.tool) {
    return false;
  }
  auto output = current.output->try_lock();
  if (!output) return true;
  return (*output)->run_epoch == run_.output_run_epoch;
}

void StartupIdentityCapture::capture(std::span<const uint8_t> batch, Clock::time_point now) {
  if (state_ != StartupCaptureState::Capturing) return;
  if (!run_is_current()) {
    state_ = StartupCaptureState::RunReplaced;
    return;
  }
  if (now - started_ > kStartupCaptureTime) {
    state_ = StartupCaptureState::NothingFound;
    return;
  }
  const std::size_t appended_from = buffer_.size();
  const std::size_t take = std::min(batch.size(), kStartupCaptureBytes - buffer_.size());
  buffer_.insert(buffer_.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(take));
  feed_process_output(model_, batch.first(take), false);

  const auto version_value = version_value_at(buffer_);
  const bool version_arrived = version_value && *version_value >= appended_from;
  const bool full = buffer_.size() >= kStartupCaptureBytes;
  const bool due =
      scans_ < kStartupCaptureMaxScans && (version_arrived || buffer_.size() >= next_scan_at_);
  if (full || due) scan();
}

void StartupIdentityCapture::scan() {
  if (scans_ != UINT64_MAX) ++scans_;
  next_scan_at_ = buffer_.size() + kStartupCaptureScanSpacing;
  const auto text = parse_kimi_welcome(stripped(captured_text_lines(buffer_)));
  const auto screen = parse_kimi_welcome(stripped(screen_text_lines(model_)));

  SessionIdFinding result = text;
  if (text.kind == SessionIdFinding::Kind::Invalid ||
      screen.kind == SessionIdFinding::Kind::Invalid) {
    result = SessionIdFinding::invalid();
  } else if (text.kind == SessionIdFinding::Kind::Nothing) {
    result = screen;
  } else if (screen.kind == SessionIdFinding::Kind::Id && screen.id != text.id) {
    result = SessionIdFinding::invalid();
  }

  switch (result.kind) {
    case SessionIdFinding::Kind::Id: {
      state_ = StartupCaptureState::Found;
      if (!hand_off_) return;
      try {
        hand_off_thread_ = std::thread([hand_off = hand_off_, id = result.id] { hand_off(id); });
        std::string name = fmt::format("kimi-sid-{}", run_.process_id);
        name.resize(std::min<std::size_t>(name.size(), 15));
        pthread_setname_np(hand_off_thread_.native_handle(), name.c_str());
      } catch (const std::system_error&) {
        // Without a thread the session id stays unreported, as when none was found.
      }
      return;
    }
    case SessionIdFinding::Kind::Invalid:
      state_ = StartupCaptureState::Invalid;
      return;
    case SessionIdFinding::Kind::Nothing:
      if (buffer_.size() >= kStartupCaptureBytes) state_ = StartupCaptureState::NothingFound;
      return;
  }
}

}  // namespace plax
