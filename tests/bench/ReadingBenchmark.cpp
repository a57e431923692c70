// Timing of reading runs: N meters read over loopback TCP and over a pseudo-terminal, each
// run timed against the waits its settings ask for (the answer time-out, the pause before the
// next query and the pauses between request bytes; on the serial line also each request
// byte's own time on the line, which its drain waits for), and the run end after the last
// meter.
// A program of its own, not one of the timed tests: `reading_benchmark` prints its figures.

#include "platform/Tick.h"
#include "reading/ReadingFrames.h"
#include "serialline/SerialLine.h"
#include "sim/MbusMeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

using namespace readingtest;
using linktest::SerialBench;
using Clock = std::chrono::steady_clock;

// The network's waits: pause between bytes, answer time-out, pause before the next query.
constexpr int kByteDelayMs = 1;
constexpr int kAnswerTimeoutMs = 100;
constexpr int kNextQueryMs = 10;
constexpr int kRunsEach = 2; // each count is run this often, the quickest run counts

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double CpuMsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    int meters = 0;
    double walkMs = 0;      // start to the end of the last entry
    double runEndMs = 0;    // the end of the last entry to the idle page
    double cpuMs = 0;       // processor time of the whole program over the run
    double runEndCpuMs = 0; // the same over the run end
    double WholeMs() const { return walkMs + runEndMs; }
};

class ReadingBenchmark : public ReadingBench {
protected:
    // The texts of the sample site, as large as a site's.
    void SetUp() override {
        ReadingBench::SetUp();
        QFile::remove(dir.FilePath("language.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(HABITRA_SOURCE_DIR "/examples/site/language.ini"),
                                dir.FilePath("language.ini")));
    }

    // The bytes of a request to a meter by its primary address alone.
    static std::size_t RequestBytes() {
        return reading::MbusReqUd2(QStringLiteral("01"), QStringLiteral("bb")).size();
    }

    // The line the serial runs are read on: 9600 baud, 8 data bits, no parity.
    static constexpr serialline::LineTiming kSerialLine{9600, 10};

    // The time one request byte takes on the line, which the drain after its write waits
    // for; none over TCP.
    static double LineMsPerByte(bool serial) {
        return serial ? std::chrono::duration<double, std::milli>(
                            serialline::TimeOnTheLine(1, kSerialLine))
                            .count()
                      : 0.0;
    }

    // The waits of one meter; the last meter has no pause before a next query.
    static double WaitsPerMeter(bool serial) {
        return kAnswerTimeoutMs + kNextQueryMs +
               (kByteDelayMs + LineMsPerByte(serial)) * static_cast<double>(RequestBytes());
    }
    static double WaitsOfRun(int meters, bool serial) {
        return meters * WaitsPerMeter(serial) - kNextQueryMs;
    }

    // The same waits without a run: the pauses of the platform, each byte's time on the line
    // as the drain sleeps it, and an answer time-out on a silent socket, as this machine keeps
    // them; the floor of every ratio below.
    static double WaitsAloneMs(int meters, bool serial) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            return 0;
        }
        const std::size_t requestBytes = RequestBytes();
        const auto start = Clock::now();
        for (int m = 0; m < meters; ++m) {
            for (std::size_t b = 0; b < requestBytes; ++b) {
                if (serial) {
                    platform::PauseUntil(Clock::now() + serialline::TimeOnTheLine(1, kSerialLine));
                }
                platform::PauseMs(kByteDelayMs);
            }
            pollfd entry{pair[0], POLLIN, 0};
            ::poll(&entry, 1, kAnswerTimeoutMs);
            if (m + 1 < meters) {
                platform::PauseMs(kNextQueryMs);
            }
        }
        const double ms = MsBetween(start, Clock::now());
        ::close(pair[0]);
        ::close(pair[1]);
        return ms;
    }

    static QString HexAddress(int meter) {
        return QStringLiteral("%1").arg(meter, 2, 16, QChar(u'0')).toUpper();
    }

    // A site of `meters` meters on one network of the link kind; ip for TCP.
    void MeterSite(int meters, const QString& kind, const QString& ip) {
        QStringList addresses = {"NAGŁÓWEK"};
        for (int m = 1; m <= meters; ++m) {
            addresses << AddressLine("05", HexAddress(m), kind, ip);
        }
        Site({NetworkLine("05", kByteDelayMs, kAnswerTimeoutMs, kNextQueryMs, "Ciepłownia")},
             addresses);
    }

    // Reads every meter of the site once; the timing of the run, or nothing when it failed.
    // With every report, the run is a cyclic one in service mode: the text report, the hex
    // dump, the cyclic log and the spreadsheet.
    std::optional<Timing> TimedRun(int meters, bool serial, bool everyReport = false) {
        if (page) {
            WaitIdle();
            page.reset();
        }
        Create();
        SettingsBlock& settings = theMatrix.settings;
        settings.repeat = 3;
        settings.recurrence = 1;
        if (everyReport) {
            page->m_cyclic = 1;
            settings.circular = 1;
            settings.serwis = 1;
        }
        if (serial) {
            settings.comIndex = SerialBench::kPortIndex;
            settings.parityIndex = 2;
            settings.baudIndex = 5;
            settings.opticalMode = 0;
        }
        Click(kSelectAll);
        auto* start = Item<QAbstractButton>(kStart);
        auto* progress = Item<QProgressBar>(kQueueProgress);
        if (start == nullptr || !start->isEnabled() || progress == nullptr) {
            return std::nullopt;
        }

        // The page's own event loop, as in the program; the marks are taken within 1 ms.
        Timing timing;
        timing.meters = meters;
        std::optional<Clock::time_point> walkEnd;
        double walkEndCpu = 0;
        std::optional<Clock::time_point> idle;
        QEventLoop loop;
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (!walkEnd && progress->value() >= meters) {
                walkEnd = now;
                walkEndCpu = CpuMsNow();
            }
            if (page->m_busy == 0 && platform::RunningWorkerCount() == 0) {
                idle = now;
                loop.quit();
            }
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        const double cpuStart = CpuMsNow();
        const auto startTime = Clock::now();
        start->click();
        poll.start();
        limit.start(std::chrono::milliseconds(5s + meters * 1s));
        loop.exec();
        poll.stop();
        const double cpuEnd = CpuMsNow();
        timing.cpuMs = cpuEnd - cpuStart;
        timing.runEndCpuMs = cpuEnd - walkEndCpu;
        if (!idle || !walkEnd || theMatrix.resultCount != meters) {
            std::printf("  run of %d meters failed: %d results\n", meters, theMatrix.resultCount);
            return std::nullopt;
        }
        timing.walkMs = MsBetween(startTime, *walkEnd);
        timing.runEndMs = MsBetween(*walkEnd, *idle);
        return timing;
    }

    // The quickest of kRunsEach runs of each count, printed.
    template <class Prepare> void Measure(const char* path, bool serial, Prepare prepare) {
        std::printf("%s: %d ms between bytes, %.2f ms a byte on the line, %d ms answer "
                    "time-out, %d ms before the next query: %.1f ms of waits a meter\n",
                    path, kByteDelayMs, LineMsPerByte(serial), kAnswerTimeoutMs, kNextQueryMs,
                    WaitsPerMeter(serial));
        std::array<Timing, 2> best{};
        const std::array<int, 2> counts = {10, 50};
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const int meters = counts[i];
            std::optional<Timing> quickest;
            for (int run = 0; run < kRunsEach; ++run) {
                prepare(meters);
                const std::optional<Timing> timing = TimedRun(meters, serial);
                ASSERT_TRUE(timing.has_value()) << path << " " << meters;
                if (!quickest || timing->WholeMs() < quickest->WholeMs()) {
                    quickest = timing;
                }
            }
            best[i] = *quickest;
            const Timing& t = best[i];
            std::printf(
                "  N=%2d: %7.1f ms a meter (ratio %.3f to its waits), run end %6.1f ms, "
                "whole run %7.1f ms (ratio %.3f); processor %6.1f ms, in the run end %5.1f ms\n",
                meters, t.walkMs / meters, t.walkMs / WaitsOfRun(meters, serial), t.runEndMs,
                t.WholeMs(), t.WholeMs() / WaitsOfRun(meters, serial), t.cpuMs, t.runEndCpuMs);
        }
        const double alone = WaitsAloneMs(counts[0], serial);
        std::printf("  the waits alone, %d meters: %7.1f ms (ratio %.3f)\n", counts[0], alone,
                    alone / WaitsOfRun(counts[0], serial));
        const double extra = counts[1] - counts[0];
        const double perMeter = (best[1].WholeMs() - best[0].WholeMs()) / extra;
        std::printf("  per meter between N=%d and N=%d: %.2f ms, ratio %.3f to its waits\n",
                    counts[0], counts[1], perMeter, perMeter / WaitsPerMeter(serial));
        std::fflush(stdout);
    }
};

TEST_F(ReadingBenchmark, Tcp) {
    sim::MbusBus bus;
    for (int m = 1; m <= 50; ++m) {
        bus.AddCalculator(static_cast<std::uint8_t>(m));
    }
    sim::TcpDevice device(bus);
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(device.Port());
    Measure("TCP", false, [&](int meters) { MeterSite(meters, "IP", ip); });
}

TEST_F(ReadingBenchmark, RunEndWithEveryReport) {
    sim::MbusBus bus;
    for (int m = 1; m <= 50; ++m) {
        bus.AddCalculator(static_cast<std::uint8_t>(m));
    }
    sim::TcpDevice device(bus);
    MeterSite(50, "IP", QStringLiteral("127.0.0.1:%1").arg(device.Port()));
    const std::optional<Timing> t = TimedRun(50, false, true);
    ASSERT_TRUE(t.has_value());
    std::printf("cyclic run in service mode, every report written: run end of 50 meters %.1f ms, "
                "processor %.1f ms\n",
                t->runEndMs, t->runEndCpuMs);
    std::fflush(stdout);
}

TEST_F(ReadingBenchmark, Serial) {
    sim::MbusBus bus;
    for (int m = 1; m <= 50; ++m) {
        bus.AddCalculator(static_cast<std::uint8_t>(m));
    }
    SerialBench serial(bus);
    Measure("serial", true,
            [&](int meters) { MeterSite(meters, "RS", QStringLiteral("0.0.0.0")); });
}

} // namespace
