/*
 * Runs test code in a child process under a file-size limit and carries its result back as bytes.
 * RunWithFileSizeLimit converts the body's QByteArray to a std::string for otheruser::RunInChild,
 * then back. BoxesUnderFileSizeLimit builds on it to return the message boxes a recorder saw in
 * the child. It flattens them with Pack and restores them with Unpack, which must agree on the
 * 0x1E separator.
 */
#include "tests/common/FileSizeLimit.h"

#include "tests/common/TestSupport.h"
#include "tests/otheruser/OtherUser.h"

#include <string>

namespace testsupport {

std::optional<QByteArray> RunWithFileSizeLimit(std::uint64_t limitBytes,
                                               const std::function<QByteArray()>& body,
                                               std::chrono::milliseconds timeout) {
    // Rounded up, so 1500 ms becomes 2 s and the child never gets less time than asked.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout);
    const auto result = otheruser::RunInChild(
        [&] {
            const QByteArray bytes = body();
            return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        },
        seconds, static_cast<rlim_t>(limitBytes));
    if (!result) {
        return std::nullopt;
    }
    return QByteArray(result->data(), static_cast<qsizetype>(result->size()));
}

std::optional<QStringList> BoxesUnderFileSizeLimit(std::uint64_t limitBytes,
                                                   const MessageBoxRecorder& boxes,
                                                   const std::function<void()>& act) {
    const auto outcome = RunWithFileSizeLimit(limitBytes, [&] {
        act();
        QStringList seen;
        for (const auto& call : boxes.Calls()) {
            // Text then title, so each box adds two entries to the list.
            seen << call.text << call.title;
        }
        return Pack(seen);
    });
    if (!outcome) {
        return std::nullopt;
    }
    return Unpack(*outcome);
}

QByteArray Pack(const QStringList& texts) {
    return texts.join(QChar(0x1E)).toUtf8();
}

QStringList Unpack(const QByteArray& bytes) {
    // An empty list packs to empty bytes, and splitting an empty string would give one empty
    // entry, so empty bytes map straight back to an empty list.
    return bytes.isEmpty() ? QStringList() : QString::fromUtf8(bytes).split(QChar(0x1E));
}

} // namespace testsupport
