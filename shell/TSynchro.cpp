/*
 * Builds a re-entrant lock in two layers. TSynchroBase::Acquire and Release keep an atomic held
 * flag around the Lock and Unlock of a subclass. TSynchroCriticalSection does the locking with a
 * mutex, a condition variable, an owner thread id and an entry depth.
 */
#include "shell/TSynchro.h"

void TSynchroBase::Release() {
    // Asking for the entries first lets a thread that does not hold the lock return without
    // touching the flag or the lock.
    const int entries = EntriesOfCallingThread();
    if (entries == 0) {
        return;
    }
    // The flag drops before the last leaving, so that it never hides the next holder.
    if (entries == 1) {
        m_held.store(0);
    }
    Unlock();
}

int TSynchroBase::Acquire(int timeout) {
    const int result = Lock(timeout);
    // A trying lock that fails returns 0 and leaves the flag as it was.
    if (result != 0) {
        m_held.store(1);
    }
    return result;
}

TSynchroCriticalSection::TSynchroCriticalSection(int blocking) : m_blocking(blocking) {}

TSynchroCriticalSection::~TSynchroCriticalSection() = default;

int TSynchroCriticalSection::Lock(int /*timeout*/) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    // The owner entering again skips the wait and only raises the depth.
    if (m_depth > 0 && m_owner != self) {
        if (m_blocking == 0) {
            // Owner and depth are left unchanged when the lock is busy.
            return 0;
        }
        // The predicate covers spurious wake-ups, and the wait gives up m_mutex while it sleeps.
        m_free.wait(lock, [this] { return m_depth == 0; });
    }
    m_owner = self;
    ++m_depth;
    return 1;
}

void TSynchroCriticalSection::Unlock() {
    std::lock_guard lock(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
        return;
    }
    // Only the last leaving frees the lock: a thread that entered twice needs two Unlocks before
    // one waiter is woken.
    if (--m_depth == 0) {
        m_owner = {};
        m_free.notify_one();
    }
}

int TSynchroCriticalSection::EntriesOfCallingThread() const {
    std::lock_guard lock(m_mutex);
    return m_depth > 0 && m_owner == std::this_thread::get_id() ? m_depth : 0;
}
