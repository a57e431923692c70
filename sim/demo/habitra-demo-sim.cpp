// Simulated devices for the demo of the sample site examples/site/ (DemoInstallation.h):
// the site's TCP networks on 127.0.0.1 ports 10001 to 10006 and a serial line (a
// pseudo-terminal) with the direct serial meters and a modem in front of the dial-up meters.
//
//   habitra-demo-sim [--pty-file PATH]
//
// With --pty-file the path of the serial line's terminal is written to PATH once every
// device is up; the program's serial port is pointed at it through HABITRA_COM<n>. Runs
// until SIGINT or SIGTERM.

#include "sim/demo/DemoInstallation.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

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

    std::unique_ptr<demo::DemoInstallation> installation;
    try {
        installation = std::make_unique<demo::DemoInstallation>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "habitra-demo-sim: %s\n", e.what());
        return 1;
    }
    std::printf("habitra-demo-sim: devices on 127.0.0.1:10001 to 10006; serial line %s\n",
                installation->SerialLine().c_str());
    std::fflush(stdout);
    if (!ptyFile.empty()) {
        // Written whole under another name first, so a reader never sees half a path.
        const std::string partial = ptyFile + ".part";
        std::ofstream(partial) << installation->SerialLine() << '\n';
        if (std::rename(partial.c_str(), ptyFile.c_str()) != 0) {
            std::fprintf(stderr, "habitra-demo-sim: cannot write %s\n", ptyFile.c_str());
            return 1;
        }
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
