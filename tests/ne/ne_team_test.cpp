#include "ne/ne_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace zelk::ne {
namespace {

// An allocation that fails in a chunk on one of the team's threads (an exception leaving a
// thread ends the program) reaches the caller of run once every chunk is accounted for; the
// team goes on serving the rounds after it.
TEST(NeTeam, AFailureOnATeamThreadIsRethrownToTheCaller) {
  NeTeam team(3);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> failedElsewhere{false};
  EXPECT_THROW(team.run(60,
                        [&](int) {
                          if (std::this_thread::get_id() != caller) {
                            failedElsewhere.store(true);
                            throw std::bad_alloc();
                          }
                          // The caller is slow, so that the team's threads take chunks.
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }),
               std::bad_alloc);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_TRUE(failedElsewhere.load());
  }
  std::vector<std::atomic<int>> runs(50);
  team.run(50, [&](int chunk) { runs[static_cast<std::size_t>(chunk)].fetch_add(1); });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

}  // namespace
}  // namespace zelk::ne
