#pragma once
// A run's cancel state. A front end requests cancellation from any thread, or from a signal
// handler (the flag is a lock-free atomic, so storing it is safe there); the run reads it
// at its cancellation points and stops at the next one. Each run has a fresh one, so a
// cancelled run leaves nothing behind for the next.

#include <atomic>

namespace zelk {

class CancelState {
 public:
  static_assert(std::atomic<bool>::is_always_lock_free);

  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace zelk
