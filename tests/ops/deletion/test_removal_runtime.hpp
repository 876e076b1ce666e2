#pragma once

// A removal runtime for tests: the real main database and pid tracker, real /bin/sh
// children standing in for live instances, and in-memory registries that record what the
// removal code asked of them. Faults are switched on per call site.

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/actor_cleanup_outbox.hpp"
#include "ops/deletion/process_removal_runtime.hpp"
#include "platform/child_process.hpp"

namespace plax::test {

class TestRemovalRuntime : public ProcessRemovalRuntime {
 public:
  TestRemovalRuntime(ProcessDatabase& database, PidTracker& tracker)
      : database_(database), tracker_(tracker) {}

  // Faults.
  std::optional<std::string> stop_failure;
  std::optional<std::string> timer_failure;
  std::optional<std::string> drain_failure;
  std::optional<std::string> lifecycle_failure;

  // Live instances: a real child per process id.
  std::map<int64_t, platform::ChildProcess> children;
  std::vector<McpSessionAttachment> sessions;

  // What was asked.
  std::vector<int64_t> stopped;
  std::vector<int64_t> attention_cleared;
  std::vector<int64_t> notification_attention_cleared;
  std::vector<int64_t> summaries_closed;
  std::vector<int64_t> retired;
  std::vector<int64_t> unbound;
  std::vector<int64_t> timers_cancelled_for;
  std::vector<std::string> leases_released;
  std::vector<MutationEffect> emitted;
  int rows_changed_notices = 0;

  ProcessDatabase& process_database() override { return database_; }
  PidTracker& pid_tracker() override { return tracker_; }
  RemovalLock& mutation_lock() override { return mutation_lock_; }
  RemovalLock& actor_cleanup_lock() override { return actor_cleanup_lock_; }

  std::expected<HeldCloseAdmission, std::string> admit_process_close(int64_t process_id) override {
    if (!admitted_->insert(process_id).second) {
      return std::unexpected(
          fmt::format("Process {} already has a close operation in progress", process_id));
    }
    return std::make_unique<Lease>(admitted_, process_id);
  }
  bool admission_held(int64_t process_id) const { return admitted_->contains(process_id); }

  std::expected<void, std::string> close_process_lifecycles(std::span<const int64_t>) override {
    if (lifecycle_failure) return std::unexpected(*lifecycle_failure);
    return {};
  }

  std::optional<LiveInstanceIds> refresh_process_snapshot(int64_t process_id) override {
    auto child = children.find(process_id);
    if (child == children.end()) return std::nullopt;
    return LiveInstanceIds{child->second.pid(), child->second.pid()};
  }
  std::expected<void, std::string> stop_process_exact(int64_t process_id,
                                                      const CloseAdmissionLease*) override {
    if (stop_failure) return std::unexpected(*stop_failure);
    auto child = children.find(process_id);
    if (child != children.end()) {
      if (auto ended = child->second.terminate_group_and_reap(std::chrono::milliseconds(500));
          !ended) {
        return std::unexpected(ended.error().message);
      }
      children.erase(child);
    }
    stopped.push_back(process_id);
    return {};
  }
  void retire_process_registration(int64_t process_id) override { retired.push_back(process_id); }

  void clear_process_attention(int64_t process_id) override {
    attention_cleared.push_back(process_id);
  }
  void clear_notification_attention(std::span<const int64_t> ids) override {
    notification_attention_cleared.insert(notification_attention_cleared.end(), ids.begin(),
                                          ids.end());
  }
  void mark_summary_process_closed(int64_t process_id) override {
    summaries_closed.push_back(process_id);
  }
  std::vector<McpSessionAttachment> mcp_session_attachments() override { return sessions; }
  void unbind_closed_process_sessions(std::span<const int64_t> ids) override {
    unbound.insert(unbound.end(), ids.begin(), ids.end());
    for (McpSessionAttachment& session : sessions) {
      for (int64_t id : ids) {
        if (session.bound_process_id == id) session.bound_process_id.reset();
      }
    }
  }

  std::expected<void, std::string> cancel_timers_for_closing_processes(
      std::span<const int64_t> process_ids, std::span<const std::string>) override {
    if (timer_failure) return std::unexpected(*timer_failure);
    timers_cancelled_for.insert(timers_cancelled_for.end(), process_ids.begin(), process_ids.end());
    return {};
  }
  std::expected<void, std::string> release_actor_leases(
      std::span<const std::string> actors) override {
    leases_released.insert(leases_released.end(), actors.begin(), actors.end());
    return {};
  }
  // Releases the outbox actors whose blocking processes no longer have rows.
  std::expected<void, std::string> drain_actor_cleanup_outbox() override {
    if (drain_failure) return std::unexpected(*drain_failure);
    auto drained = with_process_database(database_, [&](sqlite::Connection& c) -> DbResult<void> {
      auto ran = c.execute(
          "DELETE FROM project_deletion_actor_cleanup_outbox WHERE NOT EXISTS (SELECT 1 FROM "
          "project_deletion_actor_cleanup_blockers b JOIN processes p ON p.id = "
          "b.blocking_process_id WHERE b.actor_id = "
          "project_deletion_actor_cleanup_outbox.actor_id)");
      if (!ran) return std::unexpected(ran.error());
      return {};
    });
    if (!drained) return std::unexpected(drained.error().display());
    return {};
  }

  void notify_process_rows_changed() override { ++rows_changed_notices; }
  void emit_mutation_effect(const MutationEffect& effect) override { emitted.push_back(effect); }

 private:
  class Lease : public CloseAdmissionLease {
   public:
    Lease(std::shared_ptr<std::set<int64_t>> held, int64_t process_id)
        : held_(std::move(held)), process_id_(process_id) {}
    ~Lease() override { held_->erase(process_id_); }
    int64_t process_id() const override { return process_id_; }

   private:
    std::shared_ptr<std::set<int64_t>> held_;
    int64_t process_id_;
  };

  ProcessDatabase& database_;
  PidTracker& tracker_;
  RemovalLock mutation_lock_;
  RemovalLock actor_cleanup_lock_;
  std::shared_ptr<std::set<int64_t>> admitted_ = std::make_shared<std::set<int64_t>>();
};

}  // namespace plax::test
