#pragma once

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace testsupport {

// Runs `body` in a child process in which no file may grow beyond `limitBytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored, so such a write fails with EFBIG). The result is what
// `body` returned in the child; empty when the child crashed or outlived `timeout`.
std::optional<QByteArray>
RunWithFileSizeLimit(std::uint64_t limitBytes, const std::function<QByteArray()>& body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

class MessageBoxRecorder;

// The boxes `boxes` recorded while `act` ran in a child under the file-size limit, as their
// text and title one after the other; empty when the child failed.
std::optional<QStringList> BoxesUnderFileSizeLimit(std::uint64_t limitBytes,
                                                   const MessageBoxRecorder& boxes,
                                                   const std::function<void()>& act);

// Texts packed for the way back from a child, and unpacked again.
QByteArray Pack(const QStringList& texts);
QStringList Unpack(const QByteArray& bytes);

} // namespace testsupport
