#include "tests/common/FileSizeLimit.h"

#include "tests/common/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

void WriteAllTo(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        left -= n;
    }
}

} // namespace

std::optional<QByteArray> RunWithFileSizeLimit(std::uint64_t limitBytes,
                                               const std::function<QByteArray()>& body,
                                               std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        const QByteArray result = body();
        WriteAllTo(fds[1], result);
        ::close(fds[1]);
        // Nothing of the parent's state is torn down here.
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.append(buffer, n);
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the child %s\n",
                     timedOut ? "took too long"
                     : WIFSIGNALED(status)
                         ? qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status)))
                         : qPrintable(QStringLiteral("exited with %1").arg(WEXITSTATUS(status))));
        return std::nullopt;
    }
    return result;
}

std::optional<QStringList> BoxesUnderFileSizeLimit(std::uint64_t limitBytes,
                                                   const MessageBoxRecorder& boxes,
                                                   const std::function<void()>& act) {
    const auto outcome = RunWithFileSizeLimit(limitBytes, [&] {
        act();
        QStringList seen;
        for (const auto& call : boxes.Calls()) {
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
    return bytes.isEmpty() ? QStringList() : QString::fromUtf8(bytes).split(QChar(0x1E));
}

} // namespace testsupport
