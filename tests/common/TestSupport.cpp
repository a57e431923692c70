/*
 * Helpers for GUI and file tests. MessageBoxRecorder replaces the platform message-box responder
 * for its lifetime, records each call under its mutex and puts the previous responder back when
 * destroyed. ScopedWorkDir moves the working directory into a temporary folder and back.
 * WriteBytes and WriteUtf16File produce exact file bytes. WaitUntil polls a condition while
 * pumping Qt events. PaintProbe logs paint times while a worker thread queues repaint requests on
 * a schedule.
 */
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace testsupport {

MessageBoxRecorder::MessageBoxRecorder(std::function<int(const platform::MessageBoxCall&)> answer)
    : answer_(std::move(answer)) {
    previous_ =
        platform::SetMessageBoxResponder([this](const platform::MessageBoxCall& call) -> int {
            {
                // The lock is released before answer_ runs, so an answer callback may call Calls
                // or Count without deadlocking on the non-recursive mutex.
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            if (answer_) {
                return answer_(call);
            }
            // Only the button bits decide the default: Yes for yes/no boxes, OK for all others.
            const unsigned buttons = call.type & platform::mb::ButtonMask;
            return buttons == platform::mb::YesNo || buttons == platform::mb::YesNoCancel
                       ? platform::IDYES
                       : platform::IDOK;
        });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    platform::SetMessageBoxResponder(std::move(previous_));
}

std::vector<platform::MessageBoxCall> MessageBoxRecorder::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t MessageBoxRecorder::Count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

std::vector<QString> MessageBoxRecorder::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<QString> texts;
    for (const auto& call : calls_) {
        texts.push_back(call.text);
    }
    return texts;
}

void MessageBoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

ScopedWorkDir::ScopedWorkDir() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

ScopedWorkDir::~ScopedWorkDir() {
    QDir::setCurrent(previous_);
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool WriteUtf16File(const QString& path, const QString& text, bool withByteOrderMark) {
    QString withCrLf = text;
    // Line ends are reduced to "\n" first, so "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n",
    // not "a\r\r\nb\r\n".
    withCrLf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    withCrLf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QByteArray bytes;
    if (withByteOrderMark) {
        bytes.append("\xFF\xFE", 2);
    }
    for (QChar ch : withCrLf) {
        // Each UTF-16 code unit is written low byte first, so 'A' (0x0041) becomes 41 00.
        bytes.append(static_cast<char>(ch.unicode() & 0xFF));
        bytes.append(static_cast<char>(ch.unicode() >> 8));
    }
    return WriteBytes(path, bytes);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            // One last check at the deadline, so a condition met during the final sleep still
            // counts.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

PaintProbe::PaintProbe() {
    resize(100, 100);
    show();
    // Its first paint comes before any test looks.
    WaitUntil([] { return false; }, std::chrono::milliseconds(20));
    std::lock_guard lock(mutex_);
    paints_.clear();
}

PaintProbe::~PaintProbe() {
    if (asker_.joinable()) {
        asker_.join();
    }
}

PaintProbe::Clock::time_point
PaintProbe::AskRepaintsAt(std::vector<std::chrono::milliseconds> offsets) {
    // The previous asker is joined before asks_ is cleared, so an old schedule cannot append to
    // the new one.
    if (asker_.joinable()) {
        asker_.join();
    }
    {
        std::lock_guard lock(mutex_);
        asks_.clear();
    }
    const auto start = Clock::now();
    asker_ = std::thread([this, start, offsets = std::move(offsets)] {
        for (const auto at : offsets) {
            // Offsets count from start, and sleep_until takes absolute times, so one late wake-up
            // does not delay the later ones.
            std::this_thread::sleep_until(start + at);
            {
                std::lock_guard lock(mutex_);
                asks_.push_back(Clock::now());
            }
            // update must run on the widget's thread, so it is queued to the GUI thread after the
            // ask time is logged.
            QMetaObject::invokeMethod(
                this, [this] { update(); }, Qt::QueuedConnection);
        }
    });
    return start;
}

bool PaintProbe::PaintedAfterAsk(std::size_t index, Clock::time_point end) const {
    std::lock_guard lock(mutex_);
    if (index >= asks_.size() || asks_[index] >= end) {
        return false;
    }
    const Clock::time_point from = asks_[index];
    // Each ask owns the window [from, to). With asks at 10 and 30 ms and end at 50 ms, index 0
    // checks [10, 30) and index 1 checks [30, 50).
    const Clock::time_point to = index + 1 < asks_.size() ? std::min(asks_[index + 1], end) : end;
    return std::any_of(paints_.begin(), paints_.end(),
                       [&](Clock::time_point paint) { return paint >= from && paint < to; });
}

std::vector<PaintProbe::Clock::time_point> PaintProbe::Paints() const {
    std::lock_guard lock(mutex_);
    return paints_;
}

void PaintProbe::paintEvent(QPaintEvent*) {
    std::lock_guard lock(mutex_);
    paints_.push_back(Clock::now());
}

} // namespace testsupport
