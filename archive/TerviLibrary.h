#pragma once

#include "platform/Module.h"

#include <mutex>

// The four functions of the meter service library that the program uses, bound by name
// once for the whole process. An entry is null when the library or the function is missing.
namespace tervilib {

// COM number (1 is COM1), baud rate, parity letter, wake flag, meter address, scramble
// flag, header-CRC flag, answer time-out in ms. 0 when the settings were taken.
using PortSetFn = int (*)(int, int, char, int, int, int, int, int);
// "a.b.c.d:port", meter address, scramble flag, wake flag, header-CRC flag, answer
// time-out in ms. 0 when the settings were taken.
using TcpipSetFn = int (*)(const char*, int, int, int, int, int);
// Segments A (9 ints), B1 (16 ints) and B2 (16 ints), each may be null. 0 when read.
using SegmentRecvFn = int (*)(int*, int*, int*);
// Receives the address of the library's own last-error text.
using GetLastErrorFn = int (*)(char**);

struct Binding {
    PortSetFn portSet = nullptr;
    TcpipSetFn tcpipSet = nullptr;
    SegmentRecvFn segmentRecv = nullptr;
    GetLastErrorFn getLastError = nullptr;
};

// Looks the four functions up in `module` (a null module binds none); the module stays
// loaded by its owner.
void Bind(platform::ModuleHandle module);

// The entries bound last (all null before the first Bind).
Binding Current();

// One conversation with the library, which keeps one connection state and has no lock: while
// a session lives no other thread calls the library and the binding does not change.
class Session {
public:
    Session();
    const Binding& Functions() const { return binding_; }

private:
    std::unique_lock<std::mutex> lock_;
    Binding binding_;
};

} // namespace tervilib
