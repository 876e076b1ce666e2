#pragma once

#include <memory>
#include <utility>

#include "process/terminal/grid/grid_invariant.hpp"

namespace plax::terminal {

/// A single-owner cell around an optional cache.
///
/// A cache is taken for the duration of one step and put back; taking it while
/// it is already taken means an operation re-entered itself, which is an
/// invariant failure naming the cache.
template <typename T>
class CacheCell {
 public:
  class Taken {
   public:
    Taken(Taken&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Taken& operator=(Taken&&) = delete;
    ~Taken() {
      if (cell_ != nullptr) cell_->taken_ = false;
    }
    /// The cache, or nullptr when it is absent.
    T* get() const noexcept { return cell_->value_.get(); }
    T* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    /// Installs a new cache (dropping any old one).
    T& emplace(T value) {
      cell_->value_ = std::make_unique<T>(std::move(value));
      return *cell_->value_;
    }
    void reset() noexcept { cell_->value_.reset(); }

   private:
    friend class CacheCell;
    explicit Taken(CacheCell* cell) noexcept : cell_(cell) {}
    CacheCell* cell_;
  };

  CacheCell() = default;
  explicit CacheCell(const char* name) noexcept : name_(name) {}
  /// A copy holds a deep copy of the cache (a taken cell copies as it stands).
  CacheCell(const CacheCell& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr), name_(other.name_) {}
  CacheCell& operator=(const CacheCell& other) {
    if (this != &other) {
      value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
      name_ = other.name_;
    }
    return *this;
  }
  CacheCell(CacheCell&& other) noexcept
      : value_(std::move(other.value_)), name_(other.name_), taken_(false) {}
  CacheCell& operator=(CacheCell&& other) noexcept {
    value_ = std::move(other.value_);
    name_ = other.name_;
    return *this;
  }

  Taken take() {
    if (taken_) fail_invariant(std::string(name_) + " taken while already taken");
    taken_ = true;
    return Taken(this);
  }

  bool present() const noexcept { return value_ != nullptr; }
  /// Read access without taking (for inspection); nullptr when absent.
  const T* peek() const noexcept { return value_.get(); }
  /// Drops the cache; dropping a taken cache is the same re-entry fault.
  void discard() {
    if (taken_) fail_invariant(std::string(name_) + " discarded while taken");
    value_.reset();
  }

 private:
  std::unique_ptr<T> value_;
  const char* name_ = "cache";
  bool taken_ = false;
};

}  // namespace plax::terminal
