/*
 * Keeps the bookkeeping between an analysis and its front end for one run: per-dataset and
 * per-chain seeds, datasets handed out with matching beginDataset and endDataset calls to the
 * writer, the data window's refusals forwarded, and the run's own refusals and warnings counted
 * and routed. getData is called for each dataset and finish once at the end, so the writer sees
 * every dataset closed and the reader's last refusals.
 */
#include "shell/run_context.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "common/memory.h"

namespace zelk {
namespace {

// The writer of a run that keeps no results as data.
ResultWriter& noWriter() {
  // A base ResultWriter whose calls all do nothing, shared by every run given no writer.
  static ResultWriter writer;
  return writer;
}

// The SplitMix64 finaliser: a bijection of 64-bit words that maps 0 to 0.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t seedFromClock() {
  // The device's word is shifted into the high half and the clock ticks are xored over it, and mix
  // spreads the result over all 64 bits.
  std::random_device device;
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return mix((static_cast<std::uint64_t>(device()) << 32) ^ ticks);
}

// Both refusal counters start at the data window's current count, so refusals from before this run
// are neither counted nor forwarded.
RunContext::RunContext(Zelk& data, resultsWindow& sink, progressWindow& bar, Platform& host,
                       std::uint64_t seed, ResultWriter* writerOrNone)
    : dataWindow(data),
      results(sink),
      progress(bar),
      platform(host),
      writer(writerOrNone != nullptr ? *writerOrNone : noWriter()),
      seed_(seed),
      dataRefusalsBefore_(data.refusalCount()),
      dataRefusalsForwarded_(data.refusalCount()) {}

std::uint64_t RunContext::streamSeed(std::uint64_t seed, int dataset, int chain) {
  // Distinct small pairs give distinct keys; the mixer, a bijection, keeps them distinct.
  const std::uint64_t key = static_cast<std::uint64_t>(dataset) * 0x9e3779b97f4a7c15ULL +
                            static_cast<std::uint64_t>(chain) * 0xd1b54a32d192ed03ULL;
  // For dataset 0 and chain 0 the key is 0 and mix(0) is 0, so the stream seed is the run's seed
  // itself.
  return seed ^ mix(key);
}

Checked<void> RunContext::setChains(std::int64_t chains) {
  if (chains < 1 || chains > kMostChains) {
    return Refusal::ofField("Chains: " + std::to_string(chains) +
                                " is not a usable number of chains; enter a whole number from 1 "
                                "to " +
                                std::to_string(kMostChains),
                            "chains");
  }
  chains_ = static_cast<int>(chains);
  return Checked<void>::passed();
}

void RunContext::forwardDataRefusals() {
  const auto& refused = dataWindow.refusals();
  // Only the refusals added since the last call are forwarded, so each reaches the writer once.
  for (auto i = static_cast<std::size_t>(dataRefusalsForwarded_); i < refused.size(); ++i)
    writer.refusal(refused[i]);
  dataRefusalsForwarded_ = static_cast<int>(refused.size());
}

bool RunContext::getData(std::string& description, Matrix& matrix) {
  if (datasetOpen_) {
    writer.endDataset();
    datasetOpen_ = false;
  }
  // Refusals are forwarded before and after the read, and before beginDataset, so the reader's
  // refusals arrive with no dataset open, as refusals of the run.
  forwardDataRefusals();
  const bool handedOut = dataWindow.getData(description, matrix);
  forwardDataRefusals();
  if (handedOut) {
    writer.beginDataset(dataWindow.datasetIndex(), description, matrix.rows());
    datasetOpen_ = true;
  }
  // Warnings are forwarded after beginDataset, so they belong to the dataset just handed out, if
  // there is one.
  for (const auto& warning : dataWindow.takeWarnings()) warn(warning);
  return handedOut;
}

void RunContext::finish() {
  // The cancel is told only once even if finish is called again, and before the open dataset is
  // closed.
  if (cancelled() && !cancelTold_) {
    writer.cancelled();
    cancelTold_ = true;
  }
  if (datasetOpen_) {
    writer.endDataset();
    datasetOpen_ = false;
  }
  forwardDataRefusals();
}

std::optional<std::filesystem::path> RunContext::file(const FileSlot& slot) {
  auto chosen = platform.chooseFile(slot);
  if (chosen) {
    // A slot asked again replaces its earlier path but keeps its place, so files() keeps the order
    // of first asking; a cancelled choice records nothing.
    const auto known = std::find_if(files_.begin(), files_.end(),
                                    [&](const auto& entry) { return entry.first == slot.id; });
    if (known == files_.end()) {
      files_.emplace_back(slot.id, *chosen);
    } else {
      known->second = *chosen;
    }
  }
  return chosen;
}

std::vector<std::pair<std::string, std::filesystem::path>> RunContext::files() const {
  std::vector<std::pair<std::string, std::filesystem::path>> all;
  // The dataset's path comes first, under the dataset slot's id, when the data window has one.
  if (!dataWindow.dataPath().empty())
    all.emplace_back(Zelk::datasetSlot().id, dataWindow.dataPath());
  all.insert(all.end(), files_.begin(), files_.end());
  return all;
}

void RunContext::refuse(Refusal refusal) {
  ++refusals_;
  platform.showMessage(refusal.message);
  writer.refusal(refusal);
}

void RunContext::refuse(std::string message, std::string field) {
  refuse(Refusal::ofField(std::move(message), std::move(field)));
}

void RunContext::refuseDataset(std::string message) {
  const auto& lines = dataWindow.data().lines;
  const std::string file = dataWindow.dataPath().filename().string();
  // The message names the file and the dataset's first line unless it does already.
  if (file.empty() ? !message.starts_with(dataWindow.title()) : !message.starts_with(file))
    message = dataWindow.datasetLocation() + ": " + message;
  refuse(Refusal::inFile(std::move(message), file,
                         lines.empty() ? 0 : static_cast<std::int64_t>(lines[0])));
}

void RunContext::refuseCell(int gene, int column, const std::string& why) {
  const auto& lines = dataWindow.data().lines;
  const auto row = static_cast<std::size_t>(gene);
  Refusal refusal =
      Refusal::inFile(dataWindow.title() + ": " + dataWindow.cellPlace(gene, column) + ": " + why,
                      dataWindow.dataPath().filename().string(),
                      row < lines.size() ? static_cast<std::int64_t>(lines[row]) : 0);
  refusal.field = std::to_string(column + 1);
  refuse(std::move(refusal));
}

void RunContext::showProblem(std::string_view text) {
  platform.showMessage(text);
  writer.warning(text);
}

void RunContext::warn(std::string_view text) {
  platform.note(std::string("warning: ") + std::string(text));
  writer.warning(text);
}

Checked<void> RunContext::checkMemory(double bytes, const std::string& what,
                                      const std::string& advice) const {
  const auto available = availableMemory();
  // When the available memory is unknown, the check passes.
  if (!available || bytes <= static_cast<double>(*available)) return Checked<void>::passed();
  return Refusal::ofField("This run would need about " + bytesText(bytes) + " of memory for " +
                              what + ", but only " + bytesText(static_cast<double>(*available)) +
                              " is available. " + advice,
                          "memory");
}

double RunContext::tableBytes(double cells, int copies) const {
  // Each cell costs 8 bytes per copy plus what the writer keeps: 1e6 cells with 2 copies and a
  // writer keeping 8 bytes a cell need 24e6 bytes.
  return cells * (8.0 * copies + static_cast<double>(writer.bytesPerTableCell()));
}

}  // namespace zelk
