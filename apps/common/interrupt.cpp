#include "interrupt.h"

#include <atomic>
#include <csignal>

#include "common/atomic_file.h"

namespace zelk::cli {
namespace {

std::atomic<CancelState*> target{nullptr};
std::atomic<bool> interrupted{false};
static_assert(std::atomic<CancelState*>::is_always_lock_free);

// Removes the temporary files and ends the program by the signal's default action, so the
// parent sees that it was interrupted.
void endBy(int signal) {
  removeTemporaryFiles();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

extern "C" void onInterrupt(int signal) {
  if (interrupted.exchange(true)) {
    endBy(signal);
    return;
  }
  if (CancelState* run = target.load()) run->request();
}

extern "C" void onInterruptWithoutRun(int signal) {
  endBy(signal);
}

// A closed terminal (SIGHUP) ends the program as before, without its temporary files; a
// program started to ignore it (nohup) keeps ignoring it.
void cleanUpOnHangUp() {
  if (std::signal(SIGHUP, onInterruptWithoutRun) == SIG_IGN) std::signal(SIGHUP, SIG_IGN);
}

}  // namespace

void installInterruptHandler(CancelState& run) {
  target.store(&run);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  cleanUpOnHangUp();
}

void installCleanupOnInterrupt() {
  std::signal(SIGINT, onInterruptWithoutRun);
  std::signal(SIGTERM, onInterruptWithoutRun);
  cleanUpOnHangUp();
}

}  // namespace zelk::cli
