#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace zelk::cli {
namespace {

std::atomic<CancelState*> target{nullptr};
std::atomic<bool> interrupted{false};
static_assert(std::atomic<CancelState*>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
  if (interrupted.exchange(true)) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  if (CancelState* run = target.load()) run->request();
}

}  // namespace

void installInterruptHandler(CancelState& run) {
  target.store(&run);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

}  // namespace zelk::cli
