// The reading worker: one run over the reading queue, entry by entry, over the serial port,
// the modem line or TCP.

#include "reading/COdczytDlg.h"

#include "links/CGniazdo.h"
#include "platform/SafeFormat.h"
#include "platform/Tick.h"
#include "reading/DateTexts.h"
#include "reading/ReadingFrames.h"
#include "shell/CMatrix.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>

using namespace odczyt;

// What one run keeps from entry to entry.
struct COdczytDlg::Run {
    Run() = default;
    // Closing in the destructor means any return out of WalkQueue releases a kept TCP connection.
    ~Run() { CloseSocket(); }
    // A copy would close the same descriptor a second time.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void CloseSocket() {
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }

    int socket = -1;          // the TCP connection kept for the next entry; -1 when there is none
    // Set when connecting, to max(1, answerTimeout). A kept connection goes on receiving with the
    // time-out of the entry that opened it.
    int receiveTimeoutMs = 1; // the answer time-out the connection was made with
    // Compared with settings.repeat; reset whenever an entry is given up, skipped or answered.
    int tries = 0;            // failed tries of the current entry
    int answers = 0;          // answers decoded in this run
    // Also the index that AddListLine selects, since the list is emptied at the start of each
    // walk.
    int lines = 0;            // lines of the reading list
};

namespace {

constexpr int kDeviceKindCom = 1;
constexpr int kSendTimeoutMs = 1000;
// The 2000th entry is not read.
constexpr int kEntryLimit = 1999;

bool IsSerial(const QString& kind) {
    return kind == u"RS" || kind == u"MO";
}

bool IsTcp(const QString& kind) {
    return kind == u"IP";
}

// A negative delay, such as one parsed from "-5", gives no pause at all.
unsigned NonNegative(int ms) {
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

// For example, 2500 ms gives 2 s and 500000 µs.
timeval Timeval(int ms) {
    return timeval{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// The IP text is compared as written, so two spellings of the same host make a new connection.
bool SameConnection(const AddressRecord& a, const AddressRecord& b) {
    return a.linkKind == b.linkKind && a.ipText == b.ipText && a.port == b.port;
}

// What one receive collected: the byte count and whether the connection is over.
struct TcpAnswer {
    int count = 0;
    bool ended = false; // the peer closed or the connection failed: it is not used again
};

// One byte per call until the peer closes, an error or `timeoutMs` without a byte, or a full
// buffer.
TcpAnswer ReceiveAnswer(int socket, std::span<std::uint8_t> buffer, int timeoutMs) {
    // With no socket, for example after a failed send or a NoSocket connect, the answer has 0
    // bytes.
    TcpAnswer answer;
    if (socket < 0) {
        return answer;
    }
    // The time-out applies to each byte, so the answer ends after timeoutMs of silence, not after
    // a total time.
    while (static_cast<std::size_t>(answer.count) < buffer.size()) {
        const tcpclient::Received got = tcpclient::ReceiveWithin(
            socket, buffer.subspan(static_cast<std::size_t>(answer.count), 1), timeoutMs);
        if (got.kind != tcpclient::Received::Kind::Bytes) {
            // Only a time-out leaves the connection usable; any other result marks it ended.
            answer.ended = got.kind != tcpclient::Received::Kind::TimedOut;
            break;
        }
        ++answer.count;
    }
    return answer;
}

} // namespace

int COdczytDlg::ReadingThread(COdczytDlg* dialog) {
    dialog->RunReading();
    return 0;
}

void COdczytDlg::RunReading() {
    // Cleared again by RunEnd or EarlyEnd, which also release the run lock.
    m_busy = 1;
    m_runLock.Acquire(250);
    SetStartButton(false);
    int walkEnd = 0;
    {
        // In its own block, so the socket is closed before RunEnd starts a repeat or writes the
        // reports.
        Run run;
        walkEnd = WalkQueue(run);
    }
    // -1 means EarlyEnd has already put the page back and reset the run state, so RunEnd is
    // skipped.
    if (walkEnd >= 0) {
        RunEnd(walkEnd);
    }
}

void COdczytDlg::AddListLine(Run& run, const QString& text) {
    AddString(kReadingList, text);
    SetCurSel(kReadingList, run.lines++);
}

void COdczytDlg::CloseConnection(Run& run) {
    run.CloseSocket();
    m_socketOpen = 0;
}

// Shows the queries done and the answers decoded, and purges an open serial port. If that port has
// closed, it calls EarlyEnd and returns false, and the caller then returns -1.
bool COdczytDlg::EndEntry(Run& run, const AddressRecord& entry, int done) {
    SetLamp(kQueriesLamp, false);
    SetItemText(kQueriesLamp, platform::SafeFormat(Text(27, "THREAD"), {done}));
    SetLamp(kAnswersLamp, true);
    SetItemText(kAnswersLamp, platform::SafeFormat(Text(28, "THREAD"), {run.answers}));
    if (IsSerial(entry.linkKind)) {
        if (!m_port.IsOpen()) {
            EarlyEnd(EarlyEndKind::ClosedOnTheWay, Text(8, "MSG_TEMPLATE"), entry);
            return false;
        }
        m_port.Purge();
    }
    SetPos(kQueueProgress, done);
    return true;
}

int COdczytDlg::WalkQueue(Run& run) {
    const SettingsBlock& settings = theMatrix.settings;
    // A queueCount outside the table gives 0 or the table capacity.
    const int count = std::clamp(theMatrix.queueCount, 0, theMatrix.ReadingQueue.capacity());
    SetRange(kQueryProgress, 0, 4);
    SetPos(kQueueProgress, 0);
    SetRange(kQueueProgress, 0, count);
    ResetContent(kReadingList);

    // z moves on only when an entry is answered, given up or skipped; any other try repeats the
    // same entry.
    int z = 0;
    while (z < count) {
        const AddressRecord entry = theMatrix.ReadingQueue[z];
        // For the last entry there is no pause after the answer and no connection is kept.
        const bool last = z == count - 1;
        const auto address = [this, z] { return m_selectedItems[static_cast<std::size_t>(z)]; };
        SetItemText(kDelayBetweenBytes, QString::number(entry.delayBetweenBytes));
        SetItemText(kAnswerTimeout, QString::number(entry.answerTimeout));
        SetItemText(kNextQueryDelay, QString::number(entry.nextQueryDelay));
        // Taken once per try, before the query; the rows of the entry carry this date and time.
        const std::int64_t now = std::time(nullptr);
        const QString date = FormatShortDateYmd(now);
        const QString time = FormatTimeHms(now);

        // Returns 1999, so RunEnd handles only the entries before it.
        if (z == kEntryLimit) {
            SetStatus(Text(15, "MSG_BOX"));
            CloseConnection(run);
            return z;
        }
        // The walk still goes on to RunEnd with the entries done so far; RunEnd then starts no
        // repeat because a stop is wanted.
        if (StopWanted()) {
            SetPos(kQueryProgress, 0);
            SetPos(kQueueProgress, 0);
            CloseConnection(run);
            return z;
        }

        // The same byte is shown here and later must match the address in the answer frame.
        const std::uint8_t a = reading::HexAddressByte(entry.primaryAddress);
        SetItemText(kAnswerLine, platform::SafeFormat(Text(18, "THREAD"), {int{a}}));
        const std::vector<std::uint8_t> request =
            reading::MbusReqUd2(entry.primaryAddress, entry.secondaryAddress);
        const bool serial = IsSerial(entry.linkKind);
        const bool tcp = IsTcp(entry.linkKind);

        if (serial) {
            // The port is opened only when it is closed; an Open result of 0 ends the run early.
            if (!m_port.IsOpen() && m_port.Open(kDeviceKindCom, settings.comIndex,
                                                settings.parityIndex, settings.baudIndex) == 0) {
                EarlyEnd(EarlyEndKind::PortNotOpened, Text(3, "MSG_TEMPLATE"), entry);
                return -1;
            }
            m_socketOpen = 0;
            SetStatus(Text(24, "TAB1") + u' ' + m_port.m_parityName + QStringLiteral(", ") +
                      QString::number(settings.comIndex + 1) + QStringLiteral(", ") +
                      m_port.m_baudText);
            // A failed wake-up (mode 1) or break pulse (mode 2) skips the entry with no list line
            // and no error row.
            if (settings.opticalMode == 1 && m_port.WakeUp(settings.baudIndex) == 0) {
                SetStatus(Text(5, "MSG_BOX"));
                run.tries = 0;
                ++z;
                continue;
            }
            if (settings.opticalMode == 2 && m_port.BreakPulse() == 0) {
                SetStatus(Text(54, "MSG_BOX"));
                run.tries = 0;
                ++z;
                continue;
            }
            // A port closed by the wake-up ends the run with an extra message box, shown by
            // EarlyEnd.
            if (!m_port.IsOpen()) {
                EarlyEnd(EarlyEndKind::ClosedAfterWakeUp, Text(8, "MSG_TEMPLATE"), entry);
                return -1;
            }
            m_port.Purge();
            if (!m_port.IsOpen()) {
                EarlyEnd(EarlyEndKind::ClosedOnTheWay, Text(8, "MSG_TEMPLATE"), entry);
                return -1;
            }
            // The request goes out one byte at a time, with delayBetweenBytes after each byte. A
            // byte that is not written ends the run, and the status names its index.
            for (std::size_t i = 0; i < request.size(); ++i) {
                if (m_port.Write(std::span(request).subspan(i, 1)) != 1) {
                    EarlyEnd(EarlyEndKind::ClosedOnTheWay,
                             platform::SafeFormat(Text(5, "MSG_TEMPLATE"), {static_cast<int>(i)}),
                             entry);
                    return -1;
                }
                platform::PauseMs(NonNegative(entry.delayBetweenBytes));
                SetPos(kQueryProgress, static_cast<int>(i));
            }
        } else if (tcp) {
            // An empty result turns into a NoPeer failure below, without any connect attempt.
            const std::optional<tcpclient::Address> peer = PeerAddress(entry);
            // A typo row gets no link line: the refusal below names it as written.
            if (peer) {
                SetStatus(Text(24, "TAB1") + u' ' + entry.ipText + u':' +
                          QString::number(entry.port));
            }
            // A kept socket from the previous entry is used as it is.
            if (run.socket < 0) {
                const tcpclient::Connection connection =
                    peer ? tcpclient::Connect(*peer, entry.port, CGniazdo::kConnectTimeoutMs)
                         : tcpclient::Connection{-1, tcpclient::ConnectFailure::NoPeer};
                bool failed = true;
                switch (connection.failure) {
                case tcpclient::ConnectFailure::None: {
                    failed = false;
                    run.socket = connection.fd;
                    m_socketOpen = 1;
                    const timeval sendTimeout = Timeval(kSendTimeoutMs);
                    // A time-out of 0 would wait for ever; it ends the answer at once, as on
                    // the serial port.
                    run.receiveTimeoutMs = std::max(1, entry.answerTimeout);
                    const timeval receiveTimeout = Timeval(run.receiveTimeoutMs);
                    ::setsockopt(run.socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout,
                                 sizeof(sendTimeout));
                    ::setsockopt(run.socket, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout,
                                 sizeof(receiveTimeout));
                    break;
                }
                case tcpclient::ConnectFailure::NoPeer:
                    // A typo row, or an address of 0.0.0.0/8: no meter is there.
                    SetStatus(platform::SafeFormat(Text(43, "THREAD"), {entry.ipText}));
                    break;
                case tcpclient::ConnectFailure::NoSocket:
                    // The entry goes on without a connection.
                    SetStatus(Text(12, "MSG_TEMPLATE"));
                    // The entry goes on with no socket, so its receive gets 0 bytes and the try
                    // counts as a bad-length answer.
                    failed = false;
                    break;
                case tcpclient::ConnectFailure::NoPort:
                case tcpclient::ConnectFailure::NotConnected:
                    SetStatus(Text(11, "MSG_TEMPLATE"));
                    break;
                }
                // A failed connection gives the entry up at once, whatever its tries, writing its
                // list line, progress and error row.
                if (failed) {
                    AddListLine(run, platform::SafeFormat(Text(32, "THREAD"),
                                                          {run.lines + 1, entry.primaryAddress}));
                    SetPos(kQueueProgress, z + 1);
                    ErrorRow(z, entry);
                    m_socketOpen = 0;
                    if (StopWanted()) {
                        return z;
                    }
                    run.tries = 0;
                    ++z;
                    continue;
                }
            }
            for (std::size_t i = 0; i < request.size(); ++i) {
                if (!tcpclient::SendWithin(run.socket, std::span(request).subspan(i, 1),
                                           kSendTimeoutMs)) {
                    SetStatus(platform::SafeFormat(Text(5, "MSG_TEMPLATE"), {static_cast<int>(i)}));
                    // A connection that cannot take a byte is over; the next try connects anew.
                    CloseConnection(run);
                }
                platform::PauseMs(NonNegative(entry.delayBetweenBytes));
                SetPos(kQueryProgress, static_cast<int>(i));
            }
        }

        SetLamp(kQueriesLamp, true);
        SetLamp(kAnswersLamp, false);
        std::array<std::uint8_t, reading::kAnswerBufferSize> buffer{};
        // Stays -1 for a link kind that is neither serial nor TCP.
        int n = -1;
        if (serial) {
            if (!m_port.IsOpen()) {
                EarlyEnd(EarlyEndKind::ClosedOnTheWay, Text(8, "MSG_TEMPLATE"), entry);
                return -1;
            }
            n = m_port.ReadTimed(buffer, NonNegative(entry.answerTimeout));
        } else if (tcp) {
            // The time-out the connection was made with; 0 ends the answer at once, as on
            // the serial port.
            const TcpAnswer answer = ReceiveAnswer(run.socket, buffer, run.receiveTimeoutMs);
            n = answer.count;
            // z + 1 exists because this is not the last entry. The connection stays open only when
            // the next entry has the same kind, IP text and port.
            const bool keep =
                !answer.ended && !last && SameConnection(theMatrix.ReadingQueue[z + 1], entry);
            if (!keep) {
                CloseConnection(run);
            }
        }
        // The pause follows every try, failed or not, except after the last entry.
        if (!last) {
            platform::PauseMs(NonNegative(entry.nextQueryDelay));
        }
        // The bytes of every try, good or bad, go to the raw log.
        m_rawLog += reading::HexDumpLine(buffer, n);

        // The answer check.
        const reading::FrameStart frame = reading::FindLongFrame(buffer, n);
        if (frame.kind == reading::FrameKind::Concentrator) {
            // With the count at recurrence - 1, RunEnd's check for a repeat fails, so no repeat
            // run follows a concentrator answer.
            m_recurrenceCount = static_cast<int>(static_cast<long long>(settings.recurrence) - 1);
        }
        if (frame.kind == reading::FrameKind::None) {
            // Written on every try that has no header, even while tries remain.
            ErrorRow(z, entry);
        }
        const int s = frame.start;
        // An answer without a frame header is a bad-length answer, whatever its bytes hold.
        enum class Outcome { Accepted, BadLength, BadChecksum } outcome = Outcome::BadLength;
        // The frame must end exactly at the last received byte and carry address a before the
        // checksum is checked.
        if (frame.kind != reading::FrameKind::None &&
            reading::LengthAndAddressFit(buffer, n, s, a)) {
            SetItemText(kAnswerLine, platform::SafeFormat(Text(19, "THREAD"), {n}));
            outcome =
                reading::ChecksumAndStopFit(buffer, s) ? Outcome::Accepted : Outcome::BadChecksum;
        }
        const bool hasNext = !last;
        const auto caretToNext = [&] {
            if (hasNext) {
                SetAddressCaret(m_selectedItems[static_cast<std::size_t>(z + 1)]);
            }
        };
        // An entry given up without an answer: its list line, the caret on the next address,
        // its error row and the entry end; false after an early end.
        const auto giveUp = [&] {
            AddListLine(run, platform::SafeFormat(Text(26, "THREAD"),
                                                  {run.lines + 1, entry.primaryAddress}));
            caretToNext();
            ErrorRow(z, entry);
            return EndEntry(run, entry, z + 1);
        };

        if (outcome == Outcome::BadLength) {
            SetItemText(kAnswerLine, platform::SafeFormat(Text(24, "THREAD"), {n}));
            SetItemText(kServiceText, Text(25, "THREAD"));
            // With a repeat of 3, the first two bad tries retry the entry, with EndEntry keeping
            // the progress at z. The third gives it up and moves on.
            if (++run.tries == settings.repeat) {
                run.tries = 0;
                if (!giveUp()) {
                    return -1;
                }
                ++z;
            } else if (!EndEntry(run, entry, z)) {
                return -1;
            }
            continue;
        }
        if (outcome == Outcome::BadChecksum) {
            SetItemText(kServiceText, Text(20, "THREAD"));
            // Unlike a bad length, a checksum retry calls no EndEntry, so the lamps stay as they
            // are and the port is not purged; only the progress is set.
            if (++run.tries == settings.repeat) {
                run.tries = 0;
                AddListLine(run, platform::SafeFormat(Text(21, "THREAD"),
                                                      {run.lines + 1, entry.primaryAddress}));
                caretToNext();
                ErrorRow(z, entry);
                SetPos(kQueueProgress, z + 1);
                ++z;
            } else {
                SetPos(kQueueProgress, z);
            }
            continue;
        }

        run.tries = 0;
        const bool concentrator = frame.kind == reading::FrameKind::Concentrator;
        // A concentrator answer fills rows p and p + 1, so both must lie in the table.
        if (concentrator && !ConcentratorPairFits(z)) {
            // Its rows would lie beyond the table: the answer is given up, not counted.
            if (!giveUp()) {
                return -1;
            }
            ++z;
            continue;
        }
        (concentrator ? m_gotConcentrator : m_gotCalculator) = 1;
        // An answer of the other kind than one already got ends the walk before decoding it.
        // Compact then copies no rows when both kinds are set.
        if ((concentrator ? m_gotCalculator : m_gotConcentrator) == 1) {
            SetStatus(Text(30, "THREAD"));
            CloseConnection(run);
            return z;
        }
        if (concentrator) {
            ConcentratorStep(z, entry, buffer, s, n, date, time);
        } else {
            CalculatorStep(z, entry, buffer, s, n, date, time);
        }
        ++run.answers;
        // In single reading, an answered address is unselected and m_selCount drops. A repeat run
        // then reads only the rest, and RunEnd refills the list once none is left.
        if (settings.circular == 0) {
            SetSel(kAddressList, address(), false);
            --m_selCount;
        }
        AddListLine(run, platform::SafeFormat(Text(23, "THREAD"),
                                              {run.lines + 1, entry.primaryAddress, n}));
        caretToNext();
        if (!EndEntry(run, entry, z + 1)) {
            return -1;
        }
        ++z;
    }
    // z equals count here, since every entry was done.
    return z;
}
