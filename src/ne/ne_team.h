#pragma once
// Threads that stay up for a whole sampler run and decide the genes of each step together.
// A step hands out its genes as chunks; every thread, the caller included, claims chunks
// one at a time until none is left, so a thread the system has not scheduled simply claims
// nothing and the others do its share. Between steps the threads spin for a short while
// (a step comes every few hundred microseconds) and then sleep until the next one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/parallel.h"

namespace zelk::ne {

class NeTeam {
 public:
  // A team of `threads` threads, the calling thread included.
  explicit NeTeam(int threads);
  ~NeTeam();
  NeTeam(const NeTeam&) = delete;
  NeTeam& operator=(const NeTeam&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // Calls work(chunk) once for every chunk in [0, chunks) (at most 65535), on any of the
  // team's threads, and returns when all are done. When a call of work throws (on any of the
  // threads), the chunks not yet begun are skipped and the first exception is rethrown here
  // once every chunk is accounted for.
  void run(int chunks, const std::function<void(int)>& work);

 private:
  // A ticket is the round (high 32 bits), the round's chunk count and the next chunk to
  // claim (16 bits each). A thread that claims a chunk below the count holds the round open
  // until it reports the chunk done, so the round's work stays in place while it runs it;
  // rounds alternate between two slots.
  static std::uint64_t roundOf(std::uint64_t t) { return t >> 32; }
  static int countOf(std::uint64_t t) { return static_cast<int>((t >> 16) & 0xffff); }
  static int indexOf(std::uint64_t t) { return static_cast<int>(t & 0xffff); }
  // Claims and runs chunks of the published round until none is left.
  void claim();
  void serve();

  std::vector<std::jthread> workers_;
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> stopping_{false};
  const std::function<void(int)>* work_[2] = {nullptr, nullptr};
  std::uint64_t round_ = 0;
  FirstFailure failure_;
};

}  // namespace zelk::ne
