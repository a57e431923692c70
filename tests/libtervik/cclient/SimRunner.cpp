// Runs a program against simulated Tervi meters: one on a pseudo-terminal as COM5 (COM6 has
// no device), one behind a loopback TCP port. The program runs in a fresh working folder
// with the arguments "5" and "127.0.0.1:<port>"; its exit status is the runner's.

#include "sim/PtyDevice.h"
#include "sim/TcpDevice.h"
#include "sim/TerviLibSim.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    sim::TerviLibSim serialMeter;
    sim::PtyDevice line(serialMeter);
    sim::TerviLibSim tcpMeter;
    sim::TcpDevice tcp(tcpMeter);
    ::setenv("HABITRA_COM5", line.SlavePath().c_str(), 1);
    ::setenv("HABITRA_COM6", "/nonexistent/tty", 1);

    std::string folder = (std::filesystem::temp_directory_path() / "tervik-c-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const std::string address = "127.0.0.1:" + std::to_string(tcp.Port());
    char com[] = "5";
    char* const arguments[] = {const_cast<char*>(program.c_str()), com,
                               const_cast<char*>(address.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) == 0) {
            ::execv(program.c_str(), arguments);
        }
        ::_exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!waited || !WIFEXITED(status)) {
        std::fprintf(stderr, "%s did not end normally\n", program.c_str());
        return 1;
    }
    return WEXITSTATUS(status);
}
