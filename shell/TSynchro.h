#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A lock that keeps two runs of one tab apart. The held flag notes a lock taken through
// Acquire; any thread may read it.
class TSynchroBase {
public:
    TSynchroBase() = default;
    TSynchroBase(const TSynchroBase&) = delete;
    TSynchroBase& operator=(const TSynchroBase&) = delete;

    // Takes the lock; non-zero when the calling thread holds it afterwards.
    virtual int Lock(int timeout) = 0;
    // Leaves one entry of the calling thread; does nothing when that thread does not hold it.
    virtual void Unlock() = 0;
    virtual ~TSynchroBase() = default;
    // Leaves one entry when the calling thread holds the lock; the held flag drops to 0 when
    // that was its last entry. From any other thread, nothing changes.
    virtual void Release();
    // 1 while a lock taken through Acquire is held, else 0.
    virtual int IsLocked() const { return m_held.load(); }

    // Takes the lock through Lock; the held flag becomes 1 when it was taken. Gives the
    // result of Lock.
    int Acquire(int timeout);

protected:
    // Entries of the calling thread not yet left; 0 when it does not hold the lock.
    virtual int EntriesOfCallingThread() const = 0;

private:
    std::atomic<int> m_held{0};
};

// The lock over one critical section. The thread that holds it may enter again without
// waiting; each entry needs its own leaving.
class TSynchroCriticalSection : public TSynchroBase {
public:
    // With `blocking` non-zero, Lock waits for the lock; otherwise it only tries.
    explicit TSynchroCriticalSection(int blocking);
    ~TSynchroCriticalSection() override;

    // Blocking: waits as long as another thread holds the lock, then returns 1. Trying:
    // returns 1 when it entered, 0 at once when another thread holds the lock. The time-out
    // is not used.
    int Lock(int timeout) override;
    void Unlock() override;

protected:
    int EntriesOfCallingThread() const override;

private:
    int m_blocking;
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner; // meaningful while m_depth > 0
    int m_depth = 0;         // entries of the owner not yet left
};
