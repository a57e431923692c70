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
#include "sim/TcpDevice.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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

    std::vector<std::unique_ptr<sim::TcpDevice>> servers;
    std::unique_ptr<sim::PtyDevice> line;
    try {
        servers.push_back(std::make_unique<sim::TcpDevice>(north1, 10001));
        servers.push_back(std::make_unique<sim::TcpDevice>(north2, 10002));
        servers.push_back(std::make_unique<sim::TcpDevice>(pool, 10003));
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
