#pragma once

#include "sim/DeviceModel.h"
#include "sim/Transport.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace sim {

// A device behind a TCP server on 127.0.0.1, at a free port or a given one. It serves one
// connection at a time: a new client replaces the one before.
class TcpDevice {
public:
    // `model` must outlive the device; port 0 takes a free port. Throws std::runtime_error
    // when it cannot listen.
    explicit TcpDevice(DeviceModel& model, std::uint16_t port = 0);
    ~TcpDevice();
    TcpDevice(const TcpDevice&) = delete;
    TcpDevice& operator=(const TcpDevice&) = delete;

    std::uint16_t Port() const { return port_; }
    // Clients accepted so far.
    std::size_t Connections() const { return connections_; }
    // True while a client is connected.
    bool IsConnected() const { return connected_; }

    Bytes Received() const { return log_.Contents(); }
    bool WaitForReceived(std::size_t count, Millis timeout) const {
        return log_.WaitFor(count, timeout);
    }
    void ClearReceived() { log_.Clear(); }

private:
    void Run();
    void Deliver(const Replies& replies);
    void EndConnection(After how);

    DeviceModel& model_;
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> connected_{false};
    detail::Waker waker_;
    detail::ReceiveLog log_;
    std::thread thread_;
};

// A loopback port held bound but never listening, for as long as the object lives: a
// connection there is refused, and no other socket can bind the port meanwhile.
class RefusingPort {
public:
    // Throws std::runtime_error when no port can be bound.
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback listener that never answers a connection attempt (its queue is kept full), as
// a host that does not answer.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace sim
