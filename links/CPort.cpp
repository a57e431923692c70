/*
 * Opens the serial device behind CPort. Any open device is closed first, then the parity and baud
 * indexes are mapped, the device is opened and given kOpenTimeouts, and a 100 ms pause follows
 * before 1 is returned. Purge always returns 0.
 */
#include "links/CPort.h"

#include "links/LinkSettings.h"
#include "platform/Tick.h"

#include <optional>

CPort::~CPort() {
    Close();
}

int CPort::Open(int portIndex, int parityIndex, int baudIndex) {
    Close();
    const std::optional<serialline::Parity> parity = ParityOf(parityIndex);
    const int baudRate = BaudRateOf(baudIndex);
    if (!parity || baudRate == 0) {
        return 0;
    }
    if (!m_handle.Open(PortDevicePath(portIndex), baudRate, *parity)) {
        return 0;
    }
    m_handle.SetTimeouts(kOpenTimeouts);
    platform::PauseMs(100);
    return 1;
}

int CPort::Purge() {
    m_handle.Purge();
    return 0;
}

void CPort::Delay(unsigned ms) {
    platform::PauseMs(ms);
}

void CPort::Close() {
    m_handle.Close();
}
