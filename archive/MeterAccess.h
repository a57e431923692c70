#pragma once

#include <QString>

class CCzytnikINI;
class QWidget;

// One meter job at a time in the whole program: an archive read, a ranges read or an
// error-register read. They share the serial port and the meter service library, which
// serves one call at a time and opens the serial port on its own. A job takes the meter line
// on the user-interface thread before anything starts, and the worker that carries the job
// gives it back when its last conversation with the meter has ended; a job that finds the
// line taken is refused at once, it never waits.
class MeterAccessLock {
public:
    // Holds nothing.
    MeterAccessLock() = default;
    // Takes the line when it is free.
    static MeterAccessLock TryAcquire();

    MeterAccessLock(MeterAccessLock&& other) noexcept;
    MeterAccessLock& operator=(MeterAccessLock&& other) noexcept;
    MeterAccessLock(const MeterAccessLock&) = delete;
    MeterAccessLock& operator=(const MeterAccessLock&) = delete;
    ~MeterAccessLock() { Release(); }

    bool OwnsLock() const { return owns_; }
    explicit operator bool() const { return owns_; }
    // Gives the line back before the end of the scope; safe from any thread.
    void Release();

    // True while some job holds the line.
    static bool IsHeld();

private:
    bool owns_ = false;
};

// The text of the box that refuses a job while the other tab reads a meter: key 55 of
// section MSG_BOX, or a fixed text when the language file lacks it.
QString MeterLineBusyText(const CCzytnikINI& texts);

// That box, owned by `owner`, on the user-interface thread.
void ShowMeterLineBusy(QWidget* owner, const CCzytnikINI& texts);
