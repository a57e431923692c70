// The result steps of the reading worker: error rows, concentrator pairs and calculator rows,
// with the texts shown for them and their lines of the run's hex dump.

#include "reading/COdczytDlg.h"

#include "platform/SafeFormat.h"
#include "reading/ResultRows.h"
#include "shell/CMatrix.h"

#include <mutex>

using namespace odczyt;

namespace {

// The run row of queue entry `z`: its address's list position, moved down by the
// concentrator pairs before it.
int RowOf(const std::array<int, 2000>& selectedItems, int z, int concentratorRows) {
    return selectedItems[static_cast<std::size_t>(z)] + concentratorRows;
}

// The kind of the last results; the data tab reads it under the same lock.
void SetRecordKind(const QString& kind) {
    const std::lock_guard lock(theMatrix.resultLock);
    theMatrix.settings.recordKind = kind;
}

} // namespace

void COdczytDlg::ErrorRow(int z, const AddressRecord& entry) {
    const int p = RowOf(m_selectedItems, z, m_concentratorRows);
    // A position beyond the table has no row to write.
    if (theMatrix.RunResultTable.Contains(p)) {
        reading::WriteErrorRow(theMatrix.RunResultTable[p], entry);
    }
}

bool COdczytDlg::ConcentratorPairFits(int z) const {
    const int p = RowOf(m_selectedItems, z, m_concentratorRows);
    return theMatrix.RunResultTable.Contains(p) && theMatrix.RunResultTable.Contains(p + 1);
}

void COdczytDlg::ConcentratorStep(int z, const AddressRecord& entry,
                                  std::span<const std::uint8_t> buffer, int start, int received,
                                  const QString& date, const QString& time) {
    SetRecordKind(QStringLiteral("KONCENTRATOR"));
    m_decoder.AnalyzeFrame(buffer, start, received);
    m_rawLog += reading::ConcentratorLogHead(m_decoder);
    SetItemText(kServiceText, reading::ConcentratorServiceText(m_decoder, m_texts));

    const int p = RowOf(m_selectedItems, z, m_concentratorRows);
    if (ConcentratorPairFits(z)) {
        reading::WriteConcentratorRows(theMatrix.RunResultTable[p], theMatrix.RunResultTable[p + 1],
                                       entry, m_decoder, {date, time}, Text(31, "THREAD"));
    }
    QString data = Text(7, "THREAD") + u' ' + date + QStringLiteral("\r\n") + Text(8, "THREAD") +
                   u' ' + time + u'\n';
    const QString inputFormat = Text(22, "THREAD");
    for (int i = 0; i < 16; ++i) {
        const QString& value = m_decoder.inputTexts[static_cast<std::size_t>(i)];
        data += platform::SafeFormat(inputFormat, {i + 1, value}) + QStringLiteral("\r\n");
        m_rawLog += u';' + value + QStringLiteral(";m3");
        SetItemText(kDataText, data);
    }
    m_rawLog += QStringLiteral("\r\n");
    ++m_concentratorRows;
}

void COdczytDlg::CalculatorStep(int z, const AddressRecord& entry,
                                std::span<const std::uint8_t> buffer, int start, int received,
                                const QString& date, const QString& time) {
    const SettingsBlock& settings = theMatrix.settings;
    SetRecordKind(QStringLiteral("PRZELICZNIK"));
    m_decoder.AnalyzeFrame(buffer, start, received);
    reading::FillTemperatureDifference(m_decoder);
    if (settings.extendedColumns == 1) {
        reading::RecomputeCounters(m_decoder, entry);
    }
    const reading::EntryTime at{date, time};
    const QString data =
        reading::CalculatorDataText(m_decoder, m_texts, at, theMatrix.extraColumnTitles);
    SetItemText(kDataText, data);
    const QString service = reading::CalculatorServiceText(m_decoder, m_texts);
    SetItemText(kServiceText, service);
    m_rawLog += QStringLiteral("-----------------------------------------------\r\n") + service +
                QStringLiteral("\r\n") + data;

    const int p = RowOf(m_selectedItems, z, m_concentratorRows);
    if (theMatrix.RunResultTable.Contains(p)) {
        reading::WriteCalculatorRow(theMatrix.RunResultTable[p], entry, m_decoder, at);
    }
}
