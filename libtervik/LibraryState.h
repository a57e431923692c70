#pragma once

// The library-wide settings and meter object.

#include "libtervik/CLicznik.h"

#include <string>

namespace tervik {

// The link settings of the next operations, written by libTerviPortSet and libTerviTcpipSet.
struct LibrarySettings {
    int comNumber = 1;
    int baudRate = 0;
    char parity = 0;
    int wakeFlag = 0;
    int meterAddress = 1;
    int scramble = 1;
    int headerCrc = 0;
    int timeoutMs = 1000;
    unsigned char transport = 0; // 0 serial port, 1 TCP
    std::string tcpAddress;
};

extern LibrarySettings g_settings;
extern CLicznik g_meter;

// Copies the meter address, scramble and header-CRC flags and wake flag of the settings into
// a meter object.
void CopySettings(CLicznik& meter);

} // namespace tervik
