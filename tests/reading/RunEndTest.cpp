// The end of reading runs: immediate repeats, compaction, the reports, the hex dump, the
// cyclic schedule and its workbook.

#include "sim/MbusMeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/reading/ReadingTestBench.h"

#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <optional>

namespace {

using namespace readingtest;
using sim::MbusMode;

// The shared strings of a workbook; empty when unzip is missing.
QByteArray WorkbookStrings(const QString& path) {
    // Returns the workbook's shared strings part as raw XML, piped out of the zip by unzip without
    // extracting any file.
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(unzip, {"-p", path, "xl/sharedStrings.xml"});
    // Waits at most ten seconds; whatever unzip wrote by then is returned.
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// Reads a whole file as UTF-16, as the reports and dumps are written. Qt consumes a byte order
// mark if present and otherwise assumes host order. Dividing by two drops an odd trailing byte,
// and an unopenable file gives a null string.
QString Utf16File(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray bytes = file.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                              bytes.size() / 2);
}

class RunEndTest : public ReadingBench {
protected:
    // The TCP device is built after the bench's setup and serves the simulated bus on a local port
    // that Meters writes into each address line.
    void SetUp() override {
        ReadingBench::SetUp();
        device = std::make_unique<sim::TcpDevice>(bus);
    }
    void TearDown() override {
        // The device is released only after the bench's teardown, so it is still listening while
        // that runs.
        ReadingBench::TearDown();
        device.reset();
    }

    // `count` meters 01.. on the simulated TCP bus, one network.
    void Meters(int count, int timeout = 250) {
        // Each meter i gets address 0i on network 05, description licznik i, and the same device
        // port.
        QStringList addresses;
        for (int i = 1; i <= count; ++i) {
            bus.AddCalculator(static_cast<std::uint8_t>(i));
            addresses << AddressLine("05", QStringLiteral("0%1").arg(i), "IP",
                                     QStringLiteral("127.0.0.1:%1").arg(device->Port()),
                                     QStringLiteral("licznik %1").arg(i));
        }
        // One network line whose third value is the timeout passed in, so tests with silent meters
        // can shorten it.
        Site({NetworkLine("05", 0, timeout, 0, "Sieć")}, addresses);
    }

    // Overrides repeat and recurrence after the page is created. It then selects every address and
    // clicks Start without waiting for the run.
    void Start(int repeat, int recurrence) {
        Create();
        theMatrix.settings.repeat = repeat;
        theMatrix.settings.recurrence = recurrence;
        Click(kSelectAll);
        Click(kStart);
    }

    // Filters the data folder listing by .txt, so every text file there counts.
    QStringList Reports() const { return DataFiles().filter(QStringLiteral(".txt")); }

    // What a child whose files may grow to `limit` bytes saw after `act`: for each box its
    // text, the status line and whether the cyclic timer was armed when the box was asked,
    // then "end" with the status line and the timer once the page is idle again.
    std::optional<QStringList> UnderFileSizeLimit(std::uint64_t limit,
                                                  const std::function<void()>& act) {
        // The act runs in a child process under the size limit, so its observations come back
        // packed into one string. An empty outcome means the child gave none.
        const auto outcome = testsupport::RunWithFileSizeLimit(limit, [&] {
            QStringList seen;
            // The page may not exist yet when a box appears, since act itself creates it.
            const auto timer = [this] {
                return page && page->m_cyclicTimer.isActive() ? QStringLiteral("armed")
                                                              : QStringLiteral("idle");
            };
            // Each box is answered OK at once. The recorder notes the status and the timer state
            // at that moment, showing what the run had done before it waited.
            testsupport::MessageBoxRecorder answers([&](const platform::MessageBoxCall& call) {
                seen << call.text << Status() << timer();
                return static_cast<int>(platform::IDOK);
            });
            act();
            // Waits for the run to finish so the final three entries describe the idle page.
            WaitIdle();
            seen << QStringLiteral("end") << Status() << timer();
            return testsupport::Pack(seen);
        });
        if (!outcome) {
            return std::nullopt;
        }
        return testsupport::Unpack(*outcome);
    }

    // The bus is declared before the device, which is built on it in SetUp.
    sim::MbusBus bus;
    std::unique_ptr<sim::TcpDevice> device;
};

// Five meters: 02 is always silent and 04 is silent only for its first request. With recurrence 3
// the run makes up to three passes, each asking only the addresses still unanswered. That gives 5
// requests in the first pass, 02 and 04 in the second and 02 alone in the third: 8 in all.
TEST_F(RunEndTest, RepeatRunsReadTheSilentAddressesAgain) {
    Meters(5);
    bus.SetMode(0x02, MbusMode::Silent);
    bus.QueueModes(0x04, {MbusMode::Silent});
    Start(1, 3);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.Requests().size(), 8U);
    EXPECT_EQ(bus.RequestsTo(0x02), 3U);
    EXPECT_EQ(bus.RequestsTo(0x04), 2U);
    // Only the last run compacts: the rows of all three runs, in list order.
    ASSERT_EQ(theMatrix.resultCount, 5);
    // Row 1 is the error row of 02, whose meter column reads NULL; the others hold the default
    // serial.
    const char* meters[] = {"87654321", "NULL", "87654321", "87654321", "87654321"};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(ResultRow(r)[4], meters[r]) << r;
        EXPECT_EQ(ResultRow(r)[0], QStringLiteral("licznik %1").arg(r + 1));
    }
    EXPECT_EQ(Reports().size(), 2) << "one text report, at the end of the series";
    // After the series the reading list keeps only 02, the address that never answered, and it
    // stays selected.
    EXPECT_EQ(ListTexts(kReadingList), QStringList({"1. 02 brak odp."}));
    EXPECT_EQ(Selected(), std::vector<int>({1}));
    EXPECT_EQ(page->m_recurrenceCount, 0);
    EXPECT_EQ(Status(), "Odczyt zakończony");
    EXPECT_TRUE(StartOn());
    EXPECT_FALSE(StopOn());
    EXPECT_TRUE(Enabled(kNetworkCombo)) << "not every address is selected any more";
    EXPECT_EQ(page->GetCheck(kSelectAll), 0);
    // The rows of the series are cleared for the next one.
    EXPECT_EQ(theMatrix.RunResultTable[0][4], "");
    EXPECT_EQ(theMatrix.RunResultTable[0][0], "licznik 1");
}

TEST_F(RunEndTest, NoRepeatWithARecurrenceOfOneOrLess) {
    Meters(2);
    bus.SetMode(0x02, MbusMode::Silent);
    // Recurrence 1, 0 and -1 each mean one pass: two requests and two rows, with no second try for
    // the silent address.
    for (const int recurrence : {1, 0, -1}) {
        bus.ClearRequests();
        Start(1, recurrence);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(bus.Requests().size(), 2U) << recurrence;
        EXPECT_EQ(theMatrix.resultCount, 2);
    }
}

// Even with recurrence 3 a concentrator run is not repeated: silent 08 gets a single request.
TEST_F(RunEndTest, AConcentratorRunIsNeverRepeated) {
    bus.AddConcentrator(0x07);
    bus.AddConcentrator(0x08);
    bus.SetMode(0x08, MbusMode::Silent);
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(device->Port());
    Site({NetworkLine("05", 0, 250, 0, "Koncentratory")},
         {AddressLine("05", "07", "IP", ip), AddressLine("05", "08", "IP", ip)});
    Start(1, 3);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.RequestsTo(0x08), 1U);
    // The names and values rows of the answering concentrator, and the silent one's error
    // row is kept by its meter text.
    ASSERT_EQ(theMatrix.resultCount, 3);
    EXPECT_EQ(ResultRow(0)[4], "NAZWY");
    EXPECT_EQ(ResultRow(2)[4], "NULL");
}

// With no answer at all, the run ends with Brak odpowiedzi and writes an error row per address.
// Even with SERWIS on it writes no report and no hex dump, and shows no box.
TEST_F(RunEndTest, ARunWithoutAnswers) {
    Meters(2);
    bus.SetMode(0x01, MbusMode::Silent);
    bus.SetMode(0x02, MbusMode::Silent);
    Config("SERWIS=TRUE\n");
    Start(1, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
    EXPECT_EQ(ResultRow(1)[3], "02");
    EXPECT_EQ(Status(), "Brak odpowiedzi");
    EXPECT_TRUE(DataFiles().isEmpty()) << "no report and no hex dump without an answer";
    EXPECT_EQ(boxes.Count(), 0U);
}

// With SERWIS on, a run writes a UTF-16 dump named after the selection: the raw frame in hex, a
// dashed separator, then the service and data texts.
TEST_F(RunEndTest, TheServiceDumpOfASelectionIsOverwritten) {
    Meters(1);
    Config("SERWIS=TRUE\n");
    Start(1, 1);
    ASSERT_TRUE(WaitIdle());
    const QString path = FilePath("Data/Sieć-data.txt");
    const QString first = Utf16File(path);
    EXPECT_TRUE(first.startsWith(" 68 ")) << S(first.left(20));
    EXPECT_TRUE(first.contains("\r\n-----------------------------------------------\r\n"
                               "Data licznika: 2009-03-05\r\nNumer: 87654321\r\n"));
    EXPECT_TRUE(first.endsWith("Wartość: 0\r\n")) << "the writer's line end after the data";

    // Adding a calculator at 01 again gives that address new data, so the second dump can be told
    // from the first.
    sim::MbusCalculatorData other;
    other.fabricationNumber = 13572468;
    bus.AddCalculator(0x01, other);
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    const QString second = Utf16File(path);
    EXPECT_TRUE(second.contains("Numer: 13572468"));
    EXPECT_FALSE(second.contains("Numer: 87654321")) << "the dump was replaced, not extended";
    // Exactly one dump file, so the second run rewrote the file rather than adding another.
    EXPECT_EQ(DataFiles().filter("-data.txt").size(), 1);
}

// With CIRCULAR on and INTERVAL 5, the timer is armed for 5 × 60000 = 300000 ms after the run.
// While it waits, Start, the cyclic switch, the interval and the address list are disabled and
// Stop is on. Each run appends to the cyclic log, and one workbook named after the selection is
// written.
TEST_F(RunEndTest, ACyclicScheduleArmsTheTimerAfterEachRun) {
    Meters(2);
    Config("CIRCULAR=TRUE\nINTERVAL=5\nREPEAT=1\nRECURRENCE=3\n");
    Create();
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(page->m_cyclicTimer.interval(), 300000);
    EXPECT_EQ(Status(), "Czekam na kolejny odczyt");
    EXPECT_EQ(theMatrix.settings.cyclicActive, 1);
    EXPECT_FALSE(Enabled(kStart));
    EXPECT_TRUE(StopOn());
    EXPECT_FALSE(Enabled(kCyclic));
    EXPECT_FALSE(Enabled(kInterval));
    EXPECT_FALSE(Enabled(kAddressList)) << "the queue of the schedule stays as started";
    EXPECT_EQ(Selected(), std::vector<int>({0, 1})) << "cyclic runs deselect nothing";
    EXPECT_EQ(bus.Requests().size(), 2U);
    const QString log = FilePath("Data/Sieć-cykl.txt");
    EXPECT_TRUE(QFile::exists(log));
    const QStringList books = DataFiles().filter(".xlsx");
    ASSERT_EQ(books.size(), 1);
    EXPECT_TRUE(books[0].startsWith("Sieć-"));

    // The timer starts the next run over the same queue.
    page->OnTimer(kCyclicTimer);
    EXPECT_FALSE(page->m_cyclicTimer.isActive());
    ASSERT_TRUE(WaitIdle());
    // The timer's run asks both meters again, doubling the request count, and arms the timer once
    // more.
    EXPECT_EQ(bus.Requests().size(), 4U);
    EXPECT_TRUE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(Utf16File(log).count("\r\n"), 4) << "two rows a run appended";

    // Stop between two runs puts the page back at once.
    Click(kStop);
    EXPECT_FALSE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(theMatrix.settings.cyclicActive, 0);
    EXPECT_EQ(Status(), "Odczyt cykliczny zatrzymany");
    EXPECT_TRUE(StartOn());
    EXPECT_FALSE(StopOn());
    EXPECT_TRUE(Enabled(kCyclic));
    EXPECT_TRUE(Enabled(kInterval));
    EXPECT_TRUE(Enabled(kAddressList));
    EXPECT_EQ(page->m_recurrenceCount, 0);
    // Stop between runs shows only the confirmation box, which the recorder answers.
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Zatrzymać?"}));
}

// Without INTERVAL the timer runs at 60000 ms. It is stopped by hand so it cannot fire after the
// test.
TEST_F(RunEndTest, AMissingIntervalCountsAsOneMinute) {
    Meters(1);
    Config("CIRCULAR=TRUE\nREPEAT=1\n");
    Create();
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(page->m_cyclicTimer.interval(), 60000);
    page->m_cyclicTimer.stop();
}

// The only meter is silent with a 100 timeout, so the run is still waiting when the timer fires.
// OnTimer then shows Odczyt trwa as an error box and starts no second run.
TEST_F(RunEndTest, TheTimerDuringARunIsSkipped) {
    Meters(1, 100);
    bus.SetMode(0x01, MbusMode::Silent);
    Config("CIRCULAR=TRUE\nINTERVAL=5\nREPEAT=0\n");
    Create();
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(bus.WaitForRequests(1, 5s));
    // The timer is armed by hand so its state after the skipped tick can be checked.
    page->m_cyclicTimer.start(600000);
    page->OnTimer(kCyclicTimer);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Odczyt trwa"}));
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconError);
    EXPECT_TRUE(page->m_cyclicTimer.isActive()) << "the timer stays armed";
    page->m_cyclicTimer.stop();

    // A stop during the cyclic run ends the schedule at the run's end.
    boxes.Clear();
    Click(kStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(Status(), "Odczyt cykliczny zatrzymany");
    EXPECT_TRUE(StartOn());
    EXPECT_TRUE(Enabled(kAddressList));
    EXPECT_TRUE(Enabled(kCyclic));
}

// Stop comes once the bus has seen three requests, while 02 is still unanswered. The run still
// writes both rows, the cyclic log and the workbook before the schedule ends.
TEST_F(RunEndTest, AStopDuringACyclicRunStillWritesItsReports) {
    Meters(2, 100);
    bus.SetMode(0x02, MbusMode::Silent);
    Config("CIRCULAR=TRUE\nINTERVAL=5\nREPEAT=0\n");
    Create();
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(bus.WaitForRequests(3, 5s));
    Click(kStop);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(ResultRow(0)[4], "87654321");
    EXPECT_EQ(ResultRow(1)[4], "NULL");
    EXPECT_TRUE(QFile::exists(FilePath("Data/Sieć-cykl.txt")));
    EXPECT_EQ(DataFiles().filter(".xlsx").size(), 1);
    EXPECT_FALSE(page->m_cyclicTimer.isActive());
    EXPECT_EQ(Status(), "Odczyt cykliczny zatrzymany");
}

// Writes an empty workbook once per column set and reads back its shared strings. The fixed
// titles, the selection name and the first and last extra titles appear in both sets. nr 1 to nr 4
// appear only in the extended set, and without unzip the test is skipped.
TEST_F(RunEndTest, TheCyclicWorkbookColumns) {
    Meters(1);
    Create();
    theMatrix.selectionName = "Sieć";
    theMatrix.extraColumnTitles = {"Budynek", "Klatka", "Lokal", "Uwagi"};
    for (const int extended : {0, 1}) {
        // Earlier files are removed so the listing holds exactly the new workbook.
        for (const QString& name : DataFiles()) {
            QFile::remove(FilePath("Data/" + name));
        }
        theMatrix.settings.extendedColumns = extended;
        theMatrix.resultCount = 0;
        page->WriteResultsXls();
        const QStringList books = DataFiles();
        ASSERT_EQ(books.size(), 1);
        const QByteArray strings = WorkbookStrings(FilePath("Data/" + books[0]));
        if (strings.isEmpty()) {
            GTEST_SKIP() << "unzip is not installed; the workbook's contents are not checked";
        }
        for (const char* title : {"Opis", "Sieć", "Czas błędu", "Budynek", "Uwagi", "Różnica"}) {
            EXPECT_TRUE(strings.contains(title)) << title;
        }
        EXPECT_EQ(strings.contains("nr 1"), extended == 1);
        EXPECT_EQ(strings.contains("nr 4"), extended == 1);
    }
    // With rows: the columns of the table, the additional ones in the extended set.
    for (const QString& name : DataFiles()) {
        QFile::remove(FilePath("Data/" + name));
    }
    // Columns 0, 25 and 61 reach the workbook while 2 and 18 do not, so only part of the table's
    // columns are written.
    ResultRecord& row = theMatrix.ResultTable[0];
    row[0] = "opis-wiersza";
    row[2] = "kolumna-2";
    row[18] = "kolumna-18";
    row[25] = "różnica-25";
    row[61] = "dodatkowa-61";
    theMatrix.resultCount = 1;
    page->WriteResultsXls();
    const QByteArray strings = WorkbookStrings(FilePath("Data/" + DataFiles()[0]));
    EXPECT_TRUE(strings.contains("opis-wiersza"));
    EXPECT_TRUE(strings.contains("różnica-25"));
    EXPECT_TRUE(strings.contains("dodatkowa-61"));
    EXPECT_FALSE(strings.contains("kolumna-2"));
    EXPECT_FALSE(strings.contains("kolumna-18"));
    EXPECT_EQ(boxes.Count(), 0U);
}

// With the data folder gone, both writers fail without creating it. The dump shows Brak pliku with
// its relative path as an error box, and the workbook shows a plain OK box.
TEST_F(RunEndTest, ReportsWithoutADataFolder) {
    Meters(1);
    Create();
    ASSERT_TRUE(QDir(FilePath("Data")).removeRecursively());
    theMatrix.selectionName = "Sieć";
    theMatrix.settings.recordKind = "PRZELICZNIK";
    page->m_rawLog = " 68\r\n";
    page->WriteRawLog();
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Texts()[0], "Brak pliku:\nData/Sieć-data.txt");
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconError);
    // The raw log keeps its text when the dump cannot be written.
    EXPECT_EQ(page->m_rawLog, " 68\r\n") << "nothing appended when nothing was written";

    boxes.Clear();
    page->WriteResultsXls();
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_FALSE(boxes.Texts()[0].isEmpty());
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok);
    EXPECT_FALSE(QDir(FilePath("Data")).exists()) << "neither writer creates the folder";
}

// A 512-byte limit in the child makes the result report fail with EFBIG. The run is started
// through the command line value start when all pages are created.
TEST_F(RunEndTest, AReportPastAFileSizeLimitShowsABoxBeforeTheRunEnds) {
    Meters(1);
    Config("REPEAT=1\nRECURRENCE=1\n");
    theMatrix.settings.commandLine[0] = "start";
    const auto seen = UnderFileSizeLimit(512, [this] {
        Create();
        page->OnAllPagesCreated();
    });
    ASSERT_TRUE(seen.has_value());
    ASSERT_EQ(seen->size(), 6) << S(seen->join(u'|'));
    const QStringList box = seen->mid(0, 3);
    EXPECT_TRUE(box[0].startsWith("Brak pliku:\nData/Sieć-")) << S(box[0]);
    EXPECT_TRUE(box[0].endsWith(QStringLiteral(" format.txt\n errno: %1").arg(EFBIG))) << S(box[0]);
    // The box comes before the end status is set. Once the run is idle the status is Błąd raportu
    // and the timer stays idle.
    EXPECT_NE(box[1], "Odczyt zakończony") << "the run's end waits for the box";
    EXPECT_EQ(seen->mid(3), (QStringList{"end", "Błąd raportu", "idle"}))
        << "the end text does not hide the failure";
    // A failed report leaves no file behind in the data folder.
    EXPECT_TRUE(DataFiles().isEmpty()) << S(DataFiles().join(u' '));
}

// The cyclic log is seeded with the bytes of one UTF-16 line. Under the 512-byte limit the report,
// the log and the workbook each fail with a box. At every box the timer is still idle; it is armed
// only after the last one, with the waiting status.
TEST_F(RunEndTest, ACyclicRunArmsItsTimerOnlyAfterTheReportBoxes) {
    Meters(2);
    Config("CIRCULAR=TRUE\nINTERVAL=5\nREPEAT=1\n");
    const QString log = FilePath("Data/Sieć-cykl.txt");
    ASSERT_TRUE(testsupport::WriteBytes(log, QByteArray("e\0\r\0\n\0", 6)));
    const auto seen = UnderFileSizeLimit(512, [this] {
        Create();
        Click(kSelectAll);
        Click(kStart);
    });
    ASSERT_TRUE(seen.has_value());
    // The result report, the cyclic log and the workbook each show their box.
    ASSERT_EQ(seen->size(), 12) << S(seen->join(u'|'));
    // Every third entry, starting at index 2, is the timer state at a box.
    for (int box = 0; box < 3; ++box) {
        EXPECT_EQ(seen->at(3 * box + 2), "idle") << "no timer before box " << box;
    }
    EXPECT_TRUE(seen->at(0).endsWith(QStringLiteral("\n errno: %1").arg(EFBIG)));
    EXPECT_EQ(seen->at(3), "Brak pliku:\nData/Sieć-cykl.txt");
    EXPECT_TRUE(seen->at(6).contains(".xlsx")) << S(seen->at(6));
    EXPECT_EQ(seen->mid(9), (QStringList{"end", "Czekam na kolejny odczyt", "armed"}));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log still holds exactly its seeded bytes, so the failed append wrote nothing into it.
    EXPECT_EQ(file.readAll(), QByteArray("e\0\r\0\n\0", 6)) << "the log keeps its lines";
    EXPECT_EQ(DataFiles(), QStringList{"Sieć-cykl.txt"});
}

// Under a 256-byte limit a 400-character dump cannot be written and the workbook fails too. The
// existing dump keeps its old content, and no other file is left.
TEST_F(RunEndTest, TheDumpAndTheWorkbookPastAFileSizeLimitKeepTheOldFiles) {
    Meters(1);
    const QString dump = FilePath("Data/Sieć-data.txt");
    ASSERT_TRUE(testsupport::WriteBytes(dump, "OLD CONTENT"));
    const auto seen = UnderFileSizeLimit(256, [this] {
        Create();
        theMatrix.selectionName = "Sieć";
        theMatrix.settings.recordKind = "PRZELICZNIK";
        page->m_rawLog = QString(400, u'x');
        page->WriteRawLog();
        page->WriteResultsXls();
    });
    ASSERT_TRUE(seen.has_value());
    // Two boxes of three entries each, then the three end entries.
    ASSERT_EQ(seen->size(), 9) << S(seen->join(u'|'));
    EXPECT_EQ(seen->at(0), "Brak pliku:\nData/Sieć-data.txt");
    EXPECT_TRUE(seen->at(3).contains("Data/Sieć-")) << S(seen->at(3));
    EXPECT_TRUE(seen->at(3).contains(".xlsx")) << S(seen->at(3));
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "OLD CONTENT");
    EXPECT_EQ(DataFiles(), QStringList{"Sieć-data.txt"}) << "no temporary file is left";
}

// A selection name with path separators and a colon becomes one file name in the data folder:
// slashes and the colon turn into underscores and the dots stay. The dump ends with a line break
// added after the raw log.
TEST_F(RunEndTest, ASelectionNameBecomesOnePlainFileName) {
    Meters(1);
    Create();
    theMatrix.selectionName = "../a/b:c";
    theMatrix.settings.recordKind = "PRZELICZNIK";
    page->m_rawLog = " 68\r\n";
    page->WriteRawLog();
    EXPECT_EQ(DataFiles(), QStringList({".._a_b_c-data.txt"}));
    EXPECT_EQ(Utf16File(FilePath("Data/.._a_b_c-data.txt")), " 68\r\n\r\n");
    EXPECT_EQ(boxes.Count(), 0U);
}

} // namespace
