#pragma once

// The result rows of a reading run and the texts shown for a decoded answer.

#include "links/CAnalizaMBUS.h"
#include "shell/CCzytnikINI.h"
#include "shell/CMatrix.h"

#include <QString>

#include <array>

// Texts of the answering meter, chosen by its manufacturer text.
QString MeterSerialText(const CAnalizaManager& results);
QString MeterIdText(const CAnalizaManager& results);
QString MeterManufacturerText(const CAnalizaManager& results);
QString MeterStatusText(const CAnalizaManager& results);
QString MeterStatusCodeText(const CAnalizaManager& results);

namespace reading {

// Result columns by number.
namespace column {
inline constexpr int kDescription = 0;
inline constexpr int kNetworkId = 1;
inline constexpr int kQueueAddress = 2;
inline constexpr int kAnswerAddress = 3;
inline constexpr int kMeterId = 4;
inline constexpr int kStatusCode = 5;
inline constexpr int kReadDate = 6;
inline constexpr int kReadTime = 7;
inline constexpr int kFirstInput = 26;
inline constexpr int kFirstExtra = 58;
} // namespace column

// The date and time texts of one queue entry's rows.
struct EntryTime {
    QString date;
    QString time;
};

// The error row of an entry: description, network, address and "NULL" as the meter.
void WriteErrorRow(ResultRecord& row, const AddressRecord& entry);

// Fills in the temperature difference from the flow and return temperatures when the answer
// has none and both are plain values.
void FillTemperatureDifference(CAnalizaManager& results);

// The four counters with the start values and pulse weights of the additional columns.
void RecomputeCounters(CAnalizaManager& results, const AddressRecord& entry);

// The data text of a calculator's answer: the values, one line each.
QString CalculatorDataText(const CAnalizaManager& results, const CCzytnikINI& texts,
                           const EntryTime& at, const std::array<QString, 4>& counterTitles);

// The service text of a calculator's answer: the meter's identification.
QString CalculatorServiceText(const CAnalizaManager& results, const CCzytnikINI& texts);

// The calculator row of an entry.
void WriteCalculatorRow(ResultRecord& row, const AddressRecord& entry,
                        const CAnalizaManager& results, const EntryTime& at);

// The service text of a concentrator's answer.
QString ConcentratorServiceText(const CAnalizaManager& results, const CCzytnikINI& texts);

// The first part of a concentrator's decoded hex-dump line, up to its operating time.
QString ConcentratorLogHead(const CAnalizaManager& results);

// The concentrator pair: the names row (input names) and the values row (input values).
void WriteConcentratorRows(ResultRecord& names, ResultRecord& values, const AddressRecord& entry,
                           const CAnalizaManager& results, const EntryTime& at,
                           const QString& namesMarker);

} // namespace reading
