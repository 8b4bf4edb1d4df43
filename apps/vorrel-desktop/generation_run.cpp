/*
 * Runs table generation on a worker thread while all dialogs stay on the interface thread. Bridge
 * answers the generator's file and message requests by blocking the worker in ask until the
 * interface thread has run them, while Progress posts counts without waiting. One mutex and
 * condition variable guard the question tickets and the abandoned flag. When the generator
 * returns, work posts the outcome back, where the worker is joined before finished is emitted.
 */
#include "generation_run.h"

#include <QMetaObject>
#include <optional>
#include <utility>

namespace zelk::vorrel_desktop {

// The generator's platform on the worker thread: every question goes to the interface thread.
class GenerationRun::Bridge final : public Platform {
 public:
  explicit Bridge(GenerationRun& run) : run_(run) {}

  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override {
    std::optional<std::filesystem::path> chosen;
    // If ask returns unanswered because the run is being destroyed, chosen stays empty and the
    // generator gets no file.
    run_.ask([&] {
      chosen = run_.dialogs_.saveFile(run_.parent_, slot);
      if (chosen) emit run_.generationStarted();
    });
    // The path is kept so that the later Finished message can name the table.
    if (chosen) table_ = *chosen;
    return chosen;
  }
  void showMessage(std::string_view text) override {
    QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // "Finished" says where the table is, on a line of its own.
    if (text == tablegen::optionsFoldedWindow::kFinished && !table_.empty())
      message += QLatin1Char('\n') + QString::fromStdString(table_.string());
    run_.ask([&] {
      emit run_.aboutToShowMessage();
      run_.dialogs_.message(run_.parent_, message, UserDialogs::Kind::Information);
    });
  }
  void note(std::string_view text) override { showMessage(text); }

 private:
  GenerationRun& run_;
  std::filesystem::path table_;
};

// Progress is posted to the interface thread; the worker does not wait for it.
class GenerationRun::Progress final : public tablegen::GenerationProgress {
 public:
  explicit Progress(GenerationRun& run) : run_(run) {}
  void update(std::int64_t done, std::int64_t cells) override {
    GenerationRun* run = &run_;
    QMetaObject::invokeMethod(
        run, [run, done, cells] { emit run->progressed(done, cells); }, Qt::QueuedConnection);
  }
  void writing() override {
    GenerationRun* run = &run_;
    QMetaObject::invokeMethod(
        run, [run] { emit run->writing(); }, Qt::QueuedConnection);
  }
  void updateColumns(std::int64_t done, std::int64_t columns) override {
    GenerationRun* run = &run_;
    QMetaObject::invokeMethod(
        run, [run, done, columns] { emit run->columnsProgressed(done, columns); },
        Qt::QueuedConnection);
  }

 private:
  GenerationRun& run_;
};

GenerationRun::GenerationRun(OptionValues values, int threads, UserDialogs& dialogs,
                             QWidget* parent)
    : QObject(nullptr),
      values_(std::move(values)),
      threads_(threads),
      dialogs_(dialogs),
      parent_(parent) {}

GenerationRun::~GenerationRun() {
  // Cancelling first lets the generator stop at its next cancellation point. Setting abandoned_
  // under the lock and then waking every waiter releases a worker blocked in ask, so the join
  // below is not left waiting on an unanswered question.
  cancel_.request();
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  answered_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void GenerationRun::start() {
  running_ = true;
  worker_ = std::thread([this] { work(); });
}

void GenerationRun::cancel() {
  cancel_.request();
}

bool GenerationRun::ask(const std::function<void()>& question) {
  std::uint64_t ticket = 0;
  {
    const std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    // Tickets rise by one per question, so questionsAnswered_ >= ticket means this question has
    // been answered.
    ticket = ++questionsAsked_;
  }
  // Queued to this object: if the run is destroyed first, Qt drops the call, and the
  // destructor releases the wait below.
  QMetaObject::invokeMethod(
      this,
      [this, &question, ticket] {
        question();
        {
          const std::lock_guard lock(mutex_);
          questionsAnswered_ = ticket;
        }
        answered_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return questionsAnswered_ >= ticket || abandoned_; });
  // This is false only when the run was abandoned before the answer came.
  return questionsAnswered_ >= ticket;
}

void GenerationRun::work() {
  Bridge platform(*this);
  Progress progress(*this);
  const Outcome outcome =
      tablegen::optionsFoldedWindow::run(values_, platform, cancel_, threads_, &progress);
  QMetaObject::invokeMethod(
      this,
      [this, outcome] {
        // The worker posts this call just before returning, so the join is brief. Afterwards
        // worker_ is no longer joinable, and the destructor skips its own join.
        if (worker_.joinable()) worker_.join();
        outcome_ = outcome;
        running_ = false;
        emit finished();
      },
      Qt::QueuedConnection);
}

}  // namespace zelk::vorrel_desktop
