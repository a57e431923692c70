#pragma once

#include "links/SerialHandle.h"

#include <cstdint>
#include <span>

// The serial port inside the link: byte-wise reads and writes on one device.
class CPort {
public:
    CPort() = default;
    virtual ~CPort();
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;

    // Opens "COM<portIndex + 1>" with the parity and baud of their indexes; 1 when the device
    // opened and took its line settings, 0 otherwise (an index outside its table, a missing,
    // held or refusing device). An open port is closed first.
    int Open(int portIndex, int parityIndex, int baudIndex);
    bool IsOpen() const { return m_handle.IsOpen(); }
    int Read(std::span<std::uint8_t> buffer) { return m_handle.Read(buffer); }
    int ReadTimed(std::span<std::uint8_t> buffer, unsigned timeoutMs) {
        return m_handle.ReadTimed(buffer, timeoutMs);
    }
    int Write(std::span<const std::uint8_t> bytes) { return m_handle.Write(bytes); }
    int WriteTimed(std::span<const std::uint8_t> bytes, unsigned timeoutMs) {
        return m_handle.WriteTimed(bytes, timeoutMs);
    }
    int Purge();
    static void Delay(unsigned ms);
    void Close();

    // Time-outs set by Open: reads end 300 ms after the last byte or after 10 ms per byte
    // asked plus 300 ms; writes have none.
    static constexpr SerialTimeouts kOpenTimeouts{300, 10, 300, 0, 0};

    // The device; reached directly by the link for its break wake-up.
    SerialHandle m_handle;
};
