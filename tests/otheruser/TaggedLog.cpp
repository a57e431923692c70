/*
 * Makes, appends and checks log entries written by several threads through
 * filewrite::AppendToFile. ThreadEntry builds each entry from its tag, thread and number alone, so
 * any entry can be rebuilt from its head. AppendFromThreads appends entries concurrently and
 * records each thread's outcome, and PackReports and UnpackReports carry those reports as text,
 * one line a thread. ReadLog splits a log back into whole entries and cut parts, checking each
 * against the entry rebuilt from its head.
 */
#include "tests/otheruser/TaggedLog.h"

#include "filewrite/FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

namespace otheruser {

namespace {

// Reads one line of PackReports: "2 1 |28 |0 1 3 " gives failed 2, partLeft 1, unexpected "28 "
// and appended {0, 1, 3}; ignore(2) skips the " |" before the error codes.
AppenderReport ParseReport(const std::string& text) {
    AppenderReport report;
    std::istringstream in(text);
    in >> report.failed >> report.partLeft;
    in.ignore(2);
    std::getline(in, report.unexpected, '|');
    for (int number = 0; in >> number;) {
        report.appended.insert(number);
    }
    return report;
}

// The entry whose head begins `piece`, when its head is whole.
std::optional<EntryId> HeadOf(const std::string& piece) {
    char tag = 0;
    int thread = -1;
    int number = -1;
    std::size_t length = 0;
    int used = 0;
    // All four fields must convert, and %n only stores after the literal '|' matched, so a head
    // cut before its '|' leaves used at 0. The length is not checked here; ReadLog compares the
    // rebuilt entry instead.
    if (std::sscanf(piece.c_str(), "%c%d %d %zu|%n", &tag, &thread, &number, &length, &used) != 4 ||
        used == 0 || thread < 0 || number < 0) {
        return std::nullopt;
    }
    return EntryId{tag, thread, number};
}

} // namespace

std::string ThreadEntry(char tag, int thread, int number) {
    // The length is the whole entry, newline included: thread 0, number 0 give 300, head "a0 0
    // 300|" of 9 characters, 290 x's and the newline.
    const std::size_t length = 300 + static_cast<std::size_t>(thread * 131 + number * 7919) % 3000;
    std::string head(1, tag);
    head +=
        std::to_string(thread) + " " + std::to_string(number) + " " + std::to_string(length) + "|";
    return head + std::string(length - head.size() - 1, 'x') + "\n";
}

std::vector<AppenderReport> AppendFromThreads(const std::string& log, char tag, int threads,
                                              int count,
                                              std::chrono::steady_clock::time_point end) {
    std::vector<AppenderReport> reports(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // Each thread writes only its own report, which exists before any thread starts, so no
        // lock is needed. Numbers not tried before `end` count neither as appended nor as failed.
        running.emplace_back([&, t] {
            AppenderReport& report = reports[static_cast<std::size_t>(t)];
            for (int i = 0; i < count && std::chrono::steady_clock::now() < end; ++i) {
                const filewrite::Result r = filewrite::AppendToFile(
                    log.c_str(), ThreadEntry(tag, t, i), filewrite::Sync::No);
                if (r) {
                    report.appended.insert(i);
                    continue;
                }
                ++report.failed;
                report.partLeft += r.partLeft ? 1 : 0;
                // ENOSPC is expected on a full disk; any other error code is kept.
                if (r.error != ENOSPC) {
                    report.unexpected += std::to_string(r.error) + " ";
                }
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    return reports;
}

std::string PackReports(const std::vector<AppenderReport>& reports) {
    std::string text;
    for (const AppenderReport& report : reports) {
        text += std::to_string(report.failed) + " " + std::to_string(report.partLeft) + " |" +
                report.unexpected + "|";
        for (const int number : report.appended) {
            text += std::to_string(number) + " ";
        }
        text += "\n";
    }
    return text;
}

std::vector<AppenderReport> UnpackReports(const std::string& text) {
    std::vector<AppenderReport> reports;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        reports.push_back(ParseReport(line));
    }
    return reports;
}

bool ReadLog(const std::string& content, const std::string& tags, LogEntries& entries,
             std::string& fault) {
    for (std::size_t at = 0; at < content.size();) {
        // A piece runs to the next tag, or to the end of its line.
        const std::size_t line = content.find('\n', at);
        // A piece ends at the next tag character after its first, or just past the next newline,
        // whichever is first.
        const std::size_t next = std::min(content.find_first_of(tags, at + 1),
                                          line == std::string::npos ? std::string::npos : line + 1);
        const std::string piece = content.substr(at, next - at);
        const std::optional<EntryId> id = HeadOf(piece);
        const std::string entry =
            id ? ThreadEntry(std::get<0>(*id), std::get<1>(*id), std::get<2>(*id)) : std::string();
        // The first character must be one of `tags`; whole entries are counted per id, so a
        // duplicate raises its count above one.
        const bool known = tags.find(content[at]) != std::string::npos;
        if (known && piece.back() == '\n' && id && piece == entry) {
            ++entries.whole[*id];
        } else if (known && piece.back() != '\n' && id && piece.size() < entry.size() &&
                   entry.compare(0, piece.size(), piece) == 0) {
            entries.namedParts.insert(*id);
            ++entries.partsByTag[content[at]];
        } else if (known && !id && piece.find_first_not_of("0123456789 ", 1) == std::string::npos) {
            // Cut within its head.
            ++entries.partsByTag[content[at]];
        } else {
            fault = "neither an entry nor a part of one at " + std::to_string(at) + ": " +
                    piece.substr(0, 40);
            return false;
        }
        at = next;
    }
    return true;
}

} // namespace otheruser
