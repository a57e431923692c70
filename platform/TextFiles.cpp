/*
 * Converts text files between bytes and QString and writes files through the filewrite library.
 * DecodeText picks an encoding by byte-order mark, then by LooksLikeUtf16Le, then by strict UTF-8,
 * and falls back to the Windows-1250 table, which ToWindows1250 also searches. WriteFileAtomically
 * and AppendToFile pass local 8-bit paths to filewrite, and FromWrite turns its result into a
 * FileWriteResult with a Polish message. DecodedTextReader decodes a whole file on Open and then
 * hands out units or lines from a position in that text.
 */
#include "platform/TextFiles.h"

#include "platform/FileErrors.h"

#include "filewrite/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace platform {

namespace {

// Windows-1250 bytes 0x80 to 0xFF; U+FFFD marks the five unused bytes.
constexpr std::array<char16_t, 128> kWindows1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Only whole pairs are counted, and an odd last byte is ignored. "AB\r\n" as UTF-16LE (41 00 42 00
// 0D 00 0A 00) has four zero high bytes, no zero low byte and no high byte above 0x20, so it
// passes. The 8-bit bytes 41 42 give one high byte above 0x20 and none zero, so they do not. Empty
// input gives 0 > 0, false.
bool LooksLikeUtf16Le(const QByteArray& bytes) {
    // Counted against UTF-16LE: zero low bytes, and high bytes above 0x20, which are the
    // characters of 8-bit text but units from U+2100 on (symbols, CJK) in UTF-16LE.
    const qsizetype pairs = bytes.size() / 2;
    qsizetype zeroHigh = 0;
    qsizetype zeroLow = 0;
    qsizetype textHigh = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        zeroLow += low == 0 ? 1 : 0;
        zeroHigh += high == 0 ? 1 : 0;
        textHigh += high > 0x20 ? 1 : 0;
    }
    return zeroHigh > zeroLow && zeroHigh > textHigh;
}

// Each pair becomes one unit, low byte first; an odd last byte is dropped and surrogate units are
// taken as they come.
QString DecodeUtf16Le(const char* data, qsizetype size) {
    QString text;
    text.reserve(size / 2);
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        const auto low = static_cast<unsigned char>(data[i]);
        const auto high = static_cast<unsigned char>(data[i + 1]);
        text.append(QChar(static_cast<char16_t>(low | (high << 8))));
    }
    return text;
}

std::optional<QString> DecodeStrictUtf8(const QByteArray& bytes) {
    // Stateless keeps no partial sequence for a later call, and hasError reports an invalid
    // sequence, so DecodeText can fall back to Windows-1250 instead of keeping replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QString FromWindows1250(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x80 map to the same code point; the rest index the table at byte - 0x80.
        text.append(QChar(byte < 0x80 ? char16_t(byte) : kWindows1250High[byte - 0x80]));
    }
    return text;
}

QByteArray ToWindows1250(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < 0x80) {
            bytes.append(static_cast<char>(unit));
            continue;
        }
        // A unit absent from the table, surrogates and U+FFFD included, ends as '?', for example
        // U+4E00; the U+FFFD check stops it from being written as an unused byte, while 'A' above
        // stays 0x41.
        char byte = '?';
        for (std::size_t i = 0; i < kWindows1250High.size(); ++i) {
            if (kWindows1250High[i] == unit && unit != 0xFFFD) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        bytes.append(byte);
    }
    return bytes;
}

QString DecodeText(const QByteArray& bytes) {
    // The marks are checked before any guessing; a UTF-8 file with its mark goes through fromUtf8,
    // which replaces invalid bytes instead of falling back.
    if (bytes.startsWith("\xFF\xFE")) {
        return DecodeUtf16Le(bytes.constData() + 2, bytes.size() - 2);
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    if (LooksLikeUtf16Le(bytes)) {
        return DecodeUtf16Le(bytes.constData(), bytes.size());
    }
    // Windows-1250 comes last because every byte sequence decodes in it.
    if (auto text = DecodeStrictUtf8(bytes)) {
        return *text;
    }
    return FromWindows1250(bytes);
}

QByteArray ToUtf16Le(const QString& text) {
    // Each QChar gives two bytes, low byte first, so the size is exactly twice the unit count.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar ch : text) {
        *out++ = static_cast<char>(ch.unicode() & 0xFF);
        *out++ = static_cast<char>(ch.unicode() >> 8);
    }
    return bytes;
}

namespace {

QString WriteFailure(const QString& path, const QString& reason) {
    return QStringLiteral("Nie można zapisać pliku %1: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

FileWriteResult FromWrite(const QString& path, const filewrite::Result& result) {
    if (result) {
        return {};
    }
    // A refused link or another user's file is no read-only file: it is the permission the
    // kernel's rules for shared folders deny.
    const bool shared = result.refusal == filewrite::Refusal::Link ||
                        result.refusal == filewrite::Refusal::OtherUsersFile;
    // Other failures take the errno text from FileErrorReason.
    QString reason = shared ? QStringLiteral("brak uprawnień (errno %1)").arg(result.error)
                            : FileErrorReason(result.error);
    if (result.partLeft) {
        reason += QStringLiteral("; w pliku została część nowych wierszy");
    }
    return {result.error, WriteFailure(path, reason), result.partLeft};
}

} // namespace

int RefusedTarget(const QString& path) {
    // Only the error number of filewrite's check is kept; the path goes in the local 8-bit
    // encoding, as for the writes below.
    return filewrite::CheckTarget(QFile::encodeName(path).constData()).error;
}

FileWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    return FromWrite(path,
                     filewrite::WriteWholeFile(QFile::encodeName(path).constData(),
                                               std::string_view(bytes.constData(), bytes.size())));
}

// Sync::Yes asks filewrite to flush the appended bytes to the disk before returning.
FileWriteResult AppendToFile(const QString& path, const QByteArray& bytes) {
    return FromWrite(path,
                     filewrite::AppendToFile(QFile::encodeName(path).constData(),
                                             std::string_view(bytes.constData(), bytes.size()),
                                             filewrite::Sync::Yes));
}

bool DecodedTextReader::Open(const QString& path) {
    // Close comes first, so a failed Open leaves the reader closed with no text.
    Close();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The file is read and decoded whole here; ReadUnit and ReadLine only move pos_ through text_
    // afterwards.
    text_ = DecodeText(file.readAll());
    open_ = true;
    return true;
}

void DecodedTextReader::Close() {
    text_.clear();
    pos_ = 0;
    open_ = false;
}

std::optional<char16_t> DecodedTextReader::ReadUnit() {
    if (!open_ || pos_ >= text_.size()) {
        return std::nullopt;
    }
    return text_[pos_++].unicode();
}

// With the text "ab\r\ncd", the first call finds the line feed at 3, drops the carriage return at
// 2, returns "ab" and moves pos_ to 4. The second call finds no line feed and returns "cd". The
// third returns empty.
std::optional<QString> DecodedTextReader::ReadLine(qsizetype capacity) {
    if (!open_ || pos_ >= text_.size()) {
        return std::nullopt;
    }
    const qsizetype feed = text_.indexOf(u'\n', pos_);
    qsizetype end = feed < 0 ? text_.size() : feed;
    // feed > pos_ keeps an empty line, whose line feed is at pos_, from looking at the unit before
    // it; without a line feed, feed is -1 and a final carriage return stays in the line.
    if (feed > pos_ && text_[feed - 1] == u'\r') {
        --end;
    }
    // A negative capacity counts as 0 and gives an empty line; pos_ still moves past the whole
    // line.
    QString line = text_.mid(pos_, std::min(end - pos_, std::max<qsizetype>(capacity, 0)));
    pos_ = feed < 0 ? text_.size() : feed + 1;
    return line;
}

} // namespace platform
