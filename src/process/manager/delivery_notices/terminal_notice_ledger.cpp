#include "process/manager/delivery_notices/terminal_notice_ledger.hpp"

namespace plax {

bool TerminalNoticeLedger::effect_complete(std::int64_t process_id, std::string_view delivery_id,
                                           std::string_view effect) const {
  const EffectKey key{process_id, std::string(delivery_id), std::string(effect)};
  std::lock_guard lock(mutex_);
  return effects_.contains(key);
}

void TerminalNoticeLedger::mark_effect_complete(std::int64_t process_id,
                                                std::string_view delivery_id,
                                                std::string_view effect, std::string_view root_id) {
  EffectKey key{process_id, std::string(delivery_id), std::string(effect)};
  std::lock_guard lock(mutex_);
  // A key belongs to the root that first recorded it, and only there.
  if (!effects_.insert(key).second) return;
  auto root = roots_.find(root_id);
  if (root == roots_.end()) root = roots_.try_emplace(std::string(root_id)).first;
  root->second.effects.push_back(std::move(key));
}

bool TerminalNoticeLedger::item_delivered(const terminal::ViewerKey& viewer,
                                          std::uint64_t generation, std::string_view delivery_id,
                                          std::string_view item_key) const {
  const ItemKey key{viewer.attach_id, viewer.process_id, generation, std::string(delivery_id),
                    std::string(item_key)};
  std::lock_guard lock(mutex_);
  return items_.contains(key);
}

void TerminalNoticeLedger::record_item_delivered(const terminal::ViewerKey& viewer,
                                                 std::uint64_t generation,
                                                 std::string_view delivery_id,
                                                 std::string_view item_key,
                                                 std::string_view root_id) {
  ItemKey key{viewer.attach_id, viewer.process_id, generation, std::string(delivery_id),
              std::string(item_key)};
  std::lock_guard lock(mutex_);
  if (!items_.insert(key).second) return;
  auto root = roots_.find(root_id);
  if (root == roots_.end()) root = roots_.try_emplace(std::string(root_id)).first;
  root->second.items.push_back(std::move(key));
}

std::size_t TerminalNoticeLedger::retire_delivery_root(std::string_view root_id) {
  std::lock_guard lock(mutex_);
  auto root = roots_.find(root_id);
  if (root == roots_.end()) return 0;
  std::size_t retired = 0;
  for (const EffectKey& key : root->second.effects) retired += effects_.erase(key);
  for (const ItemKey& key : root->second.items) retired += items_.erase(key);
  roots_.erase(root);
  return retired;
}

std::size_t TerminalNoticeLedger::effect_count() const {
  std::lock_guard lock(mutex_);
  return effects_.size();
}

std::size_t TerminalNoticeLedger::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t TerminalNoticeLedger::root_count() const {
  std::lock_guard lock(mutex_);
  return roots_.size();
}

}  // namespace plax
