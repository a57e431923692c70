// Simulated meters for the demo of the sample site examples/site/: the M-Bus networks on
// 127.0.0.1 ports 10001, 10002 and 10003, and a serial line (a pseudo-terminal) with the
// direct serial meters and a modem in front of the dial-up meters.
//
//   habitra-demo-sim [--pty-file PATH]
//
// With --pty-file the path of the serial line's terminal is written to PATH once every
// device is up; the program's serial port is pointed at it through HABITRA_COM<n>. Runs
// until SIGINT or SIGTERM.

#include "sim/MbusMeterSim.h"
#include "sim/ModemSim.h"
#include "sim/PtyDevice.h"
#include "sim/Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// One M-Bus network behind a TCP server on a fixed loopback port; one client at a time, a new
// client replaces the one before.
class NetworkServer {
public:
    NetworkServer(sim::DeviceModel& model, std::uint16_t port) : model_(model) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 ||
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0) {
            const std::string reason = std::strerror(errno);
            if (listener_ >= 0) {
                ::close(listener_);
            }
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                     reason);
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~NetworkServer() {
        waker_.Stop();
        thread_.join();
        EndConnection();
        ::close(listener_);
    }

    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

private:
    void EndConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }

    void Deliver(const sim::Replies& replies) {
        for (const sim::Reply& reply : replies) {
            if (connection_ < 0 || !sim::detail::SendReply(connection_, true, reply, waker_) ||
                reply.after != sim::After::Stay) {
                EndConnection();
                return;
            }
        }
    }

    void Run() {
        std::uint8_t buffer[4096];
        while (!waker_.Stopped()) {
            pollfd entries[3] = {
                {waker_.Fd(), POLLIN, 0}, {listener_, POLLIN, 0}, {connection_, POLLIN, 0}};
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
                const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    EndConnection();
                    ::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) | O_NONBLOCK);
                    connection_ = accepted;
                    Deliver(model_.OnConnect());
                }
                continue;
            }
            if (count == 3 && connection_ >= 0 &&
                (entries[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::recv(connection_, buffer, sizeof(buffer), 0);
                if (got > 0) {
                    Deliver(model_.OnBytes({buffer, static_cast<std::size_t>(got)}));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    EndConnection();
                }
            }
        }
    }

    sim::DeviceModel& model_;
    int listener_ = -1;
    int connection_ = -1;
    sim::detail::Waker waker_;
    std::thread thread_;
};

// A calculator with values of its own, so that the meters of the demo differ.
sim::MbusCalculatorData Calculator(std::uint32_t number, int seed) {
    sim::MbusCalculatorData data;
    data.identification = 10000000 + number;
    data.fabricationNumber = number;
    data.energyKwh = 10000 + static_cast<std::uint32_t>(seed) * 1371;
    data.volumeCentiM3 = 50000 + static_cast<std::uint32_t>(seed) * 2713;
    data.powerHectoW = 80 + static_cast<std::uint32_t>(seed) * 7;
    data.flowLitresPerHour = 900 + static_cast<std::uint32_t>(seed) * 45;
    data.flowTempDeciC = static_cast<std::uint16_t>(700 - seed * 11);
    data.returnTempDeciC = static_cast<std::uint16_t>(450 - seed * 9);
    data.operatingHours = 20000 + static_cast<std::uint32_t>(seed) * 300;
    return data;
}

void Usage() {
    std::fprintf(stderr, "usage: habitra-demo-sim [--pty-file PATH]\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string ptyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pty-file" && i + 1 < argc) {
            ptyFile = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }

    // Signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // "Ciepłownia Północ": meters 01 and 02 on port 10001 (the default port of an address
    // without one, so "Pływalnia Miejska - basen" 02 answers there too), meter 03 with the
    // second address 12 on 10002; "Pływalnia Miejska": meter 01 on 10003.
    sim::MbusBus north1;
    north1.AddCalculator(0x01, Calculator(50001, 1));
    north1.AddCalculator(0x02, Calculator(50002, 2));
    sim::MbusBus north2;
    north2.AddCalculator(0x03, Calculator(50003, 3), 0x12);
    sim::MbusBus pool;
    pool.AddCalculator(0x01, Calculator(60001, 4));

    // The serial line: "Kotłownia Lipowa 3" 01 to 03 and "Węzeł Brzozowa 7" 0a and 0b answer
    // directly; behind the modem "Osiedle Zielone" 01 and 02 and "Szkoła nr 2" 05.
    sim::MbusBus direct;
    direct.AddCalculator(0x01, Calculator(11001, 5));
    direct.AddCalculator(0x02, Calculator(11002, 6));
    direct.AddCalculator(0x03, Calculator(11003, 7));
    direct.AddCalculator(0x0A, Calculator(12010, 8));
    direct.AddCalculator(0x0B, Calculator(12011, 9));
    direct.AnswerBreaks(true);
    sim::MbusBus dialled;
    dialled.AddCalculator(0x01, Calculator(31001, 10));
    dialled.AddCalculator(0x02, Calculator(31002, 11));
    dialled.AddCalculator(0x05, Calculator(41005, 12));
    dialled.AnswerBreaks(true);
    sim::ModemSim modem(dialled, &direct);
    // The line drops after a minute without data, so the direct meters are reached again.
    modem.SetBehaviour({.answer = sim::ModemAnswer::Connect9600,
                        .answerDelay = sim::Millis(1500),
                        .idleHangUp = sim::Millis(60000)});

    std::vector<std::unique_ptr<NetworkServer>> servers;
    std::unique_ptr<sim::PtyDevice> line;
    try {
        servers.push_back(std::make_unique<NetworkServer>(north1, 10001));
        servers.push_back(std::make_unique<NetworkServer>(north2, 10002));
        servers.push_back(std::make_unique<NetworkServer>(pool, 10003));
        line = std::make_unique<sim::PtyDevice>(modem);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "habitra-demo-sim: %s\n", e.what());
        return 1;
    }
    std::printf("habitra-demo-sim: meters on 127.0.0.1:10001, 10002, 10003; serial line %s\n",
                line->SlavePath().c_str());
    std::fflush(stdout);
    if (!ptyFile.empty()) {
        // Written whole under another name first, so a reader never sees half a path.
        const std::string partial = ptyFile + ".part";
        std::ofstream(partial) << line->SlavePath() << '\n';
        if (std::rename(partial.c_str(), ptyFile.c_str()) != 0) {
            std::fprintf(stderr, "habitra-demo-sim: cannot write %s\n", ptyFile.c_str());
            return 1;
        }
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
