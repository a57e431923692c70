#pragma once

// Tagged entries that threads of several appenders (the tests' processes and another user's)
// append to one log, what each appender reports of them, and a reading of the log that tells
// whole entries from the parts of failed ones. Plain C++, for the tests and file_racer alike.

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace otheruser {

// Entry `number` of thread `thread` of the appender `tag` (a lower-case letter): of several
// lengths, so that entries end within pages and cross them.
std::string ThreadEntry(char tag, int thread, int number);

// What a thread of an appender did: the numbers of the entries it appended, how many failed,
// how many of those said that part of them stayed, and the errors other than ENOSPC.
struct AppenderReport {
    std::set<int> appended;
    int failed = 0;
    int partLeft = 0;
    std::string unexpected;
};

// `threads` threads append entries tagged `tag` to `log`, each up to `count` of them until
// `end`: what each of them did.
std::vector<AppenderReport> AppendFromThreads(const std::string& log, char tag, int threads,
                                              int count, std::chrono::steady_clock::time_point end);

// The reports of threads as one text, a line each, and back.
std::string PackReports(const std::vector<AppenderReport>& reports);
std::vector<AppenderReport> UnpackReports(const std::string& text);

// A thread entry: its appender's tag, its thread and its number.
using EntryId = std::tuple<char, int, int>;

// What a log of thread entries holds. Each line ends with a whole entry; part entries of failed
// appends may stand before it on its line, glued to it, or end the log.
struct LogEntries {
    std::map<EntryId, int> whole;   // how often each entry stands whole
    std::set<EntryId> namedParts;   // the parts whose head is whole
    std::map<char, int> partsByTag; // all parts, by their appender's tag
};

// Reads `content` as LogEntries of appenders tagged with `tags`; false with `fault` when
// anything else stands there: a line that does not end with a whole entry, a part that is no
// entry's beginning, a zero byte.
bool ReadLog(const std::string& content, const std::string& tags, LogEntries& entries,
             std::string& fault);

} // namespace otheruser
