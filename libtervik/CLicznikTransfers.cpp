// The calibration table and the regulation segment: whole blocks of 16-bit words, low byte
// first on the line, and their text files of one decimal integer per line.

#include "libtervik/CLicznik.h"

#include "libtervik/LibraryTexts.h"
#include "libtervik/Pause.h"
#include "libtervik/Texts.h"
#include "libtervik/WholeFile.h"

#include <climits>
#include <cstdio>
#include <string>

namespace tervik {

namespace {

// Read and write codes for both blocks. The calibration table moves in 8 blocks of 32 words, 8 ×
// 32 = 256 entries, with a short pause after each block.
constexpr std::uint8_t kCalibrationRead = 0x27;
constexpr std::uint8_t kCalibrationWrite = 0x26;
constexpr std::uint8_t kRegulationRead = 0x25;
constexpr std::uint8_t kRegulationWrite = 0x24;
constexpr int kChunks = 8;
constexpr int kChunkWords = 32;
constexpr int kPauseMs = 5;

// The integers of a table file, read as a formatted read does: white space between them, an
// optional sign, decimal digits. Reading ends at the first text that is no integer and at a
// number beyond the int range. The file is read as a stream: however large it is, no more is
// kept than the integer being read. Only a regular file is read: a FIFO or a device holds no
// integer, and its opening does not wait.
class IntegerFile {
public:
    // If the file cannot be opened as a regular file, file_ stays empty and every Next returns
    // false. ReadTableFile then reports code 1.
    explicit IntegerFile(const char* name) : file_(OpenRegularFileForReading(name)) {}

    // Once a call has failed, ended_ keeps all later calls false, so ReadTableFile's check for an
    // extra value cannot pick up text after a bad token.
    bool Next(int& value) {
        if (!file_ || ended_) {
            return false;
        }
        int c = std::getc(file_.get());
        while (c == ' ' || (c >= '\t' && c <= '\r')) {
            c = std::getc(file_.get());
        }
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            c = std::getc(file_.get());
        }
        long long magnitude = 0;
        bool digits = false;
        // For a negative number the limit is 2147483648, so INT_MIN itself can be read.
        const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
        while (c >= '0' && c <= '9') {
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > limit) {
                ended_ = true; // does not fit: the reading ends here
                return false;
            }
            digits = true;
            c = std::getc(file_.get());
        }
        // A sign with no digits, text that is not a number, or the end of the file all end the
        // reading.
        if (!digits) {
            ended_ = true;
            return false;
        }
        // The character after the digits is pushed back, so "12x" yields 12 and the next call ends
        // on 'x'.
        if (c != EOF) {
            std::ungetc(c, file_.get());
        }
        value = static_cast<int>(negative ? -magnitude : magnitude);
        return true;
    }

private:
    FilePointer file_;
    bool ended_ = false;
};

} // namespace

// At most count values are kept. Then one more call tells whether more follow: with count 38, a
// file of 40 numbers keeps 38 with code 3, and 10 numbers give code 2.
TableFile ReadTableFile(const char* file, int count) {
    IntegerFile in(file);
    TableFile table;
    int value = 0;
    while (static_cast<int>(table.values.size()) < count && in.Next(value)) {
        table.values.push_back(value);
    }
    if (table.values.empty()) {
        table.code = 1;
    } else if (static_cast<int>(table.values.size()) < count) {
        table.code = 2;
    } else {
        table.code = in.Next(value) ? 3 : 0;
    }
    return table;
}

int CLicznik::ReadCalibrationTable(int* values) {
    if (values == nullptr) {
        SetLastError(texts::kReadCalibration, texts::kBadParameter);
        return -2;
    }
    WakeIfAsked();
    // Block k of the table is requested by sending k as the only data byte, for k from 1 to 8.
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
        // A two-byte reply with second byte 0x01 reports the jumper. Entries from earlier blocks
        // stay written in values.
        if (replyLength_ == 2 && data_[1] == 0x01) {
            SetLastError(texts::kReadCalibration, texts::kJumper);
            return 1;
        }
        if (replyLength_ != 2 * kChunkWords) {
            SetLastError(texts::kReadCalibration, texts::kBadFrame);
            return -6;
        }
        // Word j of block k goes to index 32(k-1)+j, so block 2 word 0 is entry 32. Each word is
        // read low byte first and lies between 0 and 65535.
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
    // The opening request with data byte 0 must be acknowledged before any block is sent. Only
    // this reply's command is checked.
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
        // Each 65-byte request is the block number followed by 32 words, low byte first. Only the
        // low 16 bits of each value are sent. A failure partway leaves earlier blocks already
        // sent.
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
    // A null or empty file name fails before the meter is read.
    if (file == nullptr || *file == '\0') {
        SetLastError(prefix, texts::kWriteFailed);
        return fileFailure;
    }
    std::vector<int> values(static_cast<std::size_t>(count));
    // A nonzero result from the read is passed back unchanged and no file is written.
    if (const int result = (this->*read)(values.data()); result != 0) {
        return result;
    }
    std::string text;
    for (const int value : values) {
        text += std::to_string(value);
        text += "\r\n";
    }
    // The file receives one decimal value per line, each ended by CR LF. A failed write returns
    // fileFailure, with the file name and the reason appended to the error text.
    if (std::string reason; !WriteWholeFile(file, text, reason)) {
        SetLastError(prefix, texts::kWriteFailed);
        AppendLastError(texts::kFileNamed);
        AppendLastError(file);
        AppendLastError("\": ");
        AppendLastError(reason);
        return fileFailure;
    }
    return 0;
}

int CLicznik::WriteWordsFromFile(const TableFile& file, int count,
                                 int (CLicznik::*write)(const int*)) {
    // Codes 1 to 3 from ReadTableFile are returned unchanged, so the meter is never contacted for
    // them.
    if (file.code != 0) {
        return file.code;
    }
    // A table read for another block is not sent.
    if (const auto size = static_cast<int>(file.values.size()); size != count) {
        return size < count ? 2 : 3;
    }
    // Any nonzero result from the block write becomes 4, so its own code is lost.
    return (this->*write)(file.values.data()) != 0 ? 4 : 0;
}

// -7 is the file-failure code; ReadCalibrationTable itself returns -2 to -6 or 1.
int CLicznik::ReadCalibrationTableToFile(const char* file) {
    return ReadWordsToFile(file, kCalibrationEntries, -7, texts::kReadCalibration,
                           &CLicznik::ReadCalibrationTable);
}

int CLicznik::WriteCalibrationTableFromFile(const char* file) {
    return WriteCalibrationTableFromFile(ReadTableFile(file, kCalibrationEntries));
}

int CLicznik::WriteCalibrationTableFromFile(const TableFile& file) {
    return WriteWordsFromFile(file, kCalibrationEntries, &CLicznik::WriteCalibrationTable);
}

int CLicznik::VerifyCalibrationTable(const int* values) {
    std::string heading(texts::kVerifyCalibration);
    heading.append(":\r\n");
    // The meter is read even when values is null. On either failure the heading is put in front of
    // the error text already set.
    if (ReadCalibrationTable(reread_.data()) != 0 || values == nullptr) {
        g_lastError = heading + g_lastError;
        return -1;
    }
    // workIndex_ is left at the first mismatching index, or at 256 when all entries match.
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
    // The whole segment comes in one reply to a request with no data, and that reply must be
    // exactly 76 bytes.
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
    // With a null values the reply is only checked, not copied.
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
    // The 76 bytes are encoded before the wake-up. A null values and a failed send both return -2.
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

// -6 is the file-failure code for the regulation segment.
int CLicznik::ReadRegulationSegmentToFile(const char* file) {
    return ReadWordsToFile(file, kRegulationEntries, -6, texts::kReadRegulation,
                           &CLicznik::ReadRegulationSegment);
}

int CLicznik::WriteRegulationSegmentFromFile(const char* file) {
    return WriteRegulationSegmentFromFile(ReadTableFile(file, kRegulationEntries));
}

int CLicznik::WriteRegulationSegmentFromFile(const TableFile& file) {
    return WriteWordsFromFile(file, kRegulationEntries, &CLicznik::WriteRegulationSegment);
}

} // namespace tervik
