#include "process/supervision/color_scheme/color_scheme_report.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "process/manager/run_lifecycle/registry_snapshot.hpp"

namespace plax {
namespace {

struct ReportTarget {
  int64_t process_id = 0;
  std::shared_ptr<PtyWriter> writer;
};

/// The writer of `instance`'s run when its program enabled the update mode. The instance
/// lock and the terminal lock are taken one after the other.
std::shared_ptr<PtyWriter> report_writer(const ProcessInstanceHandle& instance) {
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<ProcessOutputLock> output;
  {
    auto locked = instance->lock_ignoring_poison();
    if (!locked->pty_session || !locked->pty_session->writer) return nullptr;
    writer = locked->pty_session->writer->writer;
    output = locked->output;
  }
  if (!writer || !output) return nullptr;
  auto state = output->lock_ignoring_poison();
  return state->grid.color_scheme_updates != 0 ? writer : nullptr;
}

void log_delivery_failure(const ReportTarget& target, bool dark, const std::string& error) {
  nlohmann::ordered_json line;
  line["stage"] = "terminal_color_scheme_report.delivery_failed";
  line["processId"] = target.process_id;
  line["runEpoch"] = target.writer->run_epoch();
  line["isDark"] = dark;
  line["error"] = error;
  log_raw_line(line.dump());
}

}  // namespace

ColorSchemeReporter::ColorSchemeReporter() : dark_(std::make_shared<std::atomic<bool>>(true)) {}

void ColorSchemeReporter::deliver(ProcessRegistry& registry, bool dark) {
  if (dark_->exchange(dark) == dark) return;
  auto snapshot = snapshot_registered_instances(registry);
  if (!snapshot) return;
  std::vector<ReportTarget> targets;
  for (const auto& [process_id, instance] : *snapshot) {
    if (auto writer = report_writer(instance)) targets.push_back({process_id, std::move(writer)});
  }
  std::lock_guard lock(delivery_);
  // A later change overtook this one: its own delivery sends the newer report.
  if (dark_->load() != dark) return;
  const std::string_view report = dark ? kDarkSchemeReport : kLightSchemeReport;
  for (const auto& target : targets) {
    auto queued = target.writer->enqueue_protocol_message(std::string(report));
    if (!queued) log_delivery_failure(target, dark, queued.error().error.message);
  }
}

}  // namespace plax
