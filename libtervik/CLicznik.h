#pragma once

// The library's meter object: one request and one reply at a time over its connection, the
// parameter segments, the calibration table, the regulation segment and the single meter
// commands.

#include "libtervik/CPolaczenie.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervik {

inline constexpr int kSegmentAFields = 9;
inline constexpr int kSegmentBFields = 16;
inline constexpr int kCalibrationEntries = 256;
inline constexpr int kRegulationEntries = 38;

// The integers of a table file of `count` values. `code`: 0 when it holds exactly `count`
// (then in `values`), 1 none (also a missing file and one that is no regular file, such as
// a FIFO or a folder), 2 fewer, 3 more.
struct TableFile {
    int code = 1;
    std::vector<int> values;
};

// Reads a table file whole and sets no text. The exports read it before they open the port,
// so that a file which cannot be read never holds the port.
TableFile ReadTableFile(const char* file, int count);

class CLicznik {
public:
    CLicznik() = default;
    CLicznik(const CLicznik&) = delete;
    CLicznik& operator=(const CLicznik&) = delete;

    // Link (uses the library settings). OpenSerial fails, leaving the port closed, when the
    // device is no terminal or refuses a line setting.
    int OpenSerial();
    int OpenTcp(std::string_view address);
    int WakeUp();
    int Close();

    // Parameter segments "A", "B1" and "B2"; fields as ints, big-endian on the line.
    int ReadSegment(std::string_view name, int* values, int* fieldsOut, int* shortOut);
    int WriteSegment(std::string_view name, const int* values);
    int VerifySegment(std::string_view name, const int* values);

    // Calibration table (256 words) and regulation segment (38 words).
    int ReadCalibrationTable(int* values);
    int WriteCalibrationTable(const int* values);
    int ReadCalibrationTableToFile(const char* file);
    int WriteCalibrationTableFromFile(const char* file);
    int WriteCalibrationTableFromFile(const TableFile& file);
    int VerifyCalibrationTable(const int* values);
    int ReadRegulationSegment(int* values);
    int WriteRegulationSegment(const int* values);
    int ReadRegulationSegmentToFile(const char* file);
    int WriteRegulationSegmentFromFile(const char* file);
    int WriteRegulationSegmentFromFile(const TableFile& file);

    // Single commands.
    int ReadVersionText();
    int ReadVersionNumbers(char* major, char* minor);
    int ReadReceiveCounter(int* count);
    int ReadDateTime(int* time);
    int WriteDateTime(const int* time);
    int WriteSummerWinterMode(char mode);
    int ReadSummerWinterMode(char* mode);
    int ReadNetworkNumber(int factoryNumber, char* network);
    int WriteNetworkNumber(int factoryNumber, int network);
    int ReadClientNumber(int factoryNumber, char* out);
    int WriteClientNumber(int factoryNumber, const char* number);
    int WriteHeatStartValue(int value);
    int WriteVolumeStartValue(const int* values, int index);
    int ZeroWorkTime();
    int ReadCrc(char* crc);
    int ReadCoils(char* first, char* second, int* value);
    int StartRegulationMode();
    int StopRegulationMode();
    int StartAveragedRegulation();
    int ReadAveragedRegulation(int* supply, int* returnValue);
    int StartHeatTest();
    int StartHeatTestWithVolume(int volume);
    int RestoreFactoryNumber();
    int ReadMbusInterface(char* b0, char* b1, char* b2, int* value);
    int WriteMbusInterface(int a, int echo, int selector, int value);

    void SetWakeFlag(int wake) { wakeFlag_ = wake; }
    int WakeFlag() const { return wakeFlag_; }
    CPolaczenie& Connection() { return connection_; }
    const std::string& PortName() const { return portName_; }

private:
    // The break wake-up, result ignored, when the wake flag is set.
    void WakeIfAsked();
    // Sends the request in the command field, request length and data buffer.
    int SendRequest(std::uint8_t command, int length);
    // Receives a reply into the data buffer, its command into the command field and its
    // length into the reply length.
    int ReceiveIntoData();
    // Receives a reply into the acknowledgement area (as much as fits).
    int ReceiveIntoAck();
    // True for a reply of exactly the two bytes 0xEF and `code` in the acknowledgement area.
    bool AckIs(std::uint8_t code) const;
    void PutLittle32(int at, std::uint32_t value);
    std::uint32_t Little32(int at) const;
    int ReadWordsToFile(const char* file, int count, int fileFailure, std::string_view prefix,
                        int (CLicznik::*read)(int*));
    int WriteWordsFromFile(const TableFile& file, int count, int (CLicznik::*write)(const int*));

    int command_ = 0;
    int requestLength_ = 0;
    std::array<std::uint8_t, 4> ack_{};
    int replyLength_ = 0;
    int wakeFlag_ = 0;
    std::string portName_;
    int workIndex_ = 0;
    std::array<std::uint8_t, 2048> data_{};
    // Values re-read during a verification.
    std::array<int, 256> reread_{};
    CPolaczenie connection_;
};

// The factory-number form of commands 0x0E and 0x37: the decimal text of the number read as
// a hexadecimal number (905 -> 0x905); the last eight digits count, and a negative number
// gives the negative of its magnitude's form.
std::uint32_t FactoryNumberForm(int factoryNumber);

} // namespace tervik
