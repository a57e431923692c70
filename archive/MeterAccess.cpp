/*
 * Implements the process-wide meter line as one atomic flag. TryAcquire sets it by
 * compare-and-exchange. A lock that owns it clears it on Release or on destruction. IsHeld only
 * reads it. A move hands ownership over without touching the flag.
 */
#include "archive/MeterAccess.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "shell/CCzytnikINI.h"

#include <atomic>
#include <utility>

namespace {

// A function-local static, so it is initialized once and every lock shares the same flag.
std::atomic<bool>& LineTaken() {
    static std::atomic<bool> taken{false};
    return taken;
}

constexpr int kBusyKey = 55;

} // namespace

MeterAccessLock MeterAccessLock::TryAcquire() {
    MeterAccessLock lock;
    bool expected = false;
    // The exchange succeeds only while the flag is false. A second caller gets a lock with owns_
    // false, whose destruction leaves the first job's flag set.
    lock.owns_ = LineTaken().compare_exchange_strong(expected, true, std::memory_order_acquire);
    return lock;
}

MeterAccessLock::MeterAccessLock(MeterAccessLock&& other) noexcept
    : owns_(std::exchange(other.owns_, false)) {}

MeterAccessLock& MeterAccessLock::operator=(MeterAccessLock&& other) noexcept {
    if (this != &other) {
        Release();
        // Release comes first, so a lock that owned the line and is overwritten gives it back
        // instead of keeping it taken forever.
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

void MeterAccessLock::Release() {
    // The exchange makes Release idempotent: a second call, or the destructor after an explicit
    // Release, clears nothing.
    if (std::exchange(owns_, false)) {
        LineTaken().store(false, std::memory_order_release);
    }
}

bool MeterAccessLock::IsHeld() {
    return LineTaken().load(std::memory_order_acquire);
}

QString MeterLineBusyText(const CCzytnikINI& texts) {
    const QString text = texts.GetValue(kBusyKey, QStringLiteral("MSG_BOX"));
    // An empty value from the language file falls back to the fixed text.
    if (!text.isEmpty()) {
        return text;
    }
    return QStringLiteral("Druga zakładka odczytuje teraz licznik. Spróbuj ponownie po "
                          "zakończeniu jej odczytu.");
}

void ShowMeterLineBusy(QWidget* owner, const CCzytnikINI& texts) {
    platform::MessageBox(owner, MeterLineBusyText(texts), platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconWarning);
}
