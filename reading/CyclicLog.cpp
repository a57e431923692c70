// The cyclic text log: the results of every cyclic run appended to one file per selection.

#include "platform/TextFiles.h"
#include "reading/ReportFiles.h"
#include "shell/CMatrix.h"

#include <algorithm>
#include <cerrno>

namespace {

// One field of a log line: the result column, its width and precision, and whether a blank
// stands before it.
struct LogField {
    int column;
    int width;
    int precision;
    bool blankBefore;
};

constexpr LogField kFields[] = {
    {3, 3, 3, false},   {4, 9, 8, false},   {5, 4, 3, false},   {6, 11, 10, false},
    {7, 9, 8, false},   {8, 10, 9, false},  {9, 10, 9, true},   {10, 10, 9, true},
    {11, 10, 9, false}, {12, 10, 9, false}, {13, 10, 9, false}, {14, 10, 9, false},
    {15, 10, 9, false}, {16, 10, 9, false}, {17, 10, 9, false}, {18, 10, 9, true},
    {19, 10, 9, true},  {20, 10, 9, true},  {21, 10, 9, true},  {22, 10, 9, true},
    {23, 10, 9, true},  {24, 10, 9, true},  {25, 10, 9, true},
};

QString LogLine(const ResultRecord& row) {
    QString line;
    for (const auto& f : kFields) {
        if (f.blankBefore) {
            line += u' ';
        }
        line += report::Field(row[f.column], f.width, f.precision);
    }
    // The description closes the line whole, after two blanks.
    const QString& description = row[0];
    const int length = static_cast<int>(description.size());
    line += u' ';
    line += report::Field(description, length + 1, length);
    return line;
}

} // namespace

int CMatrix::AppendCyclicLog() {
    const QString name =
        selectionName + u'-' + texts.GetValue(23, QStringLiteral("TAB2")) + QStringLiteral(".txt");
    const QString path = report::DataPath(name);

    QByteArray lines;
    const int rows = std::clamp(resultCount, 0, kResultCapacity);
    for (int r = 0; r < rows; ++r) {
        currentLine = LogLine(ResultTable[r]);
        lines += report::Utf16Line(currentLine);
    }
    // The rows of a run go in whole or not at all, but for a write that a full disk stops part
    // way: its part stays, and the box adds the file layer's text, which says so.
    const platform::FileWriteResult written = path.isEmpty()
                                                  ? platform::FileWriteResult{EINVAL, QString()}
                                                  : platform::AppendToFile(path, lines);
    fileOpened = written ? 1 : 0;
    if (!written) {
        message = report::ShowWriteFailure(nullptr, texts, report::ShownDataPath(name),
                                           written.partLeft ? written.text : QString());
        return -1;
    }
    return 0;
}
