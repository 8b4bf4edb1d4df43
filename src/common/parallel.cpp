/*
 * A counter-driven parallel loop: each thread, the caller included, takes the next index from a
 * shared atomic until it passes end or a failure has been kept.
 */
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace zelk {

int hardwareThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void parallelFor(int begin, int end, int threads, const std::function<void(int)>& body) {
  const int count = end - begin;
  if (count <= 0) return;
  // There are never more threads than indices: 3 indices with 8 threads requested run on 3.
  threads = std::clamp(threads, 1, count);
  if (threads == 1) {
    for (int i = begin; i < end; ++i) body(i);
    return;
  }
  std::atomic<int> next{begin};
  FirstFailure failure;
  auto work = [&] {
    failure.run([&] {
      for (int i = next.fetch_add(1); i < end && !failure.failed(); i = next.fetch_add(1)) body(i);
    });
  };
  {
    // The jthreads join when this block ends, so rethrow runs only after every worker has stopped.
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads - 1));
    // Threads that cannot be started (no memory for their stacks) leave their share to
    // those that could.
    try {
      for (int t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::exception&) {
    }
    work();
  }
  failure.rethrow();
}

}  // namespace zelk
