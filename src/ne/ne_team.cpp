#include "ne/ne_team.h"

#include <chrono>
#include <exception>

namespace zelk::ne {

NeTeam::NeTeam(int threads) {
  // Threads that cannot be started (no memory for their stacks) leave the team smaller.
  try {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { serve(); });
  } catch (const std::exception&) {
  }
}

NeTeam::~NeTeam() {
  stopping_.store(true);
  // A new round with no chunks wakes every sleeping thread to see the stop.
  ticket_.store((round_ + 1) << 32);
  ticket_.notify_all();
  workers_.clear();
}

void NeTeam::claim() {
  std::uint64_t t = ticket_.load(std::memory_order_acquire);
  while (indexOf(t) < countOf(t)) {
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) continue;
    // What the work throws is kept for run() to rethrow on its caller's thread; the chunk
    // counts as done, so the round ends.
    if (!failure_.failed()) failure_.run([&] { (*work_[roundOf(t) % 2])(indexOf(t)); });
    done_.fetch_add(1, std::memory_order_acq_rel);
    t = ticket_.load(std::memory_order_acquire);
  }
}

void NeTeam::serve() {
  using Clock = std::chrono::steady_clock;
  std::uint64_t seen = 0;
  while (!stopping_.load()) {
    claim();
    // Spin for a while for the next round, then sleep until it comes.
    const auto until = Clock::now() + std::chrono::microseconds(200);
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    while (roundOf(t) == seen && Clock::now() < until && !stopping_.load()) {
      std::this_thread::yield();
      t = ticket_.load(std::memory_order_acquire);
    }
    if (roundOf(t) == seen && !stopping_.load()) {
      ticket_.wait(t, std::memory_order_acquire);
      t = ticket_.load(std::memory_order_acquire);
    }
    seen = roundOf(t);
  }
}

void NeTeam::run(int chunks, const std::function<void(int)>& work) {
  if (chunks <= 0) return;
  ++round_;
  work_[round_ % 2] = &work;
  done_.store(0, std::memory_order_relaxed);
  ticket_.store((round_ << 32) | (static_cast<std::uint64_t>(chunks) << 16),
                std::memory_order_release);
  ticket_.notify_all();
  claim();
  while (done_.load(std::memory_order_acquire) < chunks) std::this_thread::yield();
  failure_.rethrow();
}

}  // namespace zelk::ne
