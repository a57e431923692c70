/*
 * Checks how a CMatrix store reads its four data files (addresses, networks, extra settings and
 * dial-up numbers) and how it classifies networks, by writing files into a working directory and
 * inspecting the tables, counters and message boxes left behind. Each test gets a fixture with a
 * fresh directory, a recorder that captures every message box, and a store built after SetUp has
 * written the language file. The helpers Write and WriteRaw produce the files in UTF-16LE, and
 * ExtraLine builds extra-settings lines of a chosen length. LoadedRows flattens everything the
 * loaders and ClassifyNetworks produce into text, so loads from different encodings and line ends
 * can be compared as a whole. Several tests build their own fresh store, because the loaders leave
 * counters such as fileOpened, extraRowIndex and extendedColumns behind.
 */
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/TextFiles.h"
#include "shell/CMatrix.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextEncodings.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

using testsupport::MessageBoxRecorder;
using testsupport::ScopedWorkDir;

namespace {

// Raw UTF-8 bytes for language.ini. ZeroBytesStrayedIntoEightBitFilesLeaveThemEightBit expects
// MSG_TEMPLATE entry 2 to read back as kCannotOpen and ADDITIONAL entry 1 as "NAGŁÓWEK", the
// marker that makes a line a header.
const char kLanguage[] = "[MSG_TEMPLATE]\n2=Nie mo\xc5\xbcna otworzy\xc4\x87 pliku:\n"
                         "[ADDITIONAL]\n1=NAG\xc5\x81\xc3\x93WEK\n";
// The first line of every open-failure box, as MissingFiles expects it: this text, a line feed,
// then the file name.
const QString kCannotOpen = QStringLiteral("Nie można otworzyć pliku:");

// Gives each test its own working directory, box recorder and store, so no file or counter carries
// over from one test to the next.
class DataFilesTest : public ::testing::Test {
protected:
    // The language file is written before the store is built, because header detection and the
    // error texts depend on it. An ASSERT failure here aborts the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        // Tests that need untouched counters or tables build their own CMatrix rather than reuse
        // this one.
        store = std::make_unique<CMatrix>("Data/dane.txt");
    }

    // A data file in its own form: UTF-16LE, every "\n" written as CR LF.
    void Write(const QString& name, const QString& text, bool byteOrderMark = false) {
        // In gtest, an ASSERT inside a void helper returns only from the helper. A failed write is
        // recorded as a failure, but the calling test keeps going.
        ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath(name), text, byteOrderMark));
    }
    // UTF-16LE units exactly as given (line ends included).
    void WriteRaw(const QString& name, const QString& text) {
        // No line-end conversion is done here, so a test can write a lone CR, a lone LF, or a last
        // line with no end at all.
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath(name), platform::ToUtf16Le(text)));
    }

    // Every file a test writes goes through dir.FilePath, and the loaders find the files there
    // under their bare names.
    ScopedWorkDir dir;
    // Records each message box the store raises. Tests check Count, Texts and Calls, and call
    // Clear between cases that each expect their own box.
    MessageBoxRecorder boxes;
    std::unique_ptr<CMatrix> store;
};

// ---- "address.ini" ----

TEST_F(DataFilesTest, AddressLineFields) {
    // One address line and the fields it should load into row 0. The port column carries the rule
    // the table shows: a sound field gives its port, or 10001 when none is written. Four numbers
    // followed by anything other than a valid ":port" give port 0. A field without four plain
    // numbers keeps 10001.
    struct Case {
        QString line;
        QString network, secondary, primary, kind, ipText;
        std::array<int, 4> octets;
        int port;
        QString description;
    };
    const Case cases[] = {
        {"01 bb 05 RS 10.0.0.7:4001 Węzeł Lipowa",
         "01",
         "bb",
         "05",
         "RS",
         "10.0.0.7",
         {10, 0, 0, 7},
         4001,
         "Węzeł Lipowa"},
        {"01 bb 05 RS 10.0.0.7 Węzeł Lipowa",
         "01",
         "bb",
         "05",
         "RS",
         "10.0.0.7",
         {10, 0, 0, 7},
         10001,
         "Węzeł Lipowa"},
        {"05 12 0a IP 127.0.0.1:10003 Pływalnia  -  basen ",
         "05",
         "12",
         "0a",
         "IP",
         "127.0.0.1",
         {127, 0, 0, 1},
         10003,
         "Pływalnia  -  basen "},
        // Leading zeros: the description starts after the address as re-formatted.
        {"02 bb 01 IP 010.000.000.007:4001 Opis",
         "02",
         "bb",
         "01",
         "IP",
         "10.0.0.7",
         {10, 0, 0, 7},
         4001,
         "7:4001 Opis"},
        // Four numbers with more than ":port" after them are a typo: the field stays as
        // written, octets 0, port 0, which no connection takes; never the port its digits
        // would make, nor the default port. The description still starts after the field.
        {"03 bb 02 IP 10.0.0.9:abc Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9:abc",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 10.0.0.9:12ab Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9:12ab",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 10.0.0.9:+80 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9:+80",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 10.0.0.9:65536 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9:65536",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1:0 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1:0",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1:4001x Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1:4001x",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1:4001:5 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1:4001:5",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1x:4001 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1x:4001",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1.5:4001 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1.5:4001",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1x Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1x",
         {0, 0, 0, 0},
         0,
         "Opis"},
        // A ':' with no port text right after it.
        {"03 bb 02 IP 10.0.0.9:", "03", "bb", "02", "IP", "10.0.0.9:", {0, 0, 0, 0}, 0, ""},
        {"03 bb 02 IP 10.0.0.9:   ", "03", "bb", "02", "IP", "10.0.0.9:", {0, 0, 0, 0}, 0, "  "},
        {"03 bb 02 IP 10.0.0.9: 4001 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9:",
         {0, 0, 0, 0},
         0,
         "4001 Opis"},
        // Any blank ends the field.
        {"03 bb 02 IP 10.0.0.9:4001\tOpis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9",
         {10, 0, 0, 9},
         4001,
         "Opis"},
        {"03 bb 02 IP 10.0.0.9\tOpis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9",
         {10, 0, 0, 9},
         10001,
         "Opis"},
        {"03 bb 02 IP 10.0.0.9:65535 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "10.0.0.9",
         {10, 0, 0, 9},
         65535,
         "Opis"},
        // A number past 255 (or below 0) is no address: no wrap to another host.
        {"06 bb 01 IP 383.0.0.1:10001 X",
         "06",
         "bb",
         "01",
         "IP",
         "383.0.0.1:10001",
         {0, 0, 0, 0},
         10001,
         "X"},
        {"06 bb 01 IP 10.1.2.-1:1 X",
         "06",
         "bb",
         "01",
         "IP",
         "10.1.2.-1:1",
         {0, 0, 0, 0},
         10001,
         "X"},
        // No four numbers: the field is kept as written, octets 0, the row stays.
        {"04 bb 03 MO brak Modem piwnica",
         "04",
         "bb",
         "03",
         "MO",
         "brak",
         {0, 0, 0, 0},
         10001,
         "Modem piwnica"},
        {"04 bb 03 IP 10.0.7:4001 Opis",
         "04",
         "bb",
         "03",
         "IP",
         "10.0.7:4001",
         {0, 0, 0, 0},
         10001,
         "Opis"},
        // The fields before the address do not split into a number and three words that
        // end at the address column: the text at that column, as written, is a typo, and
        // four numbers at its start name no port, so not even four numbers alone are a peer.
        {"xx bb 03 IP 10.0.0.7:4001 Opis",
         "xx",
         "bb",
         "03",
         "IP",
         "10.0.0.7:4001",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"0A bb 05 IP 127.0.0.1:4001 Opis",
         "0A",
         "bb",
         "05",
         "IP",
         "127.0.0.1:4001",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"0A bb 05 IP 127.0.0.1 Opis",
         "0A",
         "bb",
         "05",
         "IP",
         "127.0.0.1",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"01    05 IP 127.0.0.1:4001 Puste",
         "01",
         "  ",
         "05",
         "IP",
         "127.0.0.1:4001",
         {0, 0, 0, 0},
         0,
         "Puste"},
        {"01 bb 05 IP127.0.0.1:4001 Opis",
         "01",
         "bb",
         "05",
         "IP",
         "IP127.0.0.1:4001",
         {0, 0, 0, 0},
         10001,
         "Opis"},
        // More blanks before the address still split there.
        {"01 bb 05 IP  10.0.0.7 Opis",
         "01",
         "bb",
         "05",
         "IP",
         "10.0.0.7",
         {10, 0, 0, 7},
         10001,
         " Opis"},
        // A description that begins with ':' is a port typed loose: a typo named with the
        // address, the blanks and that word as written. Any other description leaves the
        // default port.
        {"03 bb 02 IP 127.0.0.1 :4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1 :4002",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1 \t :4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1 \t :4002",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1 :4002", "03", "bb", "02", "IP", "127.0.0.1 :4002", {}, 0, ""},
        {"03 bb 02 IP 127.0.0.1 : 4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1 :",
         {0, 0, 0, 0},
         0,
         "4002 Opis"},
        {"03 bb 02 IP 127.0.0.1:4001 :4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1:4001 :4002",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1x :4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1x :4002",
         {0, 0, 0, 0},
         0,
         "Opis"},
        {"03 bb 02 IP 127.0.0.1 4002 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1",
         {127, 0, 0, 1},
         10001,
         "4002 Opis"},
        {"03 bb 02 IP 127.0.0.1 Opis :4002",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.1",
         {127, 0, 0, 1},
         10001,
         "Opis :4002"},
        // Only digits make an address's numbers: no sign, no blank inside.
        {"03 bb 02 IP +127.0.0.1:4001 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "+127.0.0.1:4001",
         {0, 0, 0, 0},
         10001,
         "Opis"},
        {"03 bb 02 IP 127.0.0.-0:4001 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.0.-0:4001",
         {0, 0, 0, 0},
         10001,
         "Opis"},
        {"03 bb 02 IP 127.0.+0.1 Opis",
         "03",
         "bb",
         "02",
         "IP",
         "127.0.+0.1",
         {0, 0, 0, 0},
         10001,
         "Opis"},
        // Short lines.
        {"07 bb 01 RS", "07", "bb", "01", "RS", "", {0, 0, 0, 0}, 10001, ""},
        {"07 bb 01 RS 1.2.3.4", "07", "bb", "01", "RS", "1.2.3.4", {1, 2, 3, 4}, 10001, ""},
        {"07 b", "07", "b", "", "", "", {0, 0, 0, 0}, 10001, ""},
        {"07", "07", "", "", "", "", {0, 0, 0, 0}, 10001, ""},
    };
    // Every case is run twice: once with CR LF and once as a final line with no line end. Both
    // must give the same row.
    for (const auto& c : cases) {
        for (const char* end : {"\r\n", ""}) {
            SCOPED_TRACE(c.line.toStdString() + (*end ? " CR LF" : " (last line without CR LF)"));
            WriteRaw("address.ini", c.line + end);
            // The ASSERT ends the whole test at the first line that does not give exactly one row,
            // because the checks below read AddressTable[0].
            ASSERT_EQ(store->LoadAddresses(), 1);
            // Row 0 is reused for every case. An expected empty field therefore also checks that
            // the load clears what the previous case left there.
            const AddressRecord& row = store->AddressTable[0];
            EXPECT_EQ(row.networkId, c.network);
            EXPECT_EQ(row.secondaryAddress, c.secondary);
            EXPECT_EQ(row.primaryAddress, c.primary);
            EXPECT_EQ(row.linkKind, c.kind);
            EXPECT_EQ(row.ipText, c.ipText);
            // Only a sound address fills the octets. Every refused field, whether its port is 0 or
            // 10001, expects all four octets to be zero.
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(row.ipOctets[i], c.octets[i]) << "octet " << i;
            }
            EXPECT_EQ(row.port, c.port);
            EXPECT_EQ(row.description, c.description);
            // Address rows never take timing from address.ini. Each of the three timing values is
            // expected to stay 0.
            EXPECT_EQ(row.delayBetweenBytes, 0);
            EXPECT_EQ(row.answerTimeout, 0);
            EXPECT_EQ(row.nextQueryDelay, 0);
        }
    }
    // Neither typos nor short lines raise a box. They are kept as rows without any message.
    EXPECT_EQ(boxes.Count(), 0u);
}

// Every tab connects only where PeerAddress names a peer: a typo field names none, and
// neither does a port that is none.
TEST_F(DataFilesTest, OnlySoundAddressFieldsNameAPeer) {
    // peer is what PeerAddress should return for a row whose address field is the given text. port
    // is what the loader stores in the row.
    struct Case {
        QString field;
        std::optional<std::array<std::uint8_t, 4>> peer;
        int port;
    };
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    // A peer exists only for four digit-only numbers of 0 to 255 with a port from 1 to 65535,
    // either given or defaulted. The port column separates the two ways a field is refused: 0 when
    // text follows the four numbers, and 10001 when the numbers themselves are malformed.
    const Case cases[] = {
        {"127.0.0.1", loopback, 10001},           {"127.0.0.1:4001", loopback, 4001},
        {"127.0.0.1:65535", loopback, 65535},     {"127.0.0.1x:4001", std::nullopt, 0},
        {"127.0.0.1.5:4001", std::nullopt, 0},    {"127.0.0.1x", std::nullopt, 0},
        {"127.0.0.1:", std::nullopt, 0},          {"127.0.0.1:0", std::nullopt, 0},
        {"127.0.0.1:65536", std::nullopt, 0},     {"127.0.0.1:4001x", std::nullopt, 0},
        {"10.0.0.300:4001", std::nullopt, 10001}, {"brak", std::nullopt, 10001},
        {"127.0.0.1 :4001", std::nullopt, 0},     {"127.0.0.1  :", std::nullopt, 0},
        {"+127.0.0.1:4001", std::nullopt, 10001}, {"127.0.0.-0:4001", std::nullopt, 10001},
        {"127.0.0.+1", std::nullopt, 10001},      {"127..0.1:4001", std::nullopt, 10001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // Write converts the "\n" to CR LF, so every field here sits between "01 bb 05 IP " and "
        // Opis" on one ordinary line.
        Write("address.ini", "01 bb 05 IP " + c.field + " Opis\n");
        ASSERT_EQ(store->LoadAddresses(), 1);
        const AddressRecord& row = store->AddressTable[0];
        // PeerAddress works on a finished row, so this checks the loader and the peer test
        // together.
        EXPECT_EQ(PeerAddress(row), c.peer);
        EXPECT_EQ(row.port, c.port);
        if (!c.peer) {
            EXPECT_EQ(row.ipText, c.field) << "a typo stays as written";
        }
        EXPECT_EQ(row.description, "Opis");
    }
    // Lines whose fields before the address column do not split into a number and three
    // words name no peer, whatever stands at that column; the refusal names that text.
    for (const QString& line : {QStringLiteral("0A bb 05 IP 127.0.0.1 Opis"),
                                QStringLiteral("0A bb 05 IP 127.0.0.1:4001 Opis"),
                                QStringLiteral("01    05 IP 127.0.0.1 Opis"),
                                QStringLiteral("01    05 IP 127.0.0.1:4001 Opis")}) {
        SCOPED_TRACE(line.toStdString());
        Write("address.ini", line + "\n");
        ASSERT_EQ(store->LoadAddresses(), 1);
        const AddressRecord& row = store->AddressTable[0];
        EXPECT_EQ(PeerAddress(row), std::nullopt);
        EXPECT_EQ(row.ipText, line.mid(12, line.indexOf(u' ', 12) - 12));
        EXPECT_EQ(row.description, "Opis");
    }
    // Rows made elsewhere: a typo text names no peer whatever its port, and a sound address
    // with no port names none either.
    AddressRecord typo;
    // These rows skip the loader entirely. A valid port of 4001 still gives no peer, because
    // PeerAddress also rejects blanks and signs in ipText itself.
    typo.port = 4001;
    for (const char* text : {"127.0.0.1 ", " 127.0.0.1", "127.0.0. 1", "+127.0.0.1"}) {
        typo.ipText = QString::fromLatin1(text);
        EXPECT_EQ(PeerAddress(typo), std::nullopt) << text;
    }
    AddressRecord row;
    row.ipText = QStringLiteral("127.0.0.1");
    // The port must lie between 1 and 65535. 0, -1 and 65536 fall outside, while 1 (checked below)
    // is the lowest port accepted.
    for (const int port : {0, -1, 65536}) {
        row.port = port;
        EXPECT_EQ(PeerAddress(row), std::nullopt) << port;
    }
    row.port = 1;
    EXPECT_EQ(PeerAddress(row), loopback);
}

TEST_F(DataFilesTest, DescriptionStartsAfterTheAddressAndIsCutAt255) {
    // The first description is 300 units long and must come back cut to 255. The second line
    // checks that a description with an inner blank stays whole.
    Write("address.ini", "01 bb 05 RS 10.0.0.7:4001 " + QString(300, u'd') + "\n" +
                             "01 bb 06 RS 10.0.0.7 Dwa słowa\n");
    ASSERT_EQ(store->LoadAddresses(), 2);
    EXPECT_EQ(store->AddressTable[0].description, QString(255, u'd'));
    EXPECT_EQ(store->AddressTable[1].description, "Dwa słowa");
    // The port text and its blank stay in the store's message after the line with a port.
    store->AddressTable[0].description.clear();
    Write("address.ini", "01 bb 05 RS 10.0.0.7:4001 Opis\n");
    store->LoadAddresses();
    // After a line with a port, message holds the port digits and the blank that ends the field:
    // "4001" plus one blank, 5 units.
    EXPECT_EQ(store->message, "4001 ");
}

TEST_F(DataFilesTest, AddressRowsCountAndQueueCountFollowTheDataLines) {
    // Lines holding the marker anywhere, the empty line, and the too-short "x" are all skipped.
    // Only the three data lines count.
    Write("address.ini", "NAGŁÓWEK SI WT PR TP ADRES OPIS\n"
                         "01 bb 01 RS 0.0.0.0 A\n"
                         "\n"
                         "x\n"
                         "01 bb 02 RS 0.0.0.0 B\n"
                         "  -- NAGŁÓWEK w środku --\n"
                         "02 bb 03 MO 0.0.0.0 C\n");
    // addressCount and queueCount both follow the number of data rows, and fileOpened is 1 after a
    // successful open.
    EXPECT_EQ(store->LoadAddresses(), 3);
    EXPECT_EQ(store->addressCount, 3);
    EXPECT_EQ(store->queueCount, 3);
    EXPECT_EQ(store->fileOpened, 1);
    EXPECT_EQ(store->AddressTable[0].description, "A");
    EXPECT_EQ(store->AddressTable[1].description, "B");
    EXPECT_EQ(store->AddressTable[2].description, "C");
}

// ---- line rules, shared by every loader ----

TEST_F(DataFilesTest, LinesEndAtCrLfOrLineFeed) {
    // Fills the id, delay, timeout and next-query fields, so each case differs only in its name
    // text and its line ends.
    const QString net1 = "01 0010 1000 0100 ";
    struct Case {
        const char* name;
        QString raw; // UTF-16 units as written
        bool byteOrderMark;
        QStringList names; // NetworkEntry::name of each network loaded
    };
    // Only LF, alone or after CR, ends a line. A lone CR stays inside the name, including one just
    // before CR LF or at the very end of the file. A byte-order mark is skipped, and empty or
    // too-short lines give no network.
    const Case cases[] = {
        {"CR LF everywhere", net1 + "Jeden\r\n" + net1 + "Dwa\r\n", false, {"Jeden", "Dwa"}},
        {"last line without CR LF", net1 + "Jeden\r\n" + net1 + "Dwa", false, {"Jeden", "Dwa"}},
        {"line feed alone ends the line",
         net1 + "Jeden\n" + net1 + "Dwa\r\n",
         false,
         {"Jeden", "Dwa"}},
        {"line feeds alone everywhere", net1 + "Jeden\n" + net1 + "Dwa\n", false, {"Jeden", "Dwa"}},
        {"lone carriage return belongs to the line",
         net1 + "Jeden\rDwa\r\n",
         false,
         {"Jeden\rDwa"}},
        {"carriage return before CR LF", net1 + "Jeden\r\r\n", false, {"Jeden\r"}},
        {"carriage return ends the file", net1 + "Jeden\r", false, {"Jeden\r"}},
        {"byte-order mark is skipped", net1 + "Jeden\r\n", true, {"Jeden"}},
        {"short and empty lines are skipped",
         "\r\n1\r\n" + net1 + "Jeden\r\n\r\n",
         false,
         {"Jeden"}},
        {"empty file", "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte-order mark is added as the first UTF-16 unit, so WriteRaw stores it as the
        // first two bytes of the file.
        const QString text = c.byteOrderMark ? QChar(0xFEFF) + c.raw : c.raw;
        WriteRaw("network.ini", text);
        ASSERT_EQ(store->LoadNetworks(), c.names.size());
        for (int i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(store->NetworkTable[i].networkId, "01");
            EXPECT_EQ(store->NetworkTable[i].name, c.names[i]);
        }
    }
}

TEST_F(DataFilesTest, ByteOrderMarkDoesNotShiftTheFirstLine) {
    // A byte-order mark counted as a character would shift every fixed column by one. The ids "01"
    // and the phone number, which start at columns 0 and 3, would then be read wrongly.
    Write("address.ini", "01 bb 05 RS 10.0.0.7:4001 Opis\n", true);
    Write("extra_settings.ini", "01 bb 05 AAAAAAAA\n", true);
    Write("dialup.ini", "01 0221234567\n", true);
    ASSERT_EQ(store->LoadAddresses(), 1);
    EXPECT_EQ(store->AddressTable[0].networkId, "01");
    EXPECT_EQ(store->AddressTable[0].description, "Opis");
    ASSERT_EQ(store->LoadExtraSettings(), 1);
    EXPECT_EQ(store->AddressTable[0].extra[0], "AAAAAAAA");
    ASSERT_EQ(store->LoadDialups(), 1);
    EXPECT_EQ(store->DialupTable[0].id, "01");
    EXPECT_EQ(store->DialupTable[0].phoneNumber, "0221234567");
}

TEST_F(DataFilesTest, LineLongerThan398IsCutAndItsRestDropped) {
    QString first = "01 0010 1000 0100 Pierwsza";
    // The prefix is 26 units long, so 372 dots bring the first line to exactly 398 units.
    first += QString(398 - first.size(), u'.');
    ASSERT_EQ(first.size(), 398);
    // Were the rest of the line read on, it would give a network 99.
    Write("network.ini", first + "99 0010 1000 0100 Reszta\n" + "02 0010 1000 0100 Druga\n");
    ASSERT_EQ(store->LoadNetworks(), 2);
    EXPECT_EQ(store->NetworkTable[0].networkId, "01");
    EXPECT_EQ(store->NetworkTable[1].networkId, "02");
    EXPECT_EQ(store->NetworkTable[1].name, "Druga");

    // A line of exactly 398 characters is kept whole, also as the last line of the file.
    WriteRaw("network.ini", first);
    ASSERT_EQ(store->LoadNetworks(), 1);
    EXPECT_EQ(store->currentLine, first);
    // 1000 extra units after the 398 are dropped too, and no box is raised for the cut.
    WriteRaw("network.ini", first + QString(1000, u'x'));
    ASSERT_EQ(store->LoadNetworks(), 1);
    EXPECT_EQ(store->currentLine, first);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(DataFilesTest, HeaderLines) {
    struct Case {
        const char* name;
        // An empty language array means the file is removed and not rewritten, so the store finds
        // no language.ini at all.
        QByteArray language; // the language file; empty: none at all
        QString line;
        bool header;
    };
    // The marker is found as a case-sensitive substring anywhere in the line, and part of it is
    // not enough. When the marker is empty, its key is missing, or the language file is absent,
    // every line counts as a header, so all three loaders load nothing.
    const Case cases[] = {
        {"marker at the start", kLanguage, "NAGŁÓWEK SI OPIS", true},
        {"marker inside the line", kLanguage, "01 bb 01 RS 0.0.0.0 x NAGŁÓWEK", true},
        {"marker in other letter case", kLanguage, "01 bb 01 RS 0.0.0.0 nagłówek", false},
        {"part of the marker", kLanguage, "01 bb 01 RS 0.0.0.0 NAGŁÓW", false},
        {"empty marker text", "[ADDITIONAL]\n1=\n", "01 bb 01 RS 0.0.0.0 Opis", true},
        {"no marker key", "[MSG_BOX]\n1=x\n", "01 bb 01 RS 0.0.0.0 Opis", true},
        {"no language file", "", "01 bb 01 RS 0.0.0.0 Opis", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first so that the "no language file" case really has none. Every
        // other case then writes its own file.
        QFile::remove(dir.FilePath("language.ini"));
        if (!c.language.isEmpty()) {
            ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), c.language));
        }
        Write("address.ini", c.line + "\n");
        Write("network.ini", c.line + "\n");
        Write("extra_settings.ini", c.line + "\n");
        Write("dialup.ini", c.line + "\n");
        // LoadExtraSettings sets extendedColumns to 1 when it meets a header line, and it is reset
        // here so that each case shows only its own effect.
        store->settings.extendedColumns = 0;
        EXPECT_EQ(store->LoadAddresses(), c.header ? 0 : 1);
        EXPECT_EQ(store->LoadNetworks(), c.header ? 0 : 1);
        EXPECT_EQ(store->LoadExtraSettings(), c.header ? 0 : 1);
        EXPECT_EQ(store->settings.extendedColumns, c.header ? 1 : 0);
        // "dialup.ini" has no header lines.
        EXPECT_EQ(store->LoadDialups(), 1);
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// ---- "network.ini" and "dialup.ini" ----

TEST_F(DataFilesTest, NetworkLineFields) {
    // The network fields sit at fixed columns: id at 0-1, delay at 3-6, timeout at 8-11, next
    // query at 13-16, and the name from 18, cut at 50 units. On a short line each field takes
    // whatever units it reaches, so "04 0010 10" gives a timeout of "10" and an empty next-query
    // field.
    struct Case {
        QString line;
        QString id, delay, timeout, next, name;
    };
    const Case cases[] = {
        {"01 0010 1000 0100 Kotłownia Lipowa 3", "01", "0010", "1000", "0100",
         "Kotłownia Lipowa 3"},
        {"12 5    20   0    Nazwa z  odstępami  ", "12", "5   ", "20  ", "0   ",
         "Nazwa z  odstępami  "},
        {"03 0010 1000 0100 " + QString(60, u'n'), "03", "0010", "1000", "0100", QString(50, u'n')},
        {"04 0010 10", "04", "0010", "10", "", ""},
        {"05", "05", "", "", "", ""},
    };
    for (const auto& c : cases) {
        for (const char* end : {"\r\n", ""}) {
            SCOPED_TRACE(c.line.toStdString() + (*end ? " CR LF" : " (last line without CR LF)"));
            WriteRaw("network.ini", c.line + end);
            ASSERT_EQ(store->LoadNetworks(), 1);
            const NetworkEntry& network = store->NetworkTable[0];
            EXPECT_EQ(network.networkId, c.id);
            EXPECT_EQ(network.delayBetweenBytes, c.delay);
            EXPECT_EQ(network.answerTimeout, c.timeout);
            EXPECT_EQ(network.nextQueryDelay, c.next);
            EXPECT_EQ(network.name, c.name);
        }
    }
}

// The dial-up id is columns 0-1 and the phone number starts at column 3, cut at 20 units. Lines
// under six units are skipped. "NAGŁÓWEK" gives "NA" and "ŁÓWEK": the G at column 2 falls between
// the two fields.
TEST_F(DataFilesTest, DialupLineFields) {
    struct Case {
        QString line;
        int count;
        QString id, phone;
    };
    const Case cases[] = {
        {"01 0221234567", 1, "01", "0221234567"},
        {"02 +48 22 123 45 67", 1, "02", "+48 22 123 45 67"},
        {"03 123456789012345678901234", 1, "03", "12345678901234567890"},
        {"04 123", 1, "04", "123"},
        {"05 12", 0, "", ""}, // fewer than six characters
        {"NAGŁÓWEK", 1, "NA", "ŁÓWEK"},
    };
    for (const auto& c : cases) {
        for (const char* end : {"\r\n", ""}) {
            SCOPED_TRACE(c.line.toStdString() + (*end ? " CR LF" : " (last line without CR LF)"));
            WriteRaw("dialup.ini", c.line + end);
            ASSERT_EQ(store->LoadDialups(), c.count);
            // dialupCount must equal the number of rows returned, including 0 when the only line
            // is too short.
            EXPECT_EQ(store->dialupCount, c.count);
            if (c.count == 1) {
                EXPECT_EQ(store->DialupTable[0].id, c.id);
                EXPECT_EQ(store->DialupTable[0].phoneNumber, c.phone);
            }
        }
    }
}

// ---- "extra_settings.ini" ----

// A data line of `length` characters: columns 0-8 a reference, then fields of eight and six
// characters each filled with its own letter, one blank between fields.
QString ExtraLine(int length) {
    // The nine-unit reference, so eight-wide field k occupies columns 9+9k to 16+9k. Field 0 sits
    // at 9-16 and field 7 at 72-79.
    QString line = "01 bb 05 ";
    for (int k = 0; k < 8; ++k) {
        line += QString(8, QChar(u'A' + k)) + u' ';
    }
    for (int k = 0; k < 4; ++k) {
        line += QString(6, QChar(u'a' + k)) + u' ';
    }
    // Cutting at length leaves a field whole only when the line reaches its last column. The
    // caller pads lengths past 109 with 'z'.
    return line.left(length);
}

TEST_F(DataFilesTest, ExtraFieldsNeedTheLineToReachTheirLastColumn) {
    struct Case {
        int length;
        int eightWide; // fields 0-7 taken
        int sixWide;   // fields 8-11 taken, the others "1"
    };
    // A field is taken only when the line reaches its last column. At length 86 the last index is
    // 85, and six-wide field 8 needs column 86, so it stays "1". At 87 it is taken. Untaken
    // eight-wide fields stay empty.
    const Case cases[] = {
        {9, 0, 0},   {16, 0, 0},  {17, 1, 0},  {25, 1, 0},  {26, 2, 0}, {79, 7, 0},
        {80, 8, 0},  {86, 8, 0},  {87, 8, 1},  {93, 8, 1},  {94, 8, 2}, {100, 8, 2},
        {101, 8, 3}, {107, 8, 3}, {108, 8, 4}, {120, 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        QString line = ExtraLine(c.length);
        // Pads only lengths past the 109 units ExtraLine can give, as with the 120-unit case.
        line += QString(c.length - line.size(), u'z');
        Write("extra_settings.ini", line + "\n");
        // Every field is set to "stare" first, so an untaken field proves the load resets it to
        // empty or "1" rather than leaving the old text.
        store->AddressTable[0].extra.fill("stare");
        ASSERT_EQ(store->LoadExtraSettings(), 1);
        const auto& extra = store->AddressTable[0].extra;
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(extra[k], k < c.eightWide ? QString(8, QChar(u'A' + k)) : QString())
                << "field " << k;
        }
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(extra[8 + k], k < c.sixWide ? QString(6, QChar(u'a' + k)) : QString("1"))
                << "field " << 8 + k;
        }
    }
}

TEST_F(DataFilesTest, ExtraLinesFillAddressRowsInOrderAndTheMarkerSwitchesColumnsOn) {
    Write("address.ini", "01 bb 01 RS 0.0.0.0 A\n01 bb 02 RS 0.0.0.0 B\n");
    ASSERT_EQ(store->LoadAddresses(), 2);
    Write("extra_settings.ini", "NAGŁÓWEK  BUDYNEK  KLATKA\n"
                                "01 bb 01 Lipowa 3 A       \n"
                                "x\n"
                                "01 bb 02 Lipowa 3 B       \n"
                                "99 bb 99 Nadmiar \n");
    // The header line and "x" are skipped. The three data lines fill rows 0, 1 and 2 in file
    // order, regardless of the reference they carry.
    EXPECT_EQ(store->LoadExtraSettings(), 3);
    EXPECT_EQ(store->settings.extendedColumns, 1);
    EXPECT_EQ(store->extraRowIndex, 3);
    // extra[0] is columns 9-16 and extra[1] is columns 18-25, trailing blanks included.
    EXPECT_EQ(store->AddressTable[0].extra[0], "Lipowa 3");
    EXPECT_EQ(store->AddressTable[0].extra[1], "A       ");
    EXPECT_EQ(store->AddressTable[1].extra[1], "B       ");
    // A line past the addresses still fills the next row.
    EXPECT_EQ(store->AddressTable[2].extra[0], "Nadmiar ");
    EXPECT_EQ(store->addressCount, 2);

    // Without the marker line the columns stay off.
    store->settings.extendedColumns = 0;
    Write("extra_settings.ini", "01 bb 01 Lipowa 3\n");
    EXPECT_EQ(store->LoadExtraSettings(), 1);
    EXPECT_EQ(store->settings.extendedColumns, 0);
}

// ---- encodings and line ends ----

// Everything the four loaders and the classification put into the store, as texts.
QStringList LoadedRows(CMatrix& store) {
    // The order matters: ClassifyNetworks works on addresses and networks that are already loaded.
    // extendedColumns is reset before the extra load, so the value listed reflects this load
    // alone.
    QStringList rows;
    rows << QStringLiteral("addresses %1").arg(store.LoadAddresses());
    for (int i = 0; i < store.addressCount; ++i) {
        const AddressRecord& r = store.AddressTable[i];
        // Each address row is joined with '|'. Any field that differs between encodings makes the
        // two lists differ.
        rows << QStringList{r.networkId,
                            r.secondaryAddress,
                            r.primaryAddress,
                            r.linkKind,
                            r.ipText,
                            QString::number(r.ipOctets[0]),
                            QString::number(r.ipOctets[3]),
                            QString::number(r.port),
                            r.description}
                    .join(u'|');
    }
    rows << QStringLiteral("networks %1").arg(store.LoadNetworks());
    store.ClassifyNetworks();
    for (int i = 0; i < store.networkCount; ++i) {
        const NetworkEntry& n = store.NetworkTable[i];
        rows << QStringList{n.networkId, n.delayBetweenBytes,    n.answerTimeout, n.nextQueryDelay,
                            n.name,      QString::number(n.kind)}
                    .join(u'|');
    }
    store.settings.extendedColumns = 0;
    rows << QStringLiteral("extra %1, columns %2")
                .arg(store.LoadExtraSettings())
                .arg(store.settings.extendedColumns.load());
    // Lists the extra fields of every row the extra lines filled, up to extraRowIndex, which can
    // run past addressCount.
    for (int i = 0; i < store.extraRowIndex; ++i) {
        rows << QStringList(store.AddressTable[i].extra.begin(), store.AddressTable[i].extra.end())
                    .join(u'|');
    }
    rows << QStringLiteral("dial-up %1").arg(store.LoadDialups());
    for (int i = 0; i < store.dialupCount; ++i) {
        rows << store.DialupTable[i].id + u'|' + store.DialupTable[i].phoneNumber;
    }
    return rows;
}

// A Linux editor saves the data files as UTF-8 with line feeds alone; they load as the same
// files in UTF-16LE with CR LF do, in every encoding and with either line end.
TEST_F(DataFilesTest, EveryEncodingAndLineEndLoadsTheSameRows) {
    // This prefix is 35 units long, so the first network line is padded with 363 'ż' to exactly
    // 398 units. In UTF-8 each 'ż' takes two bytes, so only a limit counted in units drops exactly
    // the "99 ..." rest in every encoding.
    const QString longFirst = "01 0010 1000 0100 Kotłownia Lipowa ";
    const std::map<QString, QString> files = {
        {"address.ini", "NAGŁÓWEK SI WT PR TP ADRES OPIS\n"
                        "01 bb 05 RS 10.0.0.7:4001 Węzeł Łódź, ul. Żółkiewskiego 7\n"
                        "01 12 0a IP 127.0.0.1:10003 Pływalnia - basen ąęś\n"
                        "02 bb 03 MO brak Modem piwnica ŹŻĆŃ\n"},
        // The first network line is longer than a line holds, in units, not bytes.
        {"network.ini", "NAGŁÓWEK SIEĆ\n" + longFirst + QString(398 - longFirst.size(), u'ż') +
                            "99 0010 1000 0100 Reszta\n" + "02 0005 2000 0050 Sieć Śródmieście\n"},
        {"extra_settings.ini", "NAGŁÓWEK  BUDYNEK  KLATKA\n"
                               "01 bb 05 Łąkowa 3 Klatka Ą Lokal 12 Uwagi źż a        b        "
                               "c        d        e        ąąąąąą ćććććć\n"
                               "01 bb 0a Żurawia  B\n"},
        {"dialup.ini", "01 0221234567\n02 +48 22 123 45 67\n03 Łódź 42 633\n"},
    };
    for (const auto& [name, text] : files) {
        Write(name, text);
    }
    // The reference list comes from the UTF-16LE files with CR LF that Write produced. The spot
    // checks below keep a reference that is wrong in every encoding from passing unnoticed.
    const QStringList expected = LoadedRows(*store);
    // The UTF-16LE twins load as meant.
    ASSERT_TRUE(expected.contains("addresses 3"));
    EXPECT_TRUE(
        expected.contains("01|bb|05|RS|10.0.0.7|10|7|4001|Węzeł Łódź, ul. Żółkiewskiego 7"));
    ASSERT_TRUE(expected.contains("networks 2"));
    EXPECT_TRUE(expected.contains("02|0005|2000|0050|Sieć Śródmieście|1"));
    EXPECT_TRUE(expected.contains("extra 2, columns 1"));
    EXPECT_TRUE(expected.contains("dial-up 3"));
    EXPECT_TRUE(expected.contains("03|Łódź 42 633"));

    // Three line-end styles: CR LF throughout, LF alone throughout, and the two alternating line
    // by line.
    const std::map<QString, std::function<QString(QString)>> lineEnds = {
        {"CR LF", [](QString t) { return t.replace("\n", "\r\n"); }},
        {"line feeds alone", [](QString t) { return t; }},
        {"both",
         [](QString t) {
             // Every other line ends in CR LF.
             bool crlf = false;
             for (qsizetype i = t.indexOf(u'\n'); i >= 0; i = t.indexOf(u'\n', i + 1)) {
                 crlf = !crlf;
                 if (crlf) {
                     t.insert(i++, u'\r');
                 }
             }
             return t;
         }},
    };
    for (const auto& [ends, convert] : lineEnds) {
        std::map<QString, std::vector<testsupport::EncodedText>> encoded;
        for (const auto& [name, text] : files) {
            // Index e must name the same encoding in every file's list, so that one pass writes
            // all four files in the same encoding.
            encoded[name] = testsupport::EditorEncodings(convert(text));
        }
        for (std::size_t e = 0; e < encoded.begin()->second.size(); ++e) {
            SCOPED_TRACE(std::string(encoded.begin()->second[e].what) + ", " + ends.toStdString());
            for (const auto& [name, versions] : encoded) {
                ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath(name), versions[e].bytes));
            }
            // A fresh store for every pass, so counters and rows from the previous encoding cannot
            // hide a row that failed to load.
            auto fresh = std::make_unique<CMatrix>("x");
            EXPECT_EQ(LoadedRows(*fresh), expected);
        }
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// A few zero bytes strayed into a UTF-8 language.ini and a Windows-1250 address.ini leave them
// 8-bit text: the texts load, the header marker among them, and so do the rows.
TEST_F(DataFilesTest, ZeroBytesStrayedIntoEightBitFilesLeaveThemEightBit) {
    // The comment line ahead of the sections gives stray zeros a place to fall that is not a
    // section or a key.
    const QByteArray language = "; teksty programu, wersja robocza\n" + QByteArray(kLanguage);
    const QString addresses = "NAGŁÓWEK SI WT PR TP ADRES OPIS\n"
                              "01 bb 05 RS 10.0.0.7:4001 Węzeł Łódź\n"
                              "02 bb 03 MO brak Modem piwnica\n";
    for (const int zeros : {1, 3}) {
        SCOPED_TRACE(std::to_string(zeros) + " zero bytes");
        // Each pass checks its own boxes, so the recorder is cleared before it.
        boxes.Clear();
        // In the comment line and in the header line.
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"),
                                            testsupport::WithStrayZeros(language, zeros, 2)));
        ASSERT_TRUE(testsupport::WriteBytes(
            dir.FilePath("address.ini"),
            testsupport::WithStrayZeros(platform::ToWindows1250(addresses), zeros, 10)));
        // The store is built after both files are written, and its texts are checked straight
        // away.
        auto fresh = std::make_unique<CMatrix>("x");
        EXPECT_EQ(fresh->texts.GetValue(2, QStringLiteral("MSG_TEMPLATE")), kCannotOpen);
        EXPECT_EQ(fresh->texts.GetValue(1, QStringLiteral("ADDITIONAL")), "NAGŁÓWEK");
        // Three lines but two rows: the header line is still recognized, so the marker text
        // survives the stray zeros.
        ASSERT_EQ(fresh->LoadAddresses(), 2);
        EXPECT_EQ(fresh->AddressTable[0].ipText, "10.0.0.7");
        EXPECT_EQ(fresh->AddressTable[0].description, "Węzeł Łódź");
        EXPECT_EQ(fresh->AddressTable[1].linkKind, "MO");
        EXPECT_EQ(fresh->AddressTable[1].description, "Modem piwnica");
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

// ---- files that cannot be opened ----

TEST_F(DataFilesTest, MissingFiles) {
    struct Case {
        QString file;
        std::function<int(CMatrix&)> load;
        bool reported;
    };
    // Three of the loaders report a file that cannot be opened. A missing extra_settings.ini is
    // silent and only switches the extra columns off.
    const Case cases[] = {
        {"address.ini", [](CMatrix& s) { return s.LoadAddresses(); }, true},
        {"network.ini", [](CMatrix& s) { return s.LoadNetworks(); }, true},
        {"dialup.ini", [](CMatrix& s) { return s.LoadDialups(); }, true},
        {"extra_settings.ini", [](CMatrix& s) { return s.LoadExtraSettings(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        boxes.Clear();
        auto fresh = std::make_unique<CMatrix>("Data/dane.txt");
        // Both flags are set to 1 first, so their drop to 0 after the failed load can be seen.
        fresh->fileOpened = 1;
        fresh->settings.extendedColumns = 1;
        // Every loader returns -1 on a file it cannot open, leaves the file closed, and leaves the
        // address, queue and network counts at 0.
        EXPECT_EQ(c.load(*fresh), -1);
        EXPECT_EQ(fresh->fileOpened, 0);
        EXPECT_FALSE(fresh->file.isOpen());
        EXPECT_EQ(fresh->addressCount, 0);
        EXPECT_EQ(fresh->queueCount, 0);
        EXPECT_EQ(fresh->networkCount, 0);
        if (c.reported) {
            ASSERT_EQ(boxes.Count(), 1u);
            const auto call = boxes.Calls().front();
            // The box text is kCannotOpen, a line feed and the file name. It is an error box with
            // one OK button, titled with the program name, and its text is also kept in message.
            EXPECT_EQ(call.text, kCannotOpen + "\n" + c.file);
            EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconError);
            EXPECT_EQ(call.title, platform::ProgramName());
            EXPECT_EQ(fresh->message, call.text);
        } else {
            EXPECT_EQ(boxes.Count(), 0u);
            EXPECT_EQ(fresh->settings.extendedColumns, 0);
        }
        // Without dialup.ini the store still holds one dial-up row, with id "0" and number "0".
        if (c.file == "dialup.ini") {
            ASSERT_EQ(fresh->dialupCount, 1);
            EXPECT_EQ(fresh->DialupTable[0].id, "0");
            EXPECT_EQ(fresh->DialupTable[0].phoneNumber, "0");
        } else {
            EXPECT_EQ(fresh->dialupCount, 0);
        }
    }
}

TEST_F(DataFilesTest, FileOpenedFollowsTheLastLoader) {
    Write("address.ini", "01 bb 01 RS 0.0.0.0 A\n");
    // SetUp wrote no network.ini. fileOpened is 1 after the address load and drops to 0 when the
    // network file fails to open, with exactly one box naming it.
    store->LoadAddresses();
    EXPECT_EQ(store->fileOpened, 1);
    store->LoadNetworks();
    EXPECT_EQ(store->fileOpened, 0);
    EXPECT_EQ(boxes.Texts(), (std::vector<QString>{kCannotOpen + "\nnetwork.ini"}));
}

// ---- more lines than a table holds ----

TEST_F(DataFilesTest, SurplusLinesAreLeftOutAndReportedOncePerFile) {
    struct Case {
        QString file;
        std::function<QString(int)> line; // data line number i
        std::function<int(CMatrix&)> load;
        int capacity;
        std::function<QString(CMatrix&, int)> rowText; // a text of table row i
    };
    // Zero-pads to four digits, so number(7) is "0007". Every row therefore ends or begins with a
    // fixed-width tag that rowText can cut out.
    const auto number = [](int i) { return QStringLiteral("%1").arg(i, 4, 10, QChar(u'0')); };
    // Addresses and extra rows hold 2000 entries, networks and dial-up numbers 255. For extra
    // lines, "01 bb 01 " + number(i) + "0000" puts eight units at columns 9-16, so left(4) of
    // extra[0] is number(i). For dial-up, "01 022" + number(i) gives the phone number "022" +
    // number(i), and mid(3) gets the tag back.
    const Case cases[] = {
        {"address.ini", [&](int i) { return "01 bb 01 RS 0.0.0.0 adres " + number(i); },
         [](CMatrix& s) { return s.LoadAddresses(); }, 2000,
         [](CMatrix& s, int i) { return s.AddressTable[i].description.right(4); }},
        {"network.ini", [&](int i) { return "01 0010 1000 0100 sieć " + number(i); },
         [](CMatrix& s) { return s.LoadNetworks(); }, 255,
         [](CMatrix& s, int i) { return s.NetworkTable[i].name.right(4); }},
        {"extra_settings.ini", [&](int i) { return "01 bb 01 " + number(i) + "0000"; },
         [](CMatrix& s) { return s.LoadExtraSettings(); }, 2000,
         [](CMatrix& s, int i) { return s.AddressTable[i].extra[0].left(4); }},
        {"dialup.ini", [&](int i) { return "01 022" + number(i); },
         [](CMatrix& s) { return s.LoadDialups(); }, 255,
         [](CMatrix& s, int i) { return s.DialupTable[i].phoneNumber.mid(3); }},
    };
    for (const auto& c : cases) {
        for (int surplus : {0, 1, 7}) {
            SCOPED_TRACE(c.file.toStdString() + " +" + std::to_string(surplus));
            // dialup.ini has no header lines, so the marker line is left out there. It would
            // otherwise load as one more row.
            QString text = c.file == "dialup.ini" ? QString() : "NAGŁÓWEK\n";
            for (int i = 0; i < c.capacity + surplus; ++i) {
                text += c.line(i) + "\n";
            }
            Write(c.file, text);
            boxes.Clear();
            auto fresh = std::make_unique<CMatrix>("x");
            EXPECT_EQ(c.load(*fresh), c.capacity);
            EXPECT_EQ(c.rowText(*fresh, 0), number(0));
            EXPECT_EQ(c.rowText(*fresh, c.capacity - 1), number(c.capacity - 1));
            if (surplus == 0) {
                EXPECT_EQ(boxes.Count(), 0u);
                continue;
            }
            // However many lines are left out, each file raises only one warning box. It names the
            // file and gives the count as ": N.".
            ASSERT_EQ(boxes.Count(), 1u);
            const auto call = boxes.Calls().front();
            EXPECT_TRUE(call.text.contains(c.file)) << call.text.toStdString();
            EXPECT_TRUE(call.text.contains(QStringLiteral(": %1.").arg(surplus)))
                << call.text.toStdString();
            EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconWarning);
        }
    }
}

// ---- network kinds ----

TEST_F(DataFilesTest, ClassifyNetworksByTheLinkKindsOfTheirAddresses) {
    struct Address {
        const char* network;
        const char* kind;
    };
    struct Case {
        const char* name;
        std::vector<Address> addresses;
        std::vector<std::pair<const char*, int>> kinds; // network and its expected kind
    };
    // Networks with only MO rows are modem-only. RS and IP rows both count as direct, so a mix of
    // RS and IP stays direct-only. MO with RS is mixed in either order, and a network with no
    // addresses keeps 0. Link kinds must match exactly in case, so lowercase kinds count as
    // neither.
    const Case cases[] = {
        {"modem only", {{"01", "MO"}, {"01", "MO"}}, {{"01", kNetworkModemOnly}}},
        {"serial only", {{"01", "RS"}, {"01", "RS"}}, {{"01", kNetworkDirectOnly}}},
        {"serial and TCP", {{"01", "RS"}, {"01", "IP"}}, {{"01", kNetworkDirectOnly}}},
        {"modem first, then serial", {{"01", "MO"}, {"01", "RS"}}, {{"01", kNetworkMixed}}},
        {"serial first, then modem", {{"01", "RS"}, {"01", "MO"}}, {{"01", kNetworkMixed}}},
        {"rows of one network in several places",
         {{"01", "MO"}, {"02", "IP"}, {"01", "IP"}, {"02", "IP"}, {"03", "MO"}, {"01", "MO"}},
         {{"01", kNetworkMixed}, {"02", kNetworkDirectOnly}, {"03", kNetworkModemOnly}}},
        {"network without addresses", {{"01", "MO"}}, {{"01", kNetworkModemOnly}, {"09", 0}}},
        {"link kinds compare exactly",
         {{"01", "mo"}, {"02", "Ip"}, {"03", "rs"}},
         {{"01", 0}, {"02", 0}, {"03", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_unique<CMatrix>("x");
        QString addresses;
        for (const auto& a : c.addresses) {
            // Only the network id and the link kind vary. The remaining fields are the same on
            // every line.
            addresses += QStringLiteral("%1 bb 01 %2 0.0.0.0 opis\n").arg(a.network, a.kind);
        }
        QString networks;
        for (const auto& network : c.kinds) {
            // One network line per expected kind, in the same order, so NetworkTable[n] lines up
            // with c.kinds[n].
            networks += QStringLiteral("%1 0010 1000 0100 sieć\n").arg(network.first);
        }
        Write("address.ini", addresses);
        Write("network.ini", networks);
        fresh->LoadAddresses();
        fresh->LoadNetworks();
        fresh->ClassifyNetworks();
        for (std::size_t n = 0; n < c.kinds.size(); ++n) {
            EXPECT_EQ(fresh->NetworkTable[static_cast<int>(n)].kind, c.kinds[n].second)
                << "network " << c.kinds[n].first;
        }
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// Each line alternates between networks, so each line starts a new run. Networks 01 and 02 make
// 300 modem runs, and 03 adds a 301st. The list keeps 255, so 301-255=46 are left out. Network 04
// is the only direct run, so it fits.
TEST_F(DataFilesTest, ClassificationListsKeepTheirFirst255RunsAndSaySoOnce) {
    // 300 runs of alternating modem networks 01 and 02, then a modem network 03 whose run no
    // longer fits, and a serial network 04 that does.
    QString addresses;
    for (int i = 0; i < 300; ++i) {
        addresses += QStringLiteral("%1 bb 01 MO 0.0.0.0 x\n").arg(i % 2 == 0 ? "01" : "02");
    }
    addresses += "03 bb 01 MO 0.0.0.0 x\n04 bb 01 RS 0.0.0.0 x\n";
    Write("address.ini", addresses);
    Write("network.ini", "01 0010 1000 0100 a\n02 0010 1000 0100 b\n"
                         "03 0010 1000 0100 c\n04 0010 1000 0100 d\n");
    ASSERT_EQ(store->LoadAddresses(), 302);
    ASSERT_EQ(store->LoadNetworks(), 4);
    store->ClassifyNetworks();
    EXPECT_EQ(store->NetworkTable[0].kind, kNetworkModemOnly);
    EXPECT_EQ(store->NetworkTable[1].kind, kNetworkModemOnly);
    EXPECT_EQ(store->NetworkTable[2].kind, kNetworkMixed); // left out: keeps its kind
    EXPECT_EQ(store->NetworkTable[3].kind, kNetworkDirectOnly);
    // The 46 runs left out raise a single warning box, naming address.ini and giving ": 46.".
    ASSERT_EQ(boxes.Count(), 1u);
    const QString text = boxes.Texts().front();
    EXPECT_TRUE(text.contains("address.ini")) << text.toStdString();
    EXPECT_TRUE(text.contains(": 46.")) << text.toStdString();
}

// ---- the sample site ----

TEST_F(DataFilesTest, SampleSiteLoadsWithoutComplaint) {
    // HABITRA_SOURCE_DIR is supplied at build time and points at the source tree holding the
    // example site.
    const QDir site(QStringLiteral(HABITRA_SOURCE_DIR "/examples/site"));
    for (const char* name :
         {"language.ini", "address.ini", "network.ini", "extra_settings.ini", "dialup.ini"}) {
        // QFile::copy does not overwrite an existing file, so the language file from SetUp has to
        // be removed first.
        QFile::remove(dir.FilePath(name));
        ASSERT_TRUE(QFile::copy(site.filePath(name), dir.FilePath(name))) << name;
    }
    const int addresses = store->LoadAddresses();
    const int networks = store->LoadNetworks();
    // The sample's extra settings give one line per address row.
    EXPECT_EQ(store->LoadExtraSettings(), addresses);
    store->ClassifyNetworks();
    EXPECT_GT(store->LoadDialups(), 0);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(store->settings.extendedColumns, 1);
    ASSERT_GT(addresses, 0);
    ASSERT_GT(networks, 0);

    std::map<QString, int> kindsSeen;
    std::set<int> tcpPorts;
    for (int i = 0; i < addresses; ++i) {
        const AddressRecord& row = store->AddressTable[i];
        ++kindsSeen[row.linkKind];
        // Every sample row fills its first extra field with the full eight units.
        EXPECT_EQ(row.extra[0].size(), 8);
        if (row.linkKind == "IP") {
            EXPECT_EQ(row.ipText, "127.0.0.1");
            EXPECT_EQ(row.ipOctets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
            tcpPorts.insert(row.port);
        }
    }
    EXPECT_GE(kindsSeen["RS"], 2);
    EXPECT_GE(kindsSeen["MO"], 2);
    EXPECT_GE(kindsSeen["IP"], 2);
    EXPECT_EQ(tcpPorts, (std::set<int>{10001, 10002, 10003, 10004, 10005, 10006}));
    std::set<int> networkKinds;
    for (int n = 0; n < networks; ++n) {
        networkKinds.insert(store->NetworkTable[n].kind);
    }
    EXPECT_TRUE(networkKinds.count(kNetworkModemOnly));
    EXPECT_TRUE(networkKinds.count(kNetworkDirectOnly));
}

} // namespace
