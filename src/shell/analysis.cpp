/*
 * Runs an analysis with a lack of memory turned into a refusal, and builds the message that says
 * what to reduce. The message lists only settings the analysis actually has. Options are looked up
 * by flag in the analysis's option specs, so an analysis without a given flag gets no advice about
 * it. Splitting the file is always offered last.
 */
#include "shell/analysis.h"

#include <new>
#include <system_error>

namespace zelk {
namespace {

const OptionSpec* optionWithFlag(const AnalysisInfo& analysis, std::string_view flag) {
  for (const auto& option : analysis.options)
    if (option.flag == flag) return &option;
  return nullptr;
}

std::string named(const OptionSpec& option) {
  return option.caption + ", --" + option.flag;
}

}  // namespace

std::string outOfMemoryMessage(const AnalysisInfo& analysis, const RunContext& context,
                               const OptionValues& values) {
  std::vector<std::string> reduce;
  const OptionSpec* sampling = optionWithFlag(analysis, "sampling");
  const OptionSpec* reps = optionWithFlag(analysis, "reps");
  // The samples recorded are advised only when the analysis has both a sampling and a reps option.
  if (sampling != nullptr && reps != nullptr) {
    reduce.push_back("the samples recorded (raise " + named(*sampling) + ", or lower " +
                     named(*reps) + ")");
  }
  if (const OptionSpec* posteriors = optionWithFlag(analysis, "posteriors");
      posteriors != nullptr && values.text(posteriors->field) != "no") {
    reduce.push_back("the values recorded with each sample (" + named(*posteriors) + " no)");
  }
  // Chains are advised only for a sampler that is running more than one chain.
  if (analysis.samples && context.chains() > 1) reduce.push_back("the chains (--chains)");
  if (const OptionSpec* bootstraps = optionWithFlag(analysis, "bootstraps"))
    reduce.push_back("the bootstrap replicates (" + named(*bootstraps) + ")");
  reduce.push_back("the genes of a dataset (split the file)");
  std::string list;
  for (std::size_t k = 0; k < reduce.size(); ++k)
    list += (k == 0 ? "" : k + 1 == reduce.size() ? " or " : ", ") + reduce[k];
  return "there is not enough memory for " + analysis.command + ": reduce " + list +
         ", or run it where more memory is available";
}

bool runWithinMemory(const AnalysisInfo& analysis, RunContext& context,
                     const OptionValues& values) {
  bool outOfMemory = false;
  try {
    analysis.run(context, values);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::system_error& error) {
    // A thread that could not be started: no memory for its stack.
    if (error.code() != std::errc::resource_unavailable_try_again &&
        error.code() != std::errc::not_enough_memory)
      throw;
    outOfMemory = true;
  }
  if (!outOfMemory) return true;
  // What the analysis held is freed by now; the message and the refusal have room.
  std::string message = outOfMemoryMessage(analysis, context, values);
  if (context.datasetOpen()) {
    context.refuseDataset(std::move(message));
  } else {
    // Outside a dataset the message opens the run's refusal as a sentence, so the leading "t" of
    // "there" is capitalised.
    message[0] = 'T';
    context.refuse(std::move(message), "memory");
  }
  return false;
}

}  // namespace zelk
