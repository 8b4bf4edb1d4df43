// The parallel loop and the hand-over of a failure from the threads that share a piece of work.

#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace zelk {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnce) {
  for (const int threads : {1, 2, 4}) {
    std::vector<std::atomic<int>> visits(100);
    parallelFor(0, 100, threads, [&](int i) { visits[static_cast<std::size_t>(i)].fetch_add(1); });
    for (const auto& v : visits) EXPECT_EQ(v.load(), 1) << threads << " threads";
  }
}

// An allocation that fails on a thread other than the caller's (an exception leaving a thread
// ends the program) reaches the caller, once every thread has stopped; no index is begun after
// it.
TEST(ParallelFor, AFailureOnAnotherThreadIsRethrownOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> begun{0};
  std::atomic<bool> failedElsewhere{false};
  EXPECT_THROW(parallelFor(0, 1000, 4,
                           [&](int) {
                             begun.fetch_add(1);
                             if (std::this_thread::get_id() != caller) {
                               failedElsewhere.store(true);
                               throw std::bad_alloc();
                             }
                             // The caller is slow, so that the other threads take indices.
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                           }),
               std::bad_alloc);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_TRUE(failedElsewhere.load());
  }
  EXPECT_LT(begun.load(), 1000);
  // On one thread, what the body throws passes straight through.
  EXPECT_THROW(parallelFor(0, 3, 1,
                           [](int i) {
                             if (i == 1) throw std::bad_alloc();
                           }),
               std::bad_alloc);
}

TEST(FirstFailure, KeepsTheFirstExceptionAndForgetsItOnceRethrown) {
  FirstFailure failure;
  failure.run([] {});
  EXPECT_FALSE(failure.failed());
  EXPECT_NO_THROW(failure.rethrow());
  failure.run([] { throw std::bad_alloc(); });
  failure.run([] { throw std::runtime_error("second"); });
  EXPECT_TRUE(failure.failed());
  EXPECT_THROW(failure.rethrow(), std::bad_alloc);
  EXPECT_FALSE(failure.failed());
  EXPECT_NO_THROW(failure.rethrow());
}

}  // namespace
}  // namespace zelk
