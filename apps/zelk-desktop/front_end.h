#pragma once
// The desktop's answers to what a run asks, for runs on a worker thread. Questions that need
// the user (a file for a slot, a message box) are asked on the interface thread while the run
// waits for the answer; text, progress, notes and data-window updates are posted to the
// interface thread and return at once. Called on the interface thread itself, every call is
// answered directly, so the same objects serve File > Open and Send to File.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/platform.h"
#include "shell/data_window.h"
#include "shell/progress_window.h"
#include "shell/results_window.h"

namespace zelk::desktop {

// How the interface thread asks the user. The program shows dialogs; tests answer from a
// script without showing anything.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent,
                                                          const FileSlot& slot) = 0;
  virtual void showMessage(QWidget* parent, const QString& text) = 0;
};

// File dialogs titled as the slot asks, and modal message boxes.
class DialogPrompter final : public Prompter {
 public:
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const FileSlot& slot) override;
  void showMessage(QWidget* parent, const QString& text) override;
};

// Runs `work` on the thread of `context`: at once when already there; otherwise posted, and
// when `wait` is set the caller waits until it has run.
void onInterfaceThread(QObject* context, std::function<void()> work, bool wait);

class DesktopPlatform final : public Platform {
 public:
  DesktopPlatform(QObject* context, Prompter& prompter, std::function<QWidget*()> parent,
                  std::function<void(const QString&)> noted)
      : context_(context),
        prompter_(&prompter),
        parent_(std::move(parent)),
        noted_(std::move(noted)) {}

  void setPrompter(Prompter& prompter) { prompter_ = &prompter; }
  // Answers the next question for a slot with `path`, without asking (a dropped file).
  void answerNext(std::string slotId, std::filesystem::path path) {
    preset_ = {std::move(slotId), std::move(path)};
  }
  void forgetAnswer() { preset_.reset(); }

  std::optional<std::filesystem::path> chooseFile(const FileSlot& slot) override;
  void showMessage(std::string_view text) override;
  void note(std::string_view text) override;

 private:
  QObject* context_;
  Prompter* prompter_;
  std::function<QWidget*()> parent_;
  std::function<void(const QString&)> noted_;
  std::optional<std::pair<std::string, std::filesystem::path>> preset_;
};

// A text view the results are appended to (the results window).
class ResultsView {
 public:
  virtual ~ResultsView() = default;
  // Appends text whose line ends are already newlines, and scrolls to the last line.
  virtual void appendResults(const QString& text) = 0;
};

// Collects the sink's text on the run's thread and hands it to the view in batches, so a
// report of many short values costs the interface one update per batch.
class ResultsBridge final : public ResultsDisplay {
 public:
  ResultsBridge(QObject* context, std::function<ResultsView*()> view)
      : context_(context), view_(std::move(view)) {}
  void append(std::string_view text) override;
  void lineEnded() override {}
  // Hands what is pending to the view now (on the interface thread).
  void flush();

 private:
  QObject* context_;
  std::function<ResultsView*()> view_;
  std::mutex mutex_;
  std::string pending_;
  bool posted_ = false;
};

// Hands progress to the progress view; successive values (and the counts behind them) are
// coalesced into one update.
class ProgressBridge final : public ProgressDisplay {
 public:
  ProgressBridge(QObject* context, ProgressDisplay& view) : context_(context), view_(view) {}
  void show(std::string_view title, std::int32_t barMaximum) override;
  void setValue(std::string_view title, std::int32_t barValue) override;
  void hide() override;
  void counted(double done, double total) override;

 private:
  QObject* context_;
  ProgressDisplay& view_;
  std::mutex mutex_;
  std::string title_;
  std::int32_t value_ = 0;
  double done_ = 0;
  double total_ = 0;
  bool posted_ = false;
};

// Hands the data window's title and table to its view.
class DataBridge final : public DataDisplay {
 public:
  DataBridge(QObject* context, DataDisplay& view) : context_(context), view_(view) {}
  void setTitle(const std::string& title) override;
  void display(const TextTable& table) override;
  void describe(const std::string& description) override;

 private:
  QObject* context_;
  DataDisplay& view_;
};

}  // namespace zelk::desktop

namespace zelk::desktop {

// Answers questions from a script, showing nothing: slots by id, messages kept in order.
// For the screenshots and the tests.
class ScriptedPrompter final : public Prompter {
 public:
  std::map<std::string, std::filesystem::path> answers;
  QStringList messages;

  std::optional<std::filesystem::path> chooseFile(QWidget*, const FileSlot& slot) override {
    const auto found = answers.find(slot.id);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }
  void showMessage(QWidget*, const QString& text) override { messages << text; }
};

}  // namespace zelk::desktop
