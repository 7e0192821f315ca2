// Managed state: exactly one value per type for the application's whole life,
// handed to commands by type. Registration happens on the main thread before
// the event loop starts; lookups may come from any thread afterwards.
#pragma once
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace morvik {

class StateRegistry {
 public:
  // Registers the one value of T. A second value of the same type is refused:
  // returns false and keeps the first.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value of T. A lookup of an unregistered type is a fault of
  // the program and throws.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) throw std::logic_error("state type not registered");
    return std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return values_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace morvik
