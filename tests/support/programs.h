#pragma once
// The real programs run from a test: a command line run in a test's folder (so relative names
// resolve there and anything a run writes unasked lands there too), with no standard input,
// its exit status, standard output and standard error caught.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace zelk::testing {

struct Outcome {
  int status;  // the exit status, or -1 when the program did not exit (a signal ended it)
  std::string out;
  std::string err;
};

// Runs `command` (a shell command line) in the folder.
inline Outcome runIn(const TempDir& dir, const std::string& command) {
  const std::string line =
      "cd " + dir.path().string() + " && " + command + " >stdout 2>stderr </dev/null";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stdout"), dir.read("stderr")};
}

inline Outcome runIn(const TempDir& dir, const std::string& binary, const std::string& arguments) {
  return runIn(dir, binary + " " + arguments);
}

#ifdef ZELK_BINARY
inline Outcome zelk(const TempDir& dir, const std::string& arguments) {
  return runIn(dir, ZELK_BINARY, arguments);
}
#endif

#ifdef VORREL_BINARY
// A core-layout lookup table for the sample size on a small grid of 7 shapes (0 to 0.5) and 9
// means (10 to 1e6), which holds the default start values shape 0.25 and mean 10000; a few
// milliseconds to compute.
inline void makeTable(const TempDir& dir, const std::string& name, int sampleSize) {
  const Outcome made = runIn(dir, VORREL_BINARY,
                             "--quiet --sample-size " + std::to_string(sampleSize) +
                                 " --mean-steps 8 --beta-steps 6 --out " + name);
  ASSERT_EQ(made.status, 0) << made.err;
}
#endif

}  // namespace zelk::testing
