#include "process/manager/run_lifecycle/terminal_document_view.hpp"

#include <exception>
#include <string>

#include "process/instance/process_diagnostics.hpp"
#include "process/terminal_patch_stream/patch_stream_diagnostics.hpp"

namespace plax {
namespace {

/// The header a viewer of `stream` has been sent for the frame `built` describes.
terminal::TerminalDocumentHeader reconcile_with_stream(terminal::TerminalDocumentHeader built,
                                                       terminal::TerminalPatchStreamLock& stream) {
  auto locked = stream.lock();
  if (!locked) return built;
  const terminal::TerminalPatchStream& state = **locked;
  // Without viewers nothing was sent: the grid's picture stands, a synchronized-output block
  // the program left open included.
  if (state.viewers.empty()) return built;
  if (state.buffered_screen) return *state.buffered_screen;
  if (state.baseline && state.baseline->frame_key() == built.frame_key()) {
    return *state.baseline;
  }
  return built;
}

std::expected<terminal::TerminalDocumentHeader, AppError> build_document(
    ProcessInstance& instance, const std::shared_ptr<terminal::TerminalPatchStreamLock>& stream,
    int64_t terminal_id) {
  auto document = terminal::build_terminal_document(*instance.output, *instance.history);
  if (!document) return std::unexpected(AppError::Other{std::string(document.error().message())});
  auto header = terminal::terminal_document_header(std::to_string(terminal_id), *document);
  if (!stream) return header;
  return reconcile_with_stream(std::move(header), *stream);
}

}  // namespace

std::expected<terminal::TerminalDocumentHeader, AppError> get_terminal_document_inner(
    ProcessInstance& instance, const std::shared_ptr<terminal::TerminalPatchStreamLock>& stream,
    int64_t terminal_id) {
  try {
    return build_document(instance, stream, terminal_id);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    TerminalPanicRecords records = terminal_panic_records(instance);
    if (stream) records.patch_stream = terminal::patch_stream_panic_summary(stream);
    log_terminal_panic_diagnostics(terminal_id, kTerminalDocumentStage, failure, records,
                                   terminal_document_stage_extra(instance, terminal_id, false));
    std::rethrow_exception(failure);
  }
}

}  // namespace plax
