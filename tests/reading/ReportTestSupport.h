#pragma once

// The language texts, result rows and file helpers of the run report and data tab tests.

#include "reading/DateTexts.h"
#include "shell/CMatrix.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace reporttest {

// Titles whose lengths stay within their default widths, so cells keep their places.
inline constexpr char kLanguage[] = "[TAB2]\n"
                                    "1=Wyniki odczytu\n2=Eksport do arkusza\n3=Lp.\n4=Opis\n"
                                    "5=Sieć\n6=Adres\n7=Nr licznika\n8=Status\n9=Data\n"
                                    "10=Czas\n11=Czas pracy\n12=Energia\n13=Objętość\n"
                                    "14=Przepływ\n15=Moc\n16=T zasil.\n17=T powr.\n18=Różnica\n"
                                    "19=Kol. 1\n20=Kol. 2\n21=Kol. 3\n22=Kol. 4\n23=Odczyty\n"
                                    "24=Przepływ max\n25=Moc max\n26=Czas pracy z błędem\n"
                                    "27=Przepływ 2\n28=T zasil. 2\n29=T powr. 2\n"
                                    "[MSG_BOX]\n1=Zapisano arkusz.\n"
                                    "[MSG_TEMPLATE]\n2=Nie można otworzyć pliku:\n";

// A calculator row: every written column holds a text of its own.
inline ResultRecord CalculatorRow(int n, const QString& description) {
    ResultRecord row;
    row[0] = description;
    row[1] = QStringLiteral("%1").arg(n % 100, 2, 10, QChar(u'0'));
    row[2] = QStringLiteral("bb");
    row[3] = QStringLiteral("%1").arg(n, 2, 16, QChar(u'0'));
    row[4] = QStringLiteral("%1").arg(12345600 + n);
    row[5] = QStringLiteral("0");
    row[6] = QStringLiteral("13-03-05");
    row[7] = QStringLiteral("14m05s09");
    for (int c = 8; c <= 25; ++c) {
        row[c] = QStringLiteral("v%1r%2").arg(c).arg(n);
    }
    for (int i = 0; i < 16; ++i) {
        row.inputValues(i) = QStringLiteral("in%1r%2").arg(i + 1).arg(n);
    }
    for (int i = 0; i < 4; ++i) {
        row.extraColumns(i) = QStringLiteral("x%1r%2").arg(i + 1).arg(n);
    }
    return row;
}

// An error row of a silent meter.
inline ResultRecord ErrorRow(const QString& address, const QString& description) {
    ResultRecord row;
    row[0] = description;
    row[1] = QStringLiteral("01");
    row[3] = address;
    row[4] = QStringLiteral("NULL");
    return row;
}

// The data store with the sample texts in a fresh working directory, put back afterwards.
class ReportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        saved_.languagePath = theMatrix.languagePath;
        saved_.textsPath = theMatrix.texts.FileName();
        theMatrix.languagePath = dir.FilePath("language.ini");
        theMatrix.texts.SetFileName(theMatrix.languagePath);
        theMatrix.settings = SettingsBlock{};
        theMatrix.extraColumnTitles = {QStringLiteral("Licznik 1"), QStringLiteral("Licznik 2"),
                                       QStringLiteral("Licznik 3"), QStringLiteral("Licznik 4")};
        theMatrix.selectionName = QStringLiteral("CalaM");
        SetRows({});
    }
    void TearDown() override {
        SetRows({});
        theMatrix.ReadingQueue[0] = AddressRecord{};
        theMatrix.selectionName.clear();
        theMatrix.extraColumnTitles = {};
        theMatrix.settings = SettingsBlock{};
        theMatrix.languagePath = saved_.languagePath;
        theMatrix.texts.SetFileName(saved_.textsPath);
    }

    // ResultTable holds exactly these rows.
    static void SetRows(const std::vector<ResultRecord>& rows) {
        for (int r = 0; r < 8; ++r) {
            theMatrix.ResultTable[r] = ResultRecord{};
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            theMatrix.ResultTable[static_cast<int>(r)] = rows[r];
        }
        theMatrix.resultCount = static_cast<int>(rows.size());
    }

    bool MakeDataFolder() const { return QDir(dir.Path()).mkdir(QStringLiteral("Data")); }

    // The files of the Data folder.
    QStringList DataFiles() const {
        return QDir(dir.FilePath("Data"))
            .entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }

    testsupport::ScopedWorkDir dir;
    testsupport::MessageBoxRecorder boxes;

private:
    struct {
        QString languagePath;
        QString textsPath;
    } saved_;
};

inline std::int64_t Now() {
    return QDateTime::currentSecsSinceEpoch();
}

// The moment between `from` and `to` whose "date time" texts appear in `name`, if any.
inline std::optional<std::int64_t> MomentIn(const QString& name, std::int64_t from,
                                            std::int64_t to) {
    for (std::int64_t t = from; t <= to; ++t) {
        if (name.contains(FormatShortDateYmd(t) + u' ' + FormatTimeHms(t))) {
            return t;
        }
    }
    return std::nullopt;
}

// A whole file as UTF-16LE without byte-order mark; empty when it cannot be read or its
// length is odd.
inline std::optional<QString> ReadUtf16(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                              bytes.size() / 2);
}

// The lines of a text in which every line ends with CR LF; empty when one does not.
inline std::optional<QStringList> CrLfLines(const QString& text) {
    if (text.isEmpty()) {
        return QStringList{};
    }
    if (!text.endsWith(QStringLiteral("\r\n"))) {
        return std::nullopt;
    }
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const auto& line : lines) {
        if (line.contains(u'\r') || line.contains(u'\n')) {
            return std::nullopt;
        }
    }
    return lines;
}

} // namespace reporttest
