#pragma once
// One table run of the options window on a worker thread. The generator's core runs there
// unchanged (tablegen::optionsFoldedWindow::run); what it asks of the front end comes back
// to the interface thread: the save dialog and the message boxes are shown there while the
// worker waits for the answer, progress is posted and returns at once. Cancel sets the
// run's cancel state, which the generator reads ten times a second; a cancelled run leaves
// no file behind.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/cancel.h"
#include "common/options.h"
#include "tablegen/options_folded_window.h"
#include "user_dialogs.h"

namespace zelk::vorrel_desktop {

class GenerationRun final : public QObject {
  Q_OBJECT

 public:
  using Outcome = tablegen::optionsFoldedWindow::Outcome;

  // `parent` is the window the dialogs belong to; `dialogs` must outlive the run.
  GenerationRun(OptionValues values, int threads, UserDialogs& dialogs, QWidget* parent);
  // Cancels a run still going, answers any question still open with "cancelled" and waits
  // for the worker to stop.
  ~GenerationRun() override;
  GenerationRun(const GenerationRun&) = delete;
  GenerationRun& operator=(const GenerationRun&) = delete;

  void start();
  // Asks the run to stop at its next cancellation point; callable from the interface thread.
  void cancel();
  bool cancelRequested() const { return cancel_.requested(); }
  bool running() const { return running_; }
  Outcome outcome() const { return outcome_; }

 signals:
  // The user chose the file: the computation begins.
  void generationStarted();
  // Grid cells computed so far, of all.
  void progressed(qint64 done, qint64 cells);
  // The extended layout's adaptive columns, computed after the grid's cells.
  void columnsProgressed(qint64 done, qint64 columns);
  // Every value is computed; the table is being written.
  void writing();
  // A message box is about to be shown.
  void aboutToShowMessage();
  // The worker has stopped; outcome() says how.
  void finished();

 private:
  class Bridge;
  class Progress;

  // Runs `question` on the interface thread and waits for its answer; false when the run
  // was abandoned before the question was answered.
  bool ask(const std::function<void()>& question);
  void work();

  OptionValues values_;
  int threads_;
  UserDialogs& dialogs_;
  QPointer<QWidget> parent_;
  CancelState cancel_;
  std::thread worker_;
  bool running_ = false;
  Outcome outcome_ = Outcome::Cancelled;

  std::mutex mutex_;
  std::condition_variable answered_;
  bool abandoned_ = false;
  std::uint64_t questionsAsked_ = 0;
  std::uint64_t questionsAnswered_ = 0;
};

}  // namespace zelk::vorrel_desktop
