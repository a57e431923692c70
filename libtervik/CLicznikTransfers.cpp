// The calibration table and the regulation segment: whole blocks of 16-bit words, low byte
// first on the line, and their text files of one decimal integer per line.

#include "libtervik/CLicznik.h"

#include "libtervik/LibraryTexts.h"
#include "libtervik/Pause.h"
#include "libtervik/Texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace tervik {

namespace {

constexpr std::uint8_t kCalibrationRead = 0x27;
constexpr std::uint8_t kCalibrationWrite = 0x26;
constexpr std::uint8_t kRegulationRead = 0x25;
constexpr std::uint8_t kRegulationWrite = 0x24;
constexpr int kChunks = 8;
constexpr int kChunkWords = 32;
constexpr int kPauseMs = 5;

// Reads up to `limit` integers as a formatted read would: white space between them, an
// optional sign; reading stops at the first text that is no integer. `more` tells whether
// another integer follows the last one taken.
std::vector<int> ReadIntegers(const std::string& text, std::size_t limit, bool& more) {
    std::vector<int> values;
    std::size_t at = 0;
    const auto next = [&](int& value) {
        while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
            ++at;
        }
        std::size_t digits = at;
        bool negative = false;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
            negative = text[digits] == '-';
            ++digits;
        }
        const std::size_t first = digits;
        long long magnitude = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (magnitude <= INT_MAX) {
                magnitude = magnitude * 10 + (text[digits] - '0');
            }
            ++digits;
        }
        if (digits == first) {
            return false;
        }
        at = digits;
        // Beyond the int range a value stays at the range's end.
        const long long signedValue = negative ? -magnitude : magnitude;
        value = static_cast<int>(std::clamp<long long>(signedValue, INT_MIN, INT_MAX));
        return true;
    };
    int value = 0;
    while (values.size() < limit && next(value)) {
        values.push_back(value);
    }
    more = values.size() == limit && next(value);
    return values;
}

// Writes the lines to the file whole or not at all: a temporary file beside it, renamed into
// place once complete.
bool WriteLinesAtomically(const char* file, const int* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(values[i]);
        text += "\r\n";
    }
    const std::string target = file;
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // The file keeps the mode of the one it replaces; a new one is readable by all.
    struct stat existing {};
    ::fchmod(fd, ::stat(file, &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            written = false;
        }
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int CLicznik::ReadCalibrationTable(int* values) {
    if (values == nullptr) {
        SetLastError(texts::kReadCalibration, texts::kBadParameter);
        return -2;
    }
    WakeIfAsked();
    for (int k = 1; k <= kChunks; ++k) {
        data_[0] = static_cast<std::uint8_t>(k);
        if (SendRequest(kCalibrationRead, 1) != 0) {
            SetLastError(texts::kReadCalibration, texts::kSendFailed);
            return -3;
        }
        if (ReceiveIntoData() != 0) {
            SetLastError(texts::kReadCalibration, texts::kReceiveFailed);
            return -4;
        }
        if (command_ != kCalibrationRead) {
            SetLastError(texts::kReadCalibration, texts::kOtherCommand);
            return -5;
        }
        if (replyLength_ == 2 && data_[1] == 0x01) {
            SetLastError(texts::kReadCalibration, texts::kJumper);
            return 1;
        }
        if (replyLength_ != 2 * kChunkWords) {
            SetLastError(texts::kReadCalibration, texts::kBadFrame);
            return -6;
        }
        for (int j = 0; j < kChunkWords; ++j) {
            values[kChunkWords * (k - 1) + j] = data_[static_cast<std::size_t>(2 * j)] |
                                                (data_[static_cast<std::size_t>(2 * j + 1)] << 8);
        }
        PauseMs(kPauseMs);
    }
    return 0;
}

int CLicznik::WriteCalibrationTable(const int* values) {
    if (values == nullptr) {
        return -1;
    }
    WakeIfAsked();
    data_[0] = 0;
    if (SendRequest(kCalibrationWrite, 1) != 0) {
        SetLastError(texts::kWriteCalibration, texts::kSendFailed);
        return -2;
    }
    if (ReceiveIntoAck() != 0) {
        SetLastError(texts::kWriteCalibration, texts::kReceiveFailed);
        return -3;
    }
    if (command_ != kCalibrationWrite) {
        SetLastError(texts::kWriteCalibration, texts::kOtherCommand);
        return -4;
    }
    if (AckIs(0x01)) {
        SetLastError(texts::kWriteCalibration, texts::kJumper);
        return 1;
    }
    if (AckIs(0x02)) {
        SetLastError(texts::kWriteCalibration, texts::kFlashFailed);
        return 2;
    }
    PauseMs(kPauseMs);
    for (int k = 1; k <= kChunks; ++k) {
        data_[0] = static_cast<std::uint8_t>(k);
        for (int j = 0; j < kChunkWords; ++j) {
            const int value = values[kChunkWords * (k - 1) + j];
            data_[static_cast<std::size_t>(1 + 2 * j)] = static_cast<std::uint8_t>(value & 0xFF);
            data_[static_cast<std::size_t>(2 + 2 * j)] =
                static_cast<std::uint8_t>((value >> 8) & 0xFF);
        }
        if (SendRequest(kCalibrationWrite, 1 + 2 * kChunkWords) != 0) {
            SetLastError(texts::kWriteCalibration, texts::kSendFailed);
            return -5;
        }
        if (ReceiveIntoAck() != 0) {
            SetLastError(texts::kWriteCalibration, texts::kReceiveFailed);
            return -6;
        }
        if (AckIs(0x01)) {
            SetLastError(texts::kWriteCalibration, texts::kJumper);
            return 1;
        }
        if (AckIs(0x02)) {
            SetLastError(texts::kWriteCalibration, texts::kFlashFailed);
            return 2;
        }
        PauseMs(kPauseMs);
    }
    return 0;
}

int CLicznik::ReadWordsToFile(const char* file, int count, int fileFailure, std::string_view prefix,
                              int (CLicznik::*read)(int*)) {
    if (file == nullptr || *file == '\0') {
        SetLastError(prefix, texts::kWriteFailed);
        return fileFailure;
    }
    std::vector<int> values(static_cast<std::size_t>(count));
    if (const int result = (this->*read)(values.data()); result != 0) {
        return result;
    }
    if (!WriteLinesAtomically(file, values.data(), count)) {
        SetLastError(prefix, texts::kWriteFailed);
        return fileFailure;
    }
    return 0;
}

int CLicznik::WriteWordsFromFile(const char* file, int count, int (CLicznik::*write)(const int*)) {
    std::string text;
    if (file != nullptr) {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool more = false;
    const std::vector<int> values = ReadIntegers(text, static_cast<std::size_t>(count), more);
    if (values.empty()) {
        return 1;
    }
    if (values.size() < static_cast<std::size_t>(count)) {
        return 2;
    }
    if (more) {
        return 3;
    }
    return (this->*write)(values.data()) != 0 ? 4 : 0;
}

int CLicznik::ReadCalibrationTableToFile(const char* file) {
    return ReadWordsToFile(file, kCalibrationEntries, -7, texts::kReadCalibration,
                           &CLicznik::ReadCalibrationTable);
}

int CLicznik::WriteCalibrationTableFromFile(const char* file) {
    return WriteWordsFromFile(file, kCalibrationEntries, &CLicznik::WriteCalibrationTable);
}

int CLicznik::VerifyCalibrationTable(const int* values) {
    std::string heading(texts::kVerifyCalibration);
    heading.append(":\r\n");
    if (ReadCalibrationTable(reread_.data()) != 0 || values == nullptr) {
        g_lastError = heading + g_lastError;
        return -1;
    }
    for (workIndex_ = 0; workIndex_ < kCalibrationEntries; ++workIndex_) {
        if (values[workIndex_] != reread_[static_cast<std::size_t>(workIndex_)]) {
            SetLastError(heading, texts::kVerifyFailed);
            return -2;
        }
    }
    return 0;
}

int CLicznik::ReadRegulationSegment(int* values) {
    WakeIfAsked();
    if (SendRequest(kRegulationRead, 0) != 0) {
        SetLastError(texts::kReadRegulation, texts::kSendFailed);
        return -3;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kReadRegulation, texts::kReceiveFailed);
        return -4;
    }
    if (replyLength_ == 2 && data_[1] == 0x01) {
        SetLastError(texts::kReadRegulation, texts::kJumper);
        return 1;
    }
    if (replyLength_ != 2 * kRegulationEntries) {
        SetLastError(texts::kReadRegulation, texts::kBadFrame);
        return -5;
    }
    for (int j = 0; values != nullptr && j < kRegulationEntries; ++j) {
        values[j] = data_[static_cast<std::size_t>(2 * j)] |
                    (data_[static_cast<std::size_t>(2 * j + 1)] << 8);
    }
    return 0;
}

int CLicznik::WriteRegulationSegment(const int* values) {
    if (values == nullptr) {
        SetLastError(texts::kWriteRegulation, texts::kBadParameter);
        return -2;
    }
    for (int j = 0; j < kRegulationEntries; ++j) {
        data_[static_cast<std::size_t>(2 * j)] = static_cast<std::uint8_t>(values[j] & 0xFF);
        data_[static_cast<std::size_t>(2 * j + 1)] =
            static_cast<std::uint8_t>((values[j] >> 8) & 0xFF);
    }
    WakeIfAsked();
    if (SendRequest(kRegulationWrite, 2 * kRegulationEntries) != 0) {
        SetLastError(texts::kWriteRegulation, texts::kSendFailed);
        return -2;
    }
    if (ReceiveIntoAck() != 0) {
        SetLastError(texts::kWriteRegulation, texts::kReceiveFailed);
        return -3;
    }
    if (command_ != kRegulationWrite) {
        SetLastError(texts::kWriteRegulation, texts::kOtherCommand);
        return -4;
    }
    if (AckIs(0x01)) {
        SetLastError(texts::kWriteRegulation, texts::kJumper);
        return 1;
    }
    if (AckIs(0x02)) {
        SetLastError(texts::kWriteRegulation, texts::kFlashFailed);
        return 2;
    }
    return 0;
}

int CLicznik::ReadRegulationSegmentToFile(const char* file) {
    return ReadWordsToFile(file, kRegulationEntries, -6, texts::kReadRegulation,
                           &CLicznik::ReadRegulationSegment);
}

int CLicznik::WriteRegulationSegmentFromFile(const char* file) {
    return WriteWordsFromFile(file, kRegulationEntries, &CLicznik::WriteRegulationSegment);
}

} // namespace tervik
