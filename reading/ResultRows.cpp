/*
 * Turns a decoded meter answer into display texts and result rows. The Meter helpers choose their
 * text by the code in headerTexts[1]. With "0000" the serial is headerTexts[0], id, manufacturer
 * and status are empty, and the status code is errorCodeText. FillTemperatureDifference and
 * RecomputeCounters rewrite temperatureTexts[6] and counterTexts in place. The data text and the
 * calculator row read those fields, so the derived values appear only if the two run first. The
 * row writers set only their own columns and leave the rest of a row as it was.
 */
#include "reading/ResultRows.h"

#include "platform/SafeFormat.h"
#include "reading/ReadingQueue.h"

#include <QByteArray>

#include <charconv>

namespace {

const QString kThread = QStringLiteral("THREAD");
const QString kLineEnd = QStringLiteral("\r\n");
const QString kZeroCode = QStringLiteral("0000");
const QString kMakerCode = QStringLiteral("3a4f");

// A text read as a floating-point number with a decimal point, as atof reads it: leading
// blanks, a sign, digits, a point, more digits, an exponent; 0 when it does not begin with one.
double LeadingDouble(const QString& text) {
    qsizetype i = 0;
    // The skipped blanks are the space and '\t' through '\r', the set isspace accepts in the C
    // locale.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    QByteArray number = text.mid(i).toLatin1();
    // from_chars rejects a leading '+', so the sign is dropped here to read "+2.5" as 2.5.
    if (number.startsWith('+')) {
        number.remove(0, 1);
    }
    double value = 0;
    // Parsing stops at the first character that cannot continue the number, and only a point
    // counts as decimal. "2.5 imp" reads 2.5, and "0,5" reads 0.
    const auto result = std::from_chars(number.constData(), number.constData() + number.size(),
                                        value, std::chars_format::general);
    // Text with no number, or a number out of double's range, gives 0.
    return result.ec == std::errc() ? value : 0.0;
}

// The search starts at index 1, so a '!' in first place does not count. "!12" gives false and
// "12!" gives true.
bool HoldsMarkAfterFirst(const QString& text) {
    return text.indexOf(u'!', 1) >= 0;
}

} // namespace

// A "0000" code takes the serial from headerTexts[0]. Any other code takes the fabrication number.
QString MeterSerialText(const CAnalizaManager& results) {
    return results.headerTexts[1] == kZeroCode ? results.headerTexts[0]
                                               : results.fabricationNumberText;
}

QString MeterIdText(const CAnalizaManager& results) {
    return results.headerTexts[1] == kZeroCode ? QString() : results.headerTexts[0];
}

QString MeterManufacturerText(const CAnalizaManager& results) {
    const QString& code = results.headerTexts[1];
    if (code == kZeroCode) {
        return QString();
    }
    // The one code kMakerCode is shown as a name. Any other code is shown as its raw text.
    return code == kMakerCode ? QStringLiteral("OSTRIVAN") : code;
}

QString MeterStatusText(const CAnalizaManager& results) {
    return results.headerTexts[1] == kZeroCode ? QString() : results.headerTexts[7];
}

QString MeterStatusCodeText(const CAnalizaManager& results) {
    return results.headerTexts[1] == kZeroCode ? results.errorCodeText : QString();
}

namespace reading {

// Only these four columns are set, and the rest of the row keeps what it held.
void WriteErrorRow(ResultRecord& row, const AddressRecord& entry) {
    row[column::kDescription] = entry.description;
    row[column::kNetworkId] = entry.networkId;
    row[column::kAnswerAddress] = entry.primaryAddress;
    row[column::kMeterId] = QStringLiteral("NULL");
}

// Nothing happens when the answer already has a difference, when either temperature is empty, or
// when either holds '!' after its first character.
void FillTemperatureDifference(CAnalizaManager& results) {
    auto& texts = results.temperatureTexts;
    const QString& flow = texts[3];
    const QString& back = texts[0];
    if (!texts[6].isEmpty() || flow.isEmpty() || back.isEmpty() || HoldsMarkAfterFirst(flow) ||
        HoldsMarkAfterFirst(back)) {
        return;
    }
    auto& values = results.temperatureValues;
    values[6] = values[3] - values[0];
    // The decimals follow the flow text's digits after its comma. "45,25" has size 5 and the comma
    // at 2, so 5-2-1 gives "%.2f". With no comma indexOf is -1, so "45" also gives 2.
    const qsizetype decimals = flow.size() - flow.indexOf(u',') - 1;
    const QString format = QStringLiteral("%.") + QString::number(decimals) + u'f';
    // Flow 45.25 and return 30.10 give 15.15, formatted "15.15" and then turned into "15,15".
    texts[6] = platform::SafeFormat(format, {values[6]});
    CAnalizaMBUS::DotToComma(texts[6]);
}

// An empty counter is left empty. Otherwise its value is the start from extra[4+k] plus the
// counter times the weight from extra[8+k], or the counter alone when no weight is given.
void RecomputeCounters(CAnalizaManager& results, const AddressRecord& entry) {
    for (std::size_t k = 0; k < 4; ++k) {
        if (results.counterTexts[k].isEmpty()) {
            continue;
        }
        const double start = DecimalPrefix(entry.extra[4 + k]);
        const QString& weight = entry.extra[8 + k];
        // Start "100", weight "0.5" and counter 40 give 100 + 0.5 * 40 = 120. A weight written
        // "0,5" reads 0 and leaves only the start.
        const double value = weight.isEmpty()
                                 ? start + results.counterValues[k]
                                 : start + LeadingDouble(weight) * results.counterValues[k];
        results.counterTexts[k] = platform::SafeFormat(results.numberFormats[3 + k], {value});
    }
    // Every counter text gets the comma, including ones that were empty or not recomputed.
    for (auto& text : results.counterTexts) {
        CAnalizaMBUS::DotToComma(text);
    }
}

// Date, time, energy, volume, flow and return temperature lines are always written. Every other
// line appears only when its value text is non-empty.
QString CalculatorDataText(const CAnalizaManager& r, const CCzytnikINI& texts, const EntryTime& at,
                           const std::array<QString, 4>& counterTitles) {
    const auto label = [&texts](int key) { return texts.GetValue(key, kThread); };
    // A label, a blank and a value, then the line end.
    const auto line = [&label](int key, const QString& value) {
        return label(key) + u' ' + value + kLineEnd;
    };
    QString data = QStringLiteral("-------------------") + label(29) +
                   QStringLiteral("------------------\r\n");
    data += line(7, at.date);
    data += line(8, at.time);
    // No blank is put between this label and the unit, unlike the lines built by line().
    data += label(9) + r.unitTexts[0] + r.energyTexts[0] + kLineEnd;
    if (!r.energyTexts[3].isEmpty()) {
        data += label(10) + r.unitTexts[1] + r.energyTexts[3] + kLineEnd;
    }
    data += line(11, r.volumeTexts[0]);
    for (std::size_t k = 0; k < 4; ++k) {
        if (!r.counterTexts[k].isEmpty()) {
            data +=
                counterTitles[k] + u' ' + r.counterUnits[k] + u' ' + r.counterTexts[k] + kLineEnd;
        }
    }
    if (!r.flowTexts[0].isEmpty()) {
        data += line(12, r.flowTexts[0]);
    }
    if (!r.flowTexts[3].isEmpty()) {
        data += line(33, r.flowTexts[3]);
    }
    if (!r.flowTexts[1].isEmpty()) {
        data += line(37, r.flowTexts[1]);
    }
    // The second power line follows the first whenever the first is present, even when
    // powerTexts[4] is empty.
    if (!r.powerTexts[0].isEmpty()) {
        data += line(13, r.unitTexts[2] + r.powerTexts[0]);
        data += line(34, r.unitTexts[4] + r.powerTexts[4]);
    }
    if (!r.timeTexts[0].isEmpty()) {
        data += line(14, r.timeTexts[0]);
    }
    if (!r.timeTexts[2].isEmpty()) {
        data += line(35, r.timeTexts[2]);
    }
    data += line(15, r.temperatureTexts[3]);
    if (!r.temperatureTexts[4].isEmpty()) {
        data += line(38, r.temperatureTexts[4]);
    }
    data += line(16, r.temperatureTexts[0]);
    if (!r.temperatureTexts[1].isEmpty()) {
        data += line(39, r.temperatureTexts[1]);
    }
    if (!r.temperatureTexts[6].isEmpty()) {
        data += line(17, r.temperatureTexts[6]);
    }
    // The check uses the status from headerTexts[7], but the line shows errorCodeText.
    if (!MeterStatusText(r).isEmpty()) {
        data += line(5, r.errorCodeText);
    }
    // This last part has no line end.
    if (!r.taggedValueText.isEmpty()) {
        data += label(6) + u' ' + r.taggedValueText;
    }
    return data;
}

QString CalculatorServiceText(const CAnalizaManager& r, const CCzytnikINI& texts) {
    const auto line = [&texts](int key, const QString& value) {
        return texts.GetValue(key, kThread) + u' ' + value + kLineEnd;
    };
    QString service;
    // The date line is written only for a text exactly ten characters long.
    if (r.dateText.size() == 10) {
        service += line(36, r.dateText);
    }
    service += line(1, MeterSerialText(r));
    if (const QString id = MeterIdText(r); !id.isEmpty()) {
        service += line(40, id);
    }
    if (const QString maker = MeterManufacturerText(r); !maker.isEmpty()) {
        service += line(41, maker);
    }
    service += line(3, r.headerTexts[2]);
    service += line(4, r.headerTexts[3]);
    service += line(2, r.headerTexts[4] + QStringLiteral(" HEX"));
    if (const QString status = MeterStatusText(r); !status.isEmpty()) {
        service += line(42, status);
    }
    if (const QString code = MeterStatusCodeText(r); !code.isEmpty()) {
        service += line(5, code);
    }
    return service;
}

// Columns 0 to 7 take identity, address and read time. The 18 values fill columns 8 to 25 in the
// order listed, and extra[0..3] fill 58 to 61.
void WriteCalculatorRow(ResultRecord& row, const AddressRecord& entry, const CAnalizaManager& r,
                        const EntryTime& at) {
    row[column::kDescription] = entry.description;
    row[column::kNetworkId] = entry.networkId;
    // Here the queue address is the secondary address. The error row puts the primary address in
    // the answer column.
    row[column::kQueueAddress] = entry.secondaryAddress;
    row[column::kAnswerAddress] = r.headerTexts[4];
    row[column::kMeterId] = MeterSerialText(r);
    row[column::kStatusCode] = r.errorCodeText;
    row[column::kReadDate] = at.date;
    row[column::kReadTime] = at.time;
    const QString values[18] = {
        r.timeTexts[0],        r.timeTexts[2],        r.energyTexts[0],      r.volumeTexts[0],
        r.counterTexts[0],     r.counterTexts[1],     r.counterTexts[2],     r.counterTexts[3],
        r.flowTexts[0],        r.flowTexts[3],        r.flowTexts[1],        r.powerTexts[0],
        r.powerTexts[4],       r.temperatureTexts[3], r.temperatureTexts[4], r.temperatureTexts[0],
        r.temperatureTexts[1], r.temperatureTexts[6],
    };
    for (int i = 0; i < 18; ++i) {
        row[8 + i] = values[i];
    }
    for (int i = 0; i < 4; ++i) {
        row[column::kFirstExtra + i] = entry.extra[static_cast<std::size_t>(i)];
    }
}

// Four label lines: serial, hex address, headerTexts[2] and headerTexts[3]. The last line has no
// line end.
QString ConcentratorServiceText(const CAnalizaManager& r, const CCzytnikINI& texts) {
    const auto label = [&texts](int key) { return texts.GetValue(key, kThread) + u' '; };
    return label(1) + MeterSerialText(r) + kLineEnd + label(2) + r.headerTexts[4] +
           QStringLiteral(" HEX") + kLineEnd + label(3) + r.headerTexts[2] + kLineEnd + label(4) +
           r.headerTexts[3];
}

QString ConcentratorLogHead(const CAnalizaManager& r) {
    // Fields are joined by ';' with headerTexts[5] in brackets:
    // "<serial>;<h4>;[<h5>];<h6>;<error>;<h1>;<t3>;h:t1;<t0>;h".
    return MeterSerialText(r) + u';' + r.headerTexts[4] + QStringLiteral(";[") + r.headerTexts[5] +
           QStringLiteral("];") + r.headerTexts[6] + u';' + r.errorCodeText + u';' +
           r.headerTexts[1] + u';' + r.timeTexts[3] + QStringLiteral(";h:t1;") + r.timeTexts[0] +
           QStringLiteral(";h");
}

void WriteConcentratorRows(ResultRecord& names, ResultRecord& values, const AddressRecord& entry,
                           const CAnalizaManager& r, const EntryTime& at,
                           const QString& namesMarker) {
    // The names row gets only the marker and the 16 input names in columns 26 to 41. The values
    // row gets address, serial, date, time and the 16 input texts.
    names[column::kMeterId] = namesMarker;
    values[column::kAnswerAddress] = r.headerTexts[4];
    values[column::kMeterId] = MeterSerialText(r);
    values[column::kReadDate] = at.date;
    values[column::kReadTime] = at.time;
    for (int i = 0; i < 16; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        names[column::kFirstInput + i] = entry.inputNames[slot];
        values[column::kFirstInput + i] = r.inputTexts[slot];
    }
}

} // namespace reading
