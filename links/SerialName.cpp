/*
 * Resolves a zero-based port index to a device path; index 2, for example, reads HABITRA_COM3 and
 * falls back to /dev/ttyS2.
 */
#include "links/SerialName.h"

#include <cstdlib>

std::string SerialDevicePath(int portIndex) {
    if (portIndex < 0 || portIndex > kMaxPortIndex) {
        return {};
    }
    const int number = portIndex + 1;
    const std::string variable = "HABITRA_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str())) {
        return path;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}
