#pragma once

#include <string>

// The highest port index a port name can have (COM256).
inline constexpr int kMaxPortIndex = 255;

// The device path of port "COM<n>", n = port index + 1: the environment variable
// HABITRA_COM<n> when it is set, otherwise /dev/ttyS<n-1>. Empty for an index outside
// 0 .. kMaxPortIndex.
std::string SerialDevicePath(int portIndex);
