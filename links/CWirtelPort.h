#pragma once

#include "links/SerialHandle.h"

#include <QString>

#include <cstdint>
#include <span>

// The serial port the tabs drive themselves: the common byte-wise operations plus the
// optical-head and break wake-ups and the modem command line.
class CWirtelPort {
public:
    CWirtelPort() = default;
    virtual ~CWirtelPort();
    CWirtelPort(const CWirtelPort&) = delete;
    CWirtelPort& operator=(const CWirtelPort&) = delete;

    // Device kind 1 opens "COM<portIndex + 1>"; any other kind fails. The parity name and
    // the baud text change first, even when the open fails. 1 when the device opened and
    // took its line settings, 0 otherwise. An open port is closed first.
    int Open(int deviceKind, int portIndex, int parityIndex, int baudIndex);
    bool IsOpen() const { return m_handle.IsOpen(); }
    int Read(std::span<std::uint8_t> buffer) { return m_handle.Read(buffer); }
    int ReadTimed(std::span<std::uint8_t> buffer, unsigned timeoutMs) {
        return m_handle.ReadTimed(buffer, timeoutMs);
    }
    int Write(std::span<const std::uint8_t> bytes) { return m_handle.Write(bytes); }
    int WriteTimed(std::span<const std::uint8_t> bytes, unsigned timeoutMs) {
        return m_handle.WriteTimed(bytes, timeoutMs);
    }
    // Non-zero when both queues were discarded.
    int Purge();
    static void Delay(unsigned ms);
    // -1 when no port was open, else non-zero when it closed.
    int Close();

    // Sends 0x55 for 2200 ms, then pauses by the baud index; 0 when a byte was not written
    // or the worker's wake-up ended the burst.
    int WakeUp(int baudIndex);
    // Holds the line in break until one byte arrives or 2000 ms pass; the bytes read (0 or 1).
    // A break that cannot be set (a closed port, a line whose output stays queued) reads
    // nothing: 0 at once. The port keeps the shorter time-outs of kAfterBreakTimeouts until
    // it is opened again.
    int BreakPulse();
    // Writes the command and a CR within timeoutMs; 1 written, 0 not. A command holding a
    // CR or LF is refused with 0: a dial string must not carry further modem commands.
    int WriteLine(const QString& command, unsigned timeoutMs);

    // Time-outs set by Open: reads as CPort, writes give up after 1000 ms per byte plus 1000 ms.
    static constexpr SerialTimeouts kOpenTimeouts{300, 10, 300, 1000, 1000};
    static constexpr SerialTimeouts kBreakTimeouts{50, 1, 2000, 0, 0};
    static constexpr SerialTimeouts kAfterBreakTimeouts{50, 1, 300, 1, 10};

    QString m_parityName; // of the last Open, shown in the reading status
    QString m_baudText;   // of the last Open, as decimal text
    SerialHandle m_handle;
};
