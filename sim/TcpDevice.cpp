/*
 * Runs a device model behind a loopback TCP server on one background thread, plus two sockets that
 * stand for hosts that refuse or never answer. The constructor binds and listens, then starts Run,
 * which polls a waker, the listener and the current connection. A new client replaces the previous
 * one; received bytes are logged and handed to the model, and the model's replies go out through
 * Deliver, which may close or reset the connection after a reply. The destructor stops the waker
 * and joins the thread before closing any socket.
 */
#include "sim/TcpDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A loopback socket bound to `port` (a free one for 0), listening with the given queue (not at
// all for a negative one); -1 on failure. `port` receives the port bound.
int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int reuse = 1;
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof(address);
    if ((port != 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TcpDevice::TcpDevice(DeviceModel& model, std::uint16_t port) : model_(model), port_(port) {
    // port_ is passed by reference and ends up holding the bound port; the error message below
    // uses the requested `port`, so it shows 0 for a free-port request.
    listener_ = ListenOnLoopback(4, port_);
    if (listener_ < 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    // The thread starts last, after listener_ is valid, because Run polls it at once.
    thread_ = std::thread([this] { Run(); });
}

TcpDevice::~TcpDevice() {
    // Stop wakes the blocking poll so Run returns. The join must come before EndConnection so that
    // connection_ is never used by two threads at once.
    waker_.Stop();
    thread_.join();
    EndConnection(After::Close);
    ::close(listener_);
}

void TcpDevice::EndConnection(After how) {
    // With no open connection this does nothing, so callers may call it unconditionally, including
    // after the client already went away.
    if (connection_ < 0) {
        return;
    }
    if (how == After::Reset) {
        // Lingering on with a zero timeout makes close send a reset instead of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    // Marked first: once the client sees the end, the device no longer counts as connected.
    connected_ = false;
    ::close(connection_);
    connection_ = -1;
}

// Replies go out in order. Sending stops at the first reply whose send fails or whose `after` ends
// the connection, and any later replies are dropped.
void TcpDevice::Deliver(const Replies& replies) {
    for (const Reply& reply : replies) {
        if (connection_ < 0) {
            return;
        }
        if (!detail::SendReply(connection_, true, reply, waker_)) {
            EndConnection(After::Close);
            return;
        }
        if (reply.after != After::Stay) {
            EndConnection(reply.after);
            return;
        }
    }
}

void TcpDevice::Run() {
    std::uint8_t buffer[4096];
    while (!waker_.Stopped()) {
        pollfd entries[3] = {
            {waker_.Fd(), POLLIN, 0}, {listener_, POLLIN, 0}, {connection_, POLLIN, 0}};
        // With no client the third entry is left out of the poll, since its descriptor is -1.
        const nfds_t count = connection_ >= 0 ? 3 : 2;
        if (::poll(entries, count, -1) < 0 && errno != EINTR) {
            return;
        }
        if (waker_.Stopped()) {
            return;
        }
        if (entries[0].revents & POLLIN) {
            waker_.Drain();
        }
        if (entries[1].revents & POLLIN) {
            // The previous client, if any, is closed before the new one is stored, so only one
            // connection is served.
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                EndConnection(After::Close);
                ::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) | O_NONBLOCK);
                connection_ = accepted;
                connected_ = true;
                ++connections_;
                Deliver(model_.OnConnect());
            }
            continue; // the connection entry belonged to the replaced client
        }
        // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and ends the
        // connection below.
        if (count == 3 && connection_ >= 0 && (entries[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(connection_, buffer, sizeof(buffer), 0);
            if (got > 0) {
                const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
                log_.Append(bytes);
                Deliver(model_.OnBytes(bytes));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                EndConnection(After::Close); // the client went away
            }
        }
    }
}

RefusingPort::RefusingPort() {
    // Port 0 leaves SO_REUSEADDR unset, so no other bind can share the port.
    socket_ = ListenOnLoopback(-1, port_);
    if (socket_ < 0) {
        throw std::runtime_error("no free loopback port");
    }
}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}

SilentListener::SilentListener() {
    // A queue of one, filled by a connection of our own: further attempts get no answer.
    listener_ = ListenOnLoopback(0, port_);
    if (listener_ < 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port_);
    if (filler_ < 0 ||
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (filler_ >= 0) {
            ::close(filler_);
        }
        ::close(listener_);
        throw std::runtime_error("cannot fill the listener's queue");
    }
}

SilentListener::~SilentListener() {
    ::close(filler_);
    ::close(listener_);
}

} // namespace sim
