#include "process/manager/auto_restart/auto_restart_ledger.hpp"

#include <algorithm>

namespace plax {

// Every operation holds the mutex only for its map work; a lifecycle delivery taken out of a
// record is dropped (released) by a local declared before the lock, so after the unlock.

template <typename Entries>
auto* AutoRestartLedger::find_in(Entries& entries, int64_t process_id, std::string_view root_id) {
  decltype(&entries.begin()->second.attempts.front()) found = nullptr;
  auto entry = entries.find(process_id);
  if (entry == entries.end()) return found;
  // The oldest record of that root: a root id names one exit delivery.
  for (auto& attempt : entry->second.attempts) {
    if (attempt.root_id == root_id) {
      found = &attempt;
      break;
    }
  }
  return found;
}

void AutoRestartLedger::prune_finished(Entry& entry) {
  size_t finished = static_cast<size_t>(std::ranges::count_if(
      entry.attempts, [](const Attempt& attempt) { return attempt.finished; }));
  for (auto it = entry.attempts.begin();
       finished > kAutoRestartFinishedHistory && it != entry.attempts.end();) {
    if (it->finished) {
      it = entry.attempts.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

AutoRestartAdmission AutoRestartLedger::admit(int64_t process_id, std::string_view root_id,
                                              AutoRestartClock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[process_id];
  // An instant from the future counts as age zero; one exactly a window old stays.
  while (!entry.restarts.empty()) {
    const auto age = std::max(now - entry.restarts.front(), AutoRestartClock::duration::zero());
    if (age <= kAutoRestartWindow) break;
    entry.restarts.pop_front();
  }
  const AutoRestartAdmission admission = entry.restarts.size() >= kAutoRestartMaxRestarts
                                             ? AutoRestartAdmission::Exhausted
                                             : AutoRestartAdmission::Admitted;
  if (admission == AutoRestartAdmission::Admitted) entry.restarts.push_back(now);
  prune_finished(entry);
  RestartAttemptState state = RestartAdmitted{};
  if (admission == AutoRestartAdmission::Exhausted) state = RestartExhausted{};
  entry.attempts.push_back(Attempt{std::string(root_id), std::move(state), nullptr, false});
  return admission;
}

std::optional<RestartAttemptView> AutoRestartLedger::lookup(int64_t process_id,
                                                            std::string_view root_id) const {
  std::lock_guard lock(mutex_);
  const Attempt* attempt = find_in(entries_, process_id, root_id);
  if (attempt == nullptr) return std::nullopt;
  return RestartAttemptView{attempt->state, attempt->finished, attempt->delivery != nullptr};
}

void AutoRestartLedger::mark_staged(int64_t process_id, std::string_view root_id) {
  std::lock_guard lock(mutex_);
  if (Attempt* attempt = find_in(entries_, process_id, root_id)) attempt->state = RestartStaged{};
}

void AutoRestartLedger::return_to_admitted(int64_t process_id, std::string_view root_id) {
  std::lock_guard lock(mutex_);
  if (Attempt* attempt = find_in(entries_, process_id, root_id)) {
    attempt->state = RestartAdmitted{};
    attempt->finished = false;
  }
}

bool AutoRestartLedger::store_delivery(int64_t process_id, std::string_view root_id,
                                       LifecycleDeliveryHandle delivery) {
  LifecycleDeliveryHandle refused = std::move(delivery);
  std::lock_guard lock(mutex_);
  Attempt* attempt = find_in(entries_, process_id, root_id);
  if (attempt == nullptr || attempt->finished || attempt->delivery != nullptr) return false;
  attempt->delivery = std::move(refused);
  return true;
}

bool AutoRestartLedger::store_outcome(int64_t process_id, std::string_view root_id,
                                      RestartAttemptState outcome,
                                      LifecycleDeliveryHandle delivery) {
  LifecycleDeliveryHandle refused = std::move(delivery);
  std::lock_guard lock(mutex_);
  Attempt* attempt = find_in(entries_, process_id, root_id);
  if (attempt == nullptr || attempt->finished || attempt->delivery != nullptr) return false;
  attempt->state = std::move(outcome);
  attempt->delivery = std::move(refused);
  return true;
}

bool AutoRestartLedger::store_exhausted_output(int64_t process_id, std::string_view root_id,
                                               RestartTerminalOutput output) {
  std::lock_guard lock(mutex_);
  Attempt* attempt = find_in(entries_, process_id, root_id);
  if (attempt == nullptr) return false;
  auto* exhausted = std::get_if<RestartExhausted>(&attempt->state);
  if (exhausted == nullptr) return false;
  exhausted->output = std::move(output);
  return true;
}

bool AutoRestartLedger::finish(int64_t process_id, std::string_view root_id,
                               LifecycleDeliveryHandle& slot) {
  std::lock_guard lock(mutex_);
  Attempt* attempt = find_in(entries_, process_id, root_id);
  if (attempt == nullptr) return false;
  if (attempt->finished) return true;
  if (slot != nullptr || attempt->delivery == nullptr) return false;
  slot = std::move(attempt->delivery);
  attempt->finished = true;
  prune_finished(entries_[process_id]);
  return true;
}

void AutoRestartLedger::abandon(int64_t process_id, std::string_view root_id) {
  LifecycleDeliveryHandle released;
  std::lock_guard lock(mutex_);
  if (Attempt* attempt = find_in(entries_, process_id, root_id)) {
    released = std::move(attempt->delivery);
    attempt->state = RestartAbandoned{};
    attempt->finished = true;
  }
  if (auto entry = entries_.find(process_id); entry != entries_.end()) {
    prune_finished(entry->second);
  }
}

void AutoRestartLedger::retain_processes(const std::set<int64_t>& registered) {
  std::map<int64_t, Entry> dropped;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (registered.contains(it->first)) {
      ++it;
    } else {
      auto node = entries_.extract(it++);
      dropped.insert(std::move(node));
    }
  }
}

size_t AutoRestartLedger::counted_restarts(int64_t process_id) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(process_id);
  return entry == entries_.end() ? 0 : entry->second.restarts.size();
}

std::vector<std::string> AutoRestartLedger::attempt_roots(int64_t process_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> roots;
  auto entry = entries_.find(process_id);
  if (entry == entries_.end()) return roots;
  for (const Attempt& attempt : entry->second.attempts) roots.push_back(attempt.root_id);
  return roots;
}

}  // namespace plax
