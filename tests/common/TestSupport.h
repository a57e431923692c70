#pragma once

#include "platform/MessageBox.h"

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// Answers every message box while alive and records what was asked.
class MessageBoxRecorder {
public:
    // `answer` decides each box; by default every box gets OK (Yes for a yes/no question).
    explicit MessageBoxRecorder(std::function<int(const platform::MessageBoxCall&)> answer = {});
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<platform::MessageBoxCall> Calls() const;
    std::size_t Count() const;
    // Texts of the boxes asked so far, in order.
    std::vector<QString> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<platform::MessageBoxCall> calls_;
    std::function<int(const platform::MessageBoxCall&)> answer_;
    platform::MessageBoxResponder previous_;
};

// A fresh temporary folder made the process's working directory while alive.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    QString Path() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Writes `text` as UTF-16LE with CR LF line ends (each "\n" becomes "\r\n").
bool WriteUtf16File(const QString& path, const QString& text, bool withByteOrderMark = false);

// Writes raw bytes to a file.
bool WriteBytes(const QString& path, const QByteArray& bytes);

// Processes GUI events until `done` holds or the time is up; returns `done()`.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A small shown window that records when it is painted. Its repaints can be asked for from
// another thread at set times, as the window system asks for them when a window laid over
// this one is taken away; a handler that blocks the GUI thread cannot ask for them itself.
class PaintProbe : public QWidget {
public:
    using Clock = std::chrono::steady_clock;

    PaintProbe();
    ~PaintProbe() override;
    PaintProbe(const PaintProbe&) = delete;
    PaintProbe& operator=(const PaintProbe&) = delete;

    // Asks for a repaint at each of `offsets` after now; returns now.
    Clock::time_point AskRepaintsAt(std::vector<std::chrono::milliseconds> offsets);
    // True when the `index`-th repaint was asked for before `end` and a paint came after it,
    // before the next one was asked for (the last one: before `end`). Judged from the moment
    // each was asked for, however late the asking thread ran.
    bool PaintedAfterAsk(std::size_t index, Clock::time_point end) const;
    std::vector<Clock::time_point> Paints() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> paints_;
    std::vector<Clock::time_point> asks_;
    std::thread asker_;
};

} // namespace testsupport
