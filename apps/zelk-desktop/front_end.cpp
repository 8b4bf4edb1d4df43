/*
 * Carries work between the worker thread and the interface thread. onInterfaceThread runs work
 * directly when the caller is already on the context object's thread; otherwise it queues the work
 * there, blocking when an answer is needed. DesktopPlatform's file questions and messages wait for
 * the user, while notes, results text, progress and data-window updates are posted without
 * waiting. ResultsBridge and ProgressBridge gather updates under a mutex and keep at most one
 * posted call pending, so many fast updates become one. DialogPrompter puts up the actual file
 * dialogs and message boxes.
 */
#include "front_end.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

namespace zelk::desktop {

// Save slots get a save dialog titled from saveTitle, with the slot's dialog text as the suggested
// name; open slots use that text as the title. A cancelled dialog gives no path.
std::optional<std::filesystem::path> DialogPrompter::chooseFile(QWidget* parent,
                                                                const FileSlot& slot) {
  QString chosen;
  if (slot.saves()) {
    // Example: fileType "Text" gives the filter "Text (*)", which still matches every file.
    const QString filter =
        slot.fileType.empty() ? QString() : QString::fromStdString(slot.fileType) + " (*)";
    // The title says what is saved; the suggested name alone may not.
    const QString title =
        slot.saveTitle.empty() ? QObject::tr("Save") : QString::fromStdString(slot.saveTitle);
    chosen =
        QFileDialog::getSaveFileName(parent, title, QString::fromStdString(slot.dialog), filter);
  } else {
    chosen = QFileDialog::getOpenFileName(parent, QString::fromStdString(slot.dialog));
  }
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

void DialogPrompter::showMessage(QWidget* parent, const QString& text) {
  // Every message of the program is a refusal or a problem met, shown with the warning icon.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  parent);
  box.setObjectName("messageBox");
  box.exec();
}

// wait is ignored on the context's own thread, where the work runs at once, since a blocking
// queued call there would wait on itself.
void onInterfaceThread(QObject* context, std::function<void()> work, bool wait) {
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, std::move(work),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

std::optional<std::filesystem::path> DesktopPlatform::chooseFile(const FileSlot& slot) {
  // A preset answer for this slot is used once and then cleared, with no dialog; a question for
  // any other slot still goes to the user.
  if (preset_ && preset_->first == slot.id) {
    auto answer = std::move(preset_->second);
    preset_.reset();
    return answer;
  }
  std::optional<std::filesystem::path> answer;
  // Blocks the worker until the user answers, so answer, captured by reference, is filled before
  // it is returned.
  onInterfaceThread(
      context_, [&] { answer = prompter_->chooseFile(parent_(), slot); }, true);
  return answer;
}

void DesktopPlatform::showMessage(std::string_view text) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  onInterfaceThread(
      context_, [&] { prompter_->showMessage(parent_(), message); }, true);
}

void DesktopPlatform::note(std::string_view text) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Not waited on, so the lambda copies the callback and the message instead of referring to
  // locals.
  onInterfaceThread(
      context_, [noted = noted_, message] { noted(message); }, false);
}

void ResultsBridge::append(std::string_view text) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    pending_.append(text);
    // Only the first append since the last flush posts a flush; later appends just add to
    // pending_.
    if (!posted_) post = posted_ = true;
  }
  if (post)
    onInterfaceThread(
        context_, [this] { flush(); }, false);
}

void ResultsBridge::flush() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock takes all pending text and lets the next append post again.
    text.swap(pending_);
    posted_ = false;
  }
  if (text.empty()) return;
  // The sink ends its lines with a carriage return; the text area breaks lines at newlines.
  for (char& c : text)
    if (c == '\r') c = '\n';
  if (ResultsView* view = view_()) view->appendResults(QString::fromUtf8(text));
}

void ProgressBridge::show(std::string_view title, std::int32_t barMaximum) {
  onInterfaceThread(
      context_, [this, title = std::string(title), barMaximum] { view_.show(title, barMaximum); },
      false);
}

// Keeps only the latest title and value. A posted update reads them when it runs, so values in
// between may never be shown.
void ProgressBridge::setValue(std::string_view title, std::int32_t barValue) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    title_ = title;
    value_ = barValue;
    if (!posted_) post = posted_ = true;
  }
  if (!post) return;
  onInterfaceThread(
      context_,
      [this] {
        std::string latestTitle;
        std::int32_t value = 0;
        double done = 0;
        double total = 0;
        {
          std::lock_guard lock(mutex_);
          latestTitle = title_;
          value = value_;
          done = done_;
          total = total_;
          posted_ = false;
        }
        view_.counted(done, total);
        view_.setValue(latestTitle, value);
      },
      false);
}

// Only stored; the counts reach the view with the next posted setValue update.
void ProgressBridge::counted(double done, double total) {
  std::lock_guard lock(mutex_);
  done_ = done;
  total_ = total;
}

void ProgressBridge::hide() {
  onInterfaceThread(
      context_, [this] { view_.hide(); }, false);
}

void DataBridge::setTitle(const std::string& title) {
  onInterfaceThread(
      context_, [this, title] { view_.setTitle(title); }, false);
}

void DataBridge::describe(const std::string& description) {
  onInterfaceThread(
      context_, [this, description] { view_.describe(description); }, false);
}

void DataBridge::display(const TextTable& table) {
  onInterfaceThread(
      context_, [this, table] { view_.display(table); }, false);
}

}  // namespace zelk::desktop
