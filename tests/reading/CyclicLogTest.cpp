/*
 * Tests that theMatrix.AppendCyclicLog appends result rows to a UTF-16 cyclic log in the Data
 * folder, and how it fails without harming what the log holds. Each test loads rows with SetRows,
 * runs the append, then checks the return value, fileOpened, the boxes recorded by boxes,
 * theMatrix.message and the log's bytes. Expected lines come from LogLine, which rebuilds a row
 * through the same printf format. The failures covered are a missing folder, a read-only log, a
 * process file size limit, and a full tmpfs, with and without a reader's read lock.
 */
#include "platform/FileErrors.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/otheruser/OtherUser.h"
#include "tests/reading/ReportOracle.h"
#include "tests/reading/ReportTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

using reporttest::CalculatorRow;
using reporttest::CrLfLines;
using reporttest::ErrorRow;
using reporttest::Printf;
using reporttest::ReadUtf16;

namespace {

// A log line: the row format completed by the description's width, printed by the C library.
QString LogLine(const ResultRecord& row) {
    // The description's width is its length plus one, so with the literal blank before it the
    // description starts two blanks after the fixed fields; for "Węzeł" the tail becomes " %6.5s".
    const QString format =
        QStringLiteral("%3.3s%9.8s%4.3s%11.10s%9.8s%10.9s %10.9s %10.9s%10.9s%10.9s%10.9s%10.9s"
                       "%10.9s%10.9s%10.9s %10.9s %10.9s %10.9s %10.9s %10.9s %10.9s %10.9s "
                       "%10.9s %") +
        QStringLiteral("%1.%2").arg(row[0].size() + 1).arg(row[0].size()) + u's';
    QStringList texts;
    // Columns 3 through 25 fill the 23 fixed fields in order, and row[0] goes last for the
    // description.
    for (int c = 3; c <= 25; ++c) {
        texts << row[c];
    }
    return Printf(format, texts << row[0]);
}

class CyclicLogTest : public reporttest::ReportFixture {
protected:
    QString LogPath() const { return dir.FilePath("Data/CalaM-Odczyty.txt"); }

    // Returns an empty list when reading or line splitting fails, so a bad log shows as failed
    // expectations rather than a crash.
    QStringList LogLines() const {
        const auto text = ReadUtf16(LogPath());
        EXPECT_TRUE(text.has_value());
        // The log must hold no byte order mark.
        EXPECT_FALSE(text.value_or(QString()).startsWith(QChar(0xFEFF)));
        const auto lines = CrLfLines(text.value_or(QString()));
        EXPECT_TRUE(lines.has_value()) << "every row ends with CR LF";
        return lines.value_or(QStringList());
    }
};

TEST_F(CyclicLogTest, EveryRunAddsItsRowsAfterTheEarlierOnes) {
    ASSERT_TRUE(MakeDataFolder());
    const std::vector<ResultRecord> first = {CalculatorRow(1, "Budynek A, lokal 12"),
                                             ErrorRow("05", "Łódź, ul. Piotrkowska 3")};
    SetRows(first);
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    // Every failing case below expects fileOpened to be 0.
    EXPECT_EQ(theMatrix.fileOpened, 1);
    EXPECT_EQ(DataFiles(), QStringList{"CalaM-Odczyty.txt"});
    ASSERT_EQ(LogLines(), (QStringList{LogLine(first[0]), LogLine(first[1])}));

    const std::vector<ResultRecord> second = {CalculatorRow(9, "Węzeł")};
    SetRows(second);
    // The second run changes extendedColumns, but its line must have the same layout as the first
    // run's lines.
    theMatrix.settings.extendedColumns = 1; // the log keeps its columns all the same
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines, (QStringList{LogLine(first[0]), LogLine(first[1]), LogLine(second[0])}));
    // Fixed fields end at 225; the description follows two blanks later, with nothing after.
    EXPECT_EQ(lines[0].indexOf("Budynek"), 228);
    EXPECT_EQ(lines[0].size(), 228 + first[0][0].size());
    // The error row's first fields: its code right-aligned in three places, NULL in nine, then
    // four blanks.
    EXPECT_EQ(lines[1].left(16), " 05     NULL    ");
    EXPECT_EQ(lines[1].mid(16, 212).trimmed(), "");
    // The last fixed field spans 216 to 225 and holds column 25 right-aligned in ten places, then
    // two blanks and the description.
    EXPECT_EQ(lines[2].mid(216), "     v25r9  Węzeł");
    EXPECT_FALSE(lines[2].contains("x1r9")) << "no extended columns";
    // A successful append shows no box.
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(CyclicLogTest, FieldsAreCutAtTheirPrecisions) {
    ASSERT_TRUE(MakeDataFolder());
    ResultRecord row = CalculatorRow(1, "");
    row[3] = "0A1B";
    row[4] = "123456789012";
    row[5] = "1234";
    row[6] = "2013-03-05 12";
    row[7] = "14m05s09xx";
    row[8] = "ąćęłńóśźżĄĆ";
    SetRows({row});
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines, QStringList{LogLine(row)});
    // Each field keeps at most its precision, padded on the left to its width: "123456789012" in
    // %9.8s gives " 12345678". The Polish letters are cut after nine characters, so precision
    // counts characters.
    EXPECT_TRUE(lines[0].startsWith("0A1 12345678 123 2013-03-05 14m05s09 ąćęłńóśźż"))
        << lines[0].toStdString();
    // An empty description yields "%1.0s", a single blank after the literal one.
    EXPECT_TRUE(lines[0].endsWith("v25r1  ")) << "an empty description: two blanks";
}

TEST_F(CyclicLogTest, NoRowsCreateTheLogAndAddNothing) {
    ASSERT_TRUE(MakeDataFolder());
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    ASSERT_TRUE(QFileInfo::exists(LogPath()));
    // With no rows the log is still created, and it stays empty.
    EXPECT_EQ(QFileInfo(LogPath()).size(), 0);
}

TEST_F(CyclicLogTest, AMissingDataFolderIsReported) {
    SetRows({CalculatorRow(1, "a")});
    // Without MakeDataFolder the append fails and does not create the Data folder.
    EXPECT_EQ(theMatrix.AppendCyclicLog(), -1);
    EXPECT_EQ(theMatrix.fileOpened, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.FilePath("Data")));
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Nie można otworzyć pliku:\nData/CalaM-Odczyty.txt");
    // Exactly one box, with an Ok button and an error icon, and the same text is kept in message.
    EXPECT_EQ(calls[0].type, platform::mb::Ok | platform::mb::IconError);
    EXPECT_EQ(theMatrix.message, calls[0].text);
}

TEST_F(CyclicLogTest, ALogThatCannotBeWrittenKeepsWhatItHolds) {
    SetRows({CalculatorRow(1, "a")});
    ASSERT_TRUE(MakeDataFolder());
    // The six bytes are "e" CR LF in UTF-16LE.
    ASSERT_TRUE(testsupport::WriteBytes(LogPath(), QByteArray("e\0\r\0\n\0", 6)));
    // Read-only by its mode bits, which the superuser is held to as well.
    ASSERT_TRUE(QFile::setPermissions(LogPath(), QFile::ReadOwner));
    EXPECT_EQ(theMatrix.AppendCyclicLog(), -1);
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{"Nie można otworzyć pliku:\nData/CalaM-Odczyty.txt"});
    EXPECT_EQ(theMatrix.fileOpened, 0);
    // The earlier line is read back unchanged.
    EXPECT_EQ(LogLines(), QStringList{"e"});
}

TEST_F(CyclicLogTest, TheLogNameIsOnePlainFileName) {
    ASSERT_TRUE(MakeDataFolder());
    QByteArray language(reporttest::kLanguage);
    language.replace("23=Odczyty\n", "23=../../cykl:1\n");
    ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), language));
    theMatrix.selectionName = "Sieć/2";
    SetRows({CalculatorRow(1, "a")});
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    // In both the selection name and language entry 23, "/" and ":" become "_". The two parts are
    // joined by "-", so the log stays a single file in Data.
    EXPECT_EQ(DataFiles(), QStringList{"Sieć_2-.._.._cykl_1.txt"});
}

TEST_F(CyclicLogTest, AnAppendPastTheFileSizeLimitLeavesTheLogWhole) {
    ASSERT_TRUE(MakeDataFolder());
    ASSERT_TRUE(testsupport::WriteBytes(LogPath(), QByteArray("e\0\r\0\n\0", 6)));
    const std::vector<ResultRecord> rows = {CalculatorRow(1, "Budynek A"),
                                            CalculatorRow(2, "Budynek B")};
    SetRows(rows);
    // The limit falls inside the second row: the size limit refuses the rows before any byte.
    const auto outcome = testsupport::RunWithFileSizeLimit(700, [this] {
        // The result and box texts are packed into one value so they can come back through
        // RunWithFileSizeLimit.
        QStringList result{QString::number(theMatrix.AppendCyclicLog())};
        for (const QString& text : boxes.Texts()) {
            result << text;
        }
        return testsupport::Pack(result);
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(testsupport::Unpack(*outcome),
              (QStringList{"-1", "Nie można otworzyć pliku:\nData/CalaM-Odczyty.txt"}));
    EXPECT_EQ(LogLines(), QStringList{"e"}) << "the log keeps only whole lines";
    EXPECT_EQ(DataFiles(), QStringList{"CalaM-Odczyty.txt"});

    // The next append lines up with the old lines.
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    EXPECT_EQ(LogLines(), (QStringList{"e", LogLine(rows[0]), LogLine(rows[1])}));
}

// A reader of a file holding a read lock on the whole of it while alive.
class ReadLock {
public:
    // fd_ is negative when the file cannot be opened, and then no lock is taken.
    explicit ReadLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        // A zero length locks from the start to the end of the file, however far it grows.
        lock.l_len = 0;
        // F_SETLK does not wait, so Held is false if another process holds a conflicting lock.
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
    }
    ~ReadLock() {
        // Closing the descriptor also drops the process's record locks on the file.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copies are deleted because each object owns its descriptor and would close it twice.
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// `text` as UTF-16LE bytes.
std::string Utf16Le(const QString& text) {
    std::string bytes;
    for (const QChar ch : text) {
        // Each UTF-16 code unit is written low byte first, so a character outside the BMP becomes
        // two units.
        bytes += static_cast<char>(ch.unicode() & 0xFF);
        bytes += static_cast<char>(ch.unicode() >> 8);
    }
    return bytes;
}

struct FullDiskCase {
    const char* name;
    bool readLock;

    // The name shown by gtest for this parameter; it also names each instance.
    friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
};

class CyclicLogOnAFullDiskTest : public CyclicLogTest,
                                 public ::testing::WithParamInterface<FullDiskCase> {};

// Rows that need more than the disk has left fail part way, alone or beside a reader's read
// lock: their part stays, up to the end of the disk's last page, and the box adds the file
// layer's line that says so. Once space is freed, the next run's rows follow the part, and the
// log still reads as UTF-16 with those rows whole.
TEST_P(CyclicLogOnAFullDiskTest, APartLeftInTheLogIsReported) {
    const FullDiskCase& c = GetParam();
    const otheruser::SmallDisk disk(dir.FilePath("Data").toStdString(), 16);
    if (!disk.Mounted()) {
        // A tmpfs cannot be mounted in every environment, so the test is skipped there instead of
        // failing.
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = LogPath().toStdString();
    // 500 copies of "e" CR LF, 1500 characters or 3000 bytes.
    const std::string old = Utf16Le(QStringLiteral("e\r\n").repeated(500));
    ASSERT_TRUE(otheruser::WriteNew(log, old));
    const std::string filler = dir.FilePath("Data/filler").toStdString();
    ASSERT_TRUE(otheruser::FillDisk(filler, 1));
    std::vector<ResultRecord> rows;
    std::string added;
    for (int i = 1; i <= 12; ++i) {
        // Each description holds 200 'ż', so a line is about 440 characters, 880 bytes. Twelve of
        // them are well past two pages.
        rows.push_back(CalculatorRow(i, QStringLiteral("Budynek %1 ").arg(i) + QString(200, u'ż')));
        added += Utf16Le(LogLine(rows.back()) + QStringLiteral("\r\n"));
    }
    ASSERT_GT(added.size(), 2u * 4096) << "more than the page left and the old one's rest";
    std::optional<ReadLock> reader;
    if (c.readLock) {
        // The reader must hold its lock before the append starts, or the case would not test
        // writing beside a lock.
        ASSERT_TRUE(reader.emplace(LogPath()).Held());
    }
    SetRows(rows);
    EXPECT_EQ(theMatrix.AppendCyclicLog(), -1);
    EXPECT_EQ(theMatrix.fileOpened, 0);

    const QString box = QStringLiteral("Nie można otworzyć pliku:\nData/CalaM-Odczyty.txt") +
                        QStringLiteral("\nNie można zapisać pliku Data/CalaM-Odczyty.txt: ") +
                        platform::FileErrorReason(ENOSPC) +
                        QStringLiteral("; w pliku została część nowych wierszy.");
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{box});
    EXPECT_EQ(theMatrix.message, box);
    const std::string content = otheruser::ReadWhole(log);
    ASSERT_EQ(content.substr(0, old.size()), old) << "the old rows stay";
    const std::string part = content.substr(old.size());
    EXPECT_FALSE(part.empty());
    // Pages of 4096 bytes are even, so the log still decodes as whole UTF-16 units.
    EXPECT_EQ(content.size() % 4096, 0u) << "the part ends at a page, its length even";
    EXPECT_LT(part.size(), added.size());
    // The part that stays is a prefix of the bytes the full append would have written.
    EXPECT_EQ(part, added.substr(0, part.size())) << "what stays is the start of the new rows";

    // Freeing the filler gives the next run room to write.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    const std::vector<ResultRecord> later = {CalculatorRow(13, QStringLiteral("Węzeł 13")),
                                             CalculatorRow(14, QStringLiteral("Węzeł 14"))};
    SetRows(later);
    EXPECT_EQ(theMatrix.AppendCyclicLog(), 0);
    const std::optional<QString> text = ReadUtf16(LogPath());
    ASSERT_TRUE(text.has_value()) << "the log's length stays even";
    const QString laterRows =
        LogLine(later[0]) + QStringLiteral("\r\n") + LogLine(later[1]) + QStringLiteral("\r\n");
    EXPECT_TRUE(text->endsWith(laterRows)) << "the later rows read whole after the part";
    // The new length is the old bytes counted as UTF-16 characters plus the two later lines.
    EXPECT_EQ(text->size(), static_cast<qsizetype>(content.size() / 2) + laterRows.size());
}

// One instance beside a reader's read lock and one alone, each named by its FullDiskCase name.
INSTANTIATE_TEST_SUITE_P(, CyclicLogOnAFullDiskTest,
                         ::testing::Values(FullDiskCase{"BesideAReadersLock", true},
                                           FullDiskCase{"Alone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
