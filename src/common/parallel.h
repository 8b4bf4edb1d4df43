#pragma once
// A minimal parallel loop over independent indices, and the hand-over of a failure from the
// threads that share a piece of work to the thread that waits for it.

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace zelk {

// The number of threads the machine runs at once (at least 1).
int hardwareThreads();

// The first exception thrown on any of the threads that share a piece of work. An exception
// that leaves a thread's function ends the program (std::terminate), so each thread catches
// what its work throws (a failed allocation, mostly) and keeps it here; the thread that waits
// for the work rethrows it once every thread is done with the work, where its caller can
// refuse the run.
class FirstFailure {
 public:
  // Keeps the exception being handled unless one was kept before. Call from a catch block.
  void keep() noexcept {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
    failed_.store(true, std::memory_order_release);
  }
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
  // Rethrows the kept exception, if any, and forgets it.
  void rethrow() {
    if (!failed()) return;
    std::exception_ptr failure;
    {
      const std::lock_guard lock(mutex_);
      failure.swap(failure_);
      failed_.store(false, std::memory_order_release);
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Calls work(), keeping what it throws.
  template <class Work>
  void run(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      keep();
    }
  }

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

// Calls body(i) for every i in [begin, end), spread over up to `threads` threads (the
// calling thread is one of them). Each index is visited exactly once; indices are handed
// out one at a time in increasing order, so uneven work balances itself. The call returns
// when all are done. When a call of body throws, no further index is handed out, and the
// first exception is rethrown on the calling thread once every thread has stopped.
void parallelFor(int begin, int end, int threads, const std::function<void(int)>& body);

}  // namespace zelk
