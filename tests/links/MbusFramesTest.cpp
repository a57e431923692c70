// The decoder on the public libmbus test frames: every frame decodes without a fault, and
// the heat-meter frames give the values of libmbus's normalised readings.

#include "links/CAnalizaMBUS.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Root of the libmbus frame folders, made by pasting the compile-time HABITRA_FRAMES_DIR string
// literal in front of "/libmbus". Every path helper and the skip check resolve under it.
QString FramesDir() {
    return QStringLiteral(HABITRA_FRAMES_DIR "/libmbus");
}

// The bytes of a .hex file (pairs of hex digits; a lone digit is one byte too); nullopt when
// the file holds something else.
std::optional<Bytes> ReadHexFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Bytes bytes;
    for (const QByteArray& token : file.readAll().simplified().split(' ')) {
        // After simplified() every whitespace run is one space and the ends are trimmed, so an
        // empty token only comes from an empty file. That file gives an empty byte vector, not
        // nullopt.
        if (token.isEmpty()) {
            continue;
        }
        bool ok = false;
        const uint value = token.toUInt(&ok, 16);
        // toUInt in base 16 would also accept longer runs, so the size check rejects any token
        // over two characters. For example "6" gives byte 0x06, while "068" makes the whole file
        // nullopt.
        if (!ok || token.size() > 2) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Names are sorted, so frames are decoded and traced in a stable order. A folder that does not
// exist gives an empty list.
QStringList HexFiles(const QString& folder) {
    QStringList paths;
    const QDir dir(FramesDir() + QLatin1Char('/') + folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.hex")}, QDir::Files, QDir::Name)) {
        paths << dir.filePath(name);
    }
    return paths;
}

// Offset of the first 0x68 byte, the M-Bus long-frame start, so leading bytes before the frame are
// passed over. For bytes 00 68 … the result is 1. With no 0x68 the frame is taken to start at 0.
int FrameStart(const Bytes& bytes) {
    const auto it = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x68});
    return it == bytes.end() ? 0 : static_cast<int>(it - bytes.begin());
}

// Expands to a bare if statement inside the calling test body, so GTEST_SKIP returns from that
// test. It must run before anything else in the test.
#define SKIP_WITHOUT_FRAMES()                                                                      \
    if (!QFileInfo::exists(FramesDir())) {                                                         \
        GTEST_SKIP() << "the public M-Bus frames are not at " << FramesDir().toStdString();        \
    }

// ---------------------------------------------------------------------------------------------

TEST(MbusFrames, EveryFrameDecodesWithoutFault) {
    SKIP_WITHOUT_FRAMES();
    int frames = 0;
    // One decoder serves every call in this test, so each AnalyzeFrame starts from whatever state
    // the previous frame or cut left.
    CAnalizaMBUS decoder;
    for (const char* folder : {"test-frames", "error-frames", "unsupported-frames"}) {
        for (const QString& path : HexFiles(QString::fromLatin1(folder))) {
            SCOPED_TRACE(path.toStdString());
            const std::optional<Bytes> frame = ReadHexFile(path);
            // ASSERT ends the whole test at the first file that is not valid hex, instead of only
            // skipping that file.
            ASSERT_TRUE(frame.has_value());
            ++frames;
            // The start is taken from the full frame and kept for every cut, so short cuts hand
            // the decoder a start at or past the given length. For example, start 1 with cut 0.
            const int start = FrameStart(*frame);
            // Exact-size copies of every cut, so that a read past the bytes is caught by the
            // sanitizers.
            for (std::size_t cut = 0; cut <= frame->size(); ++cut) {
                // cut runs from 0 to size inclusive, so both the empty vector and the complete
                // frame are passed. A 20-byte frame gives 21 calls.
                const Bytes part(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(cut));
                decoder.AnalyzeFrame(part, start, static_cast<int>(cut));
            }
            // Decodes the complete frame once more from the original vector, so the header texts
            // checked below belong to the whole frame.
            decoder.AnalyzeFrame(*frame, start, static_cast<int>(frame->size()));
            // The CI field sits six bytes after the start, following 68 L L 68 C A. When the frame
            // is too short, ci stays 0 and the header check is skipped.
            const std::uint8_t ci = frame->size() > 6u + start ? (*frame)[6u + start] : 0;
            if (ci == 0x72 || ci == 0x76) {
                // Only frames with CI 0x72 or 0x76 are held to header texts of exactly 8 and 4
                // characters.
                EXPECT_EQ(decoder.headerTexts[0].size(), 8);
                EXPECT_EQ(decoder.headerTexts[1].size(), 4);
            }
        }
    }
    // More than 70 readable files across the three folders must have been seen, so an emptied
    // folder fails rather than passing with nothing checked.
    EXPECT_GT(frames, 70);
}

// A public frame with negative binary integers: the EMU meter's power records 04 2B FE FF FF FF
// hold -2 W (libmbus reads -2 as well); the first one is power slot 0.
TEST(MbusFrames, NegativeIntegerPowerIsSigned) {
    SKIP_WITHOUT_FRAMES();
    const std::optional<Bytes> frame = ReadHexFile(
        FramesDir() + QStringLiteral("/test-frames/EMU_EMU-Professional-375-M-Bus.hex"));
    ASSERT_TRUE(frame.has_value());
    CAnalizaMBUS decoder;
    decoder.AnalyzeFrame(*frame, FrameStart(*frame), static_cast<int>(frame->size()));
    // The power is shown in kW with a comma decimal separator, so -2 W appears as -0,002.
    // unitTexts[2] is the power unit that PowerToW reads later.
    EXPECT_EQ(decoder.powerTexts[0], "-0,002");
    EXPECT_DOUBLE_EQ(decoder.powerValues[0], -0.002);
    EXPECT_EQ(decoder.unitTexts[2], " [kW]: ");
}

// ---------------------------------------------------------------------------------------------
// libmbus's normalised reading of a frame.

struct NormRecord {
    QString function;
    int storage = 0;
    std::optional<int> tariff; // present when the record has a DIFE
    // Read only together with the tariff, so it stays 0 for records without a DIFE.
    int device = 0;
    QString unit;
    QString quantity;
    QString valueText;
    double value = 0.0;
    QString rawUnit; // the unit text of the raw reading, such as "On time (hours)"
};

// medium comes from a Medium element outside any DataRecord. The records keep file order, and
// ExpectedOf fills slots in that order.
struct NormReading {
    QString medium;
    std::vector<NormRecord> records;
};

// The XML files declare ISO-8859-1 but are written in UTF-8.
QByteArray ReadXml(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray xml = file.readAll();
    // Rewrites the declaration so the stream reader decodes the bytes as UTF-8. A file that cannot
    // be opened returns an empty array; its reading then has an empty medium and is never taken as
    // a heat meter.
    xml.replace("encoding=\"ISO-8859-1\"", "encoding=\"UTF-8\"");
    return xml;
}

// Turns each DataRecord into a flat map from child element name to its text; a repeated child name
// keeps the last text. The medium is only stored when a pointer is given and the element lies
// outside every record.
std::vector<std::map<QString, QString>> XmlRecords(const QByteArray& xml, QString* medium) {
    std::vector<std::map<QString, QString>> records;
    QXmlStreamReader reader(xml);
    bool inRecord = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("DataRecord")) {
                // inRecord lets the branch below tell record fields apart from header elements
                // that may share their names.
                inRecord = true;
                records.emplace_back();
            } else if (inRecord) {
                const QString name = reader.name().toString();
                // readElementText consumes up to the child's end element, so the next readNext
                // sees the following sibling or the DataRecord end.
                records.back()[name] = reader.readElementText();
            } else if (reader.name() == QLatin1String("Medium") && medium) {
                *medium = reader.readElementText();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("DataRecord")) {
            inRecord = false;
        }
    }
    // Any parse error discards every record, so a damaged file behaves like an empty one.
    return reader.hasError() ? std::vector<std::map<QString, QString>>{} : records;
}

NormReading ReadNorm(const QString& hexPath) {
    QString base = hexPath;
    // Drops the four characters of ".hex" so the two XML names can be built beside the frame.
    base.chop(4);
    NormReading reading;
    const auto norm = XmlRecords(ReadXml(base + QStringLiteral(".norm.xml")), &reading.medium);
    const auto raw = XmlRecords(ReadXml(base + QStringLiteral(".xml")), nullptr);
    // Normalised and raw records are paired by index. The nth raw record only supplies the unit
    // text of the nth normalised record.
    for (std::size_t i = 0; i < norm.size(); ++i) {
        const auto& r = norm[i];
        NormRecord rec;
        const auto get = [&](const char* key) {
            const auto it = r.find(QString::fromLatin1(key));
            return it == r.end() ? QString() : it->second;
        };
        rec.function = get("Function");
        rec.storage = get("StorageNumber").toInt();
        // A Tariff element marks a record with a DIFE. Records without one keep tariff empty,
        // which ExpectedOf reads as noDife.
        if (r.count(QStringLiteral("Tariff"))) {
            rec.tariff = get("Tariff").toInt();
            rec.device = get("Device").toInt();
        }
        rec.unit = get("Unit");
        rec.quantity = get("Quantity");
        rec.valueText = get("Value");
        // A value that is not numeric reads as 0.
        rec.value = rec.valueText.toDouble();
        // When the raw file has fewer records, rawUnit stays empty, and SecondsPer later turns
        // that into NaN.
        if (i < raw.size()) {
            const auto it = raw[i].find(QStringLiteral("Unit"));
            rec.rawUnit = it == raw[i].end() ? QString() : it->second;
        }
        reading.records.push_back(rec);
    }
    return reading;
}

// A medium counts only when it starts with "Heat" and has no "Cost" anywhere in it.
bool IsHeatMeter(const NormReading& reading) {
    return reading.medium.startsWith(QLatin1String("Heat")) &&
           !reading.medium.contains(QLatin1String("Cost"));
}

// ---------------------------------------------------------------------------------------------
// What the decoder must show for a reading, following its own slot rules over libmbus's records.

bool InstantOrError(const NormRecord& r) {
    // Used for energy, volume, power and temperature difference. Maximum, minimum and other
    // functions are not counted for these.
    return r.function == QLatin1String("Instantaneous value") ||
           r.function == QLatin1String("Value during error state");
}

bool NotMinimum(const NormRecord& r) {
    // Flow and temperature slots also take maximum values; only the remaining functions, such as
    // minimum, are passed over.
    return r.function == QLatin1String("Instantaneous value") ||
           r.function == QLatin1String("Value during error state") ||
           r.function == QLatin1String("Maximum value");
}

bool Is(const NormRecord& r, const char* quantity) {
    return r.quantity == QLatin1String(quantity);
}

// A record with a single DIFE 0x40 (subunit 1), which a meter of another maker stores in
// the ordinary volume slots.
bool SubunitOne(const NormRecord& r) {
    // tariff 0 means a DIFE is present with zero tariff bits. Storage numbers 0 and 1 are both
    // accepted.
    return r.tariff && *r.tariff == 0 && r.device == 1 && r.storage <= 1;
}

struct Expected {
    std::vector<double> energy, volume, power, flow; // slots 0 to 2 in frame order
    // Return temperatures fill from slot 0 and flow temperatures from slot 3. A temperature
    // difference always goes to slot 6.
    std::array<std::optional<double>, 7> temperatures;
    std::optional<double> time0, time2; // seconds
    QString time0Unit, time2Unit;
    std::optional<double> fabrication;
    // Only the low byte of the flags is kept.
    std::optional<int> errorFlags;
    QString date;
};

// Records are walked in reading order through an else-if chain, so each record feeds at most one
// slot.
Expected ExpectedOf(const NormReading& reading) {
    Expected e;
    // With two flow temperatures and one return temperature, the flow values land in slots 3 and 4
    // and the return value in slot 0. Past the third return record, return values run into the
    // flow slots, and a later write replaces an earlier one.
    int flowTemp = 3;
    int returnTemp = 0;
    const auto push = [](std::vector<double>& group, double v) {
        // Each group keeps only its first three matching records; later ones are dropped.
        if (group.size() < 3) {
            group.push_back(v);
        }
    };
    for (const NormRecord& r : reading.records) {
        const bool noDife = !r.tariff;
        if (Is(r, "Energy") && InstantOrError(r) && noDife) {
            push(e.energy, r.value);
        } else if (Is(r, "Volume") && InstantOrError(r) && (noDife || SubunitOne(r))) {
            push(e.volume, r.value);
        } else if (Is(r, "Power") && InstantOrError(r) && noDife) {
            push(e.power, r.value);
        } else if (Is(r, "Volume flow") && NotMinimum(r) && noDife) {
            push(e.flow, r.value);
        } else if (Is(r, "Flow temperature") && NotMinimum(r) && noDife) {
            // A fifth flow temperature would reach slot 7, so the check drops it.
            if (flowTemp < 7) {
                e.temperatures[static_cast<std::size_t>(flowTemp++)] = r.value;
            }
        } else if (Is(r, "Return temperature") && NotMinimum(r) && noDife) {
            if (returnTemp < 7) {
                e.temperatures[static_cast<std::size_t>(returnTemp++)] = r.value;
            }
        } else if (Is(r, "Temperature difference") && InstantOrError(r) && noDife) {
            // Overwrites slot 6 even when a flow temperature was already stored there.
            e.temperatures[6] = r.value;
        } else if ((Is(r, "On time") || Is(r, "Operating time")) && noDife) {
            if (r.function == QLatin1String("Instantaneous value")) {
                e.time0 = r.value;
                e.time0Unit = r.rawUnit;
            } else if (r.function == QLatin1String("Value during error state")) {
                e.time2 = r.value;
                e.time2Unit = r.rawUnit;
            }
        } else if (Is(r, "Fabrication No") && noDife) {
            e.fabrication = r.value;
        } else if (Is(r, "Error flags") && noDife) {
            // The value is truncated to an int before masking, so a reading of 511 becomes 255.
            e.errorFlags = static_cast<int>(r.value) & 0xFF;
        } else if (Is(r, "Time point (date)") && noDife) {
            // The date is compared as text, exactly as libmbus wrote it.
            e.date = r.valueText;
        }
    }
    return e;
}

double EnergyToWh(double value, const QString& unit) {
    if (unit == QLatin1String(" [KWh]: ")) {
        return value * 1e3;
    }
    if (unit == QLatin1String(" [MWh]: ")) {
        return value * 1e6;
    }
    if (unit.startsWith(QLatin1String(" [GJ]"))) {
        return value * 1e9 / 3600.0;
    }
    return std::nan("");
}

// Matches only the unit prefix. An unknown power unit gives NaN and is therefore reported.
double PowerToW(double value, const QString& unit) {
    if (unit.startsWith(QLatin1String(" [kW]"))) {
        return value * 1e3;
    }
    if (unit.startsWith(QLatin1String(" [MW]"))) {
        return value * 1e6;
    }
    return std::nan("");
}

// For example, "On time (hours)" gives 3600, so a decoder value of 12 compares as 43200 s.
double SecondsPer(const QString& rawUnit) {
    if (rawUnit.contains(QLatin1String("(seconds)"))) {
        return 1;
    }
    if (rawUnit.contains(QLatin1String("(minutes)"))) {
        return 60;
    }
    if (rawUnit.contains(QLatin1String("(hours)"))) {
        return 3600;
    }
    if (rawUnit.contains(QLatin1String("(days)"))) {
        return 86400;
    }
    return std::nan("");
}

// Absolute tolerance of 1e-6 plus 1e-9 of b, so for b = 1e6 the limit is about 0.001. A NaN on
// either side never counts as near.
bool Near(double a, double b) {
    return std::abs(a - b) <= 1e-6 + 1e-9 * std::abs(b);
}

// Lists the set bits 1 to 7 as their powers of two; bit 0 is never listed. For example, 6 gives
// "2, 4", 5 gives "4", and 1 gives an empty string.
QString ExpectedFlagList(int flags) {
    if (flags == 0) {
        return QStringLiteral("0");
    }
    QStringList set;
    for (int bit = 1; bit < 8; ++bit) {
        if (flags & (1 << bit)) {
            set << QString::number(1 << bit);
        }
    }
    return set.join(QStringLiteral(", "));
}

// The differences between the decoder's results and what the reading says they must be.
std::vector<std::string> Differences(const CAnalizaMBUS& d, const NormReading& reading) {
    const Expected e = ExpectedOf(reading);
    std::vector<std::string> diffs;
    const auto note = [&](const std::string& what, const QString& got, const QString& want) {
        diffs.push_back(what + ": decoder " + got.toStdString() + ", expected " +
                        want.toStdString());
    };
    // Checks the first three slots of a group. Slots past the expected count must be empty, and
    // the rest must be filled with a value that converts near the wanted one. For example, with
    // two expected energies, a filled energy[2] is reported as "expected empty".
    const auto group = [&](const char* name, const auto& texts, const auto& values,
                           const std::vector<double>& want, auto toNorm) {
        for (std::size_t i = 0; i < 3; ++i) {
            const bool filled = !texts[i].isEmpty();
            if (i >= want.size()) {
                if (filled) {
                    note(std::string(name) + "[" + std::to_string(i) + "]", texts[i], "empty");
                }
            } else if (!filled || !Near(toNorm(values[i]), want[i])) {
                note(std::string(name) + "[" + std::to_string(i) + "]",
                     texts[i] + " = " + QString::number(toNorm(values[i]), 'g', 12),
                     QString::number(want[i], 'g', 12));
            }
        }
    };
    group("energy", d.energyTexts, d.energyValues, e.energy,
          [&](double v) { return EnergyToWh(v, d.unitTexts[0]); });
    // Volume and flow are compared without any unit conversion.
    group("volume", d.volumeTexts, d.volumeValues, e.volume, [](double v) { return v; });
    group("power", d.powerTexts, d.powerValues, e.power,
          [&](double v) { return PowerToW(v, d.unitTexts[2]); });
    group("flow", d.flowTexts, d.flowValues, e.flow, [](double v) { return v; });
    for (std::size_t i = 0; i < 7; ++i) {
        const bool filled = !d.temperatureTexts[i].isEmpty();
        const std::optional<double>& want = e.temperatures[i];
        // Presence must match in both directions before the value itself is compared.
        if (filled != want.has_value() || (want && !Near(d.temperatureValues[i], *want))) {
            note("temperature[" + std::to_string(i) + "]", d.temperatureTexts[i],
                 want ? QString::number(*want) : QStringLiteral("empty"));
        }
    }
    const auto time = [&](std::size_t slot, const std::optional<double>& want,
                          const QString& rawUnit) {
        const bool filled = !d.timeTexts[slot].isEmpty();
        if (filled != want.has_value() ||
            (want && !Near(d.timeValues[slot] * SecondsPer(rawUnit), *want))) {
            note("time[" + std::to_string(slot) + "]", d.timeTexts[slot] + " " + rawUnit,
                 want ? QString::number(*want) + " s" : QStringLiteral("empty"));
        }
    };
    time(0, e.time0, e.time0Unit);
    time(2, e.time2, e.time2Unit);
    if (e.fabrication.has_value() != !d.fabricationNumberText.isEmpty() ||
        (e.fabrication && !Near(d.fabricationNumberText.toDouble(), *e.fabrication))) {
        note("fabrication number", d.fabricationNumberText,
             e.fabrication ? QString::number(*e.fabrication, 'f', 0) : QStringLiteral("empty"));
    }
    // Flags are only checked when the reading has them, so the decoder's error text is free
    // otherwise.
    if (e.errorFlags && d.errorCodeText != ExpectedFlagList(*e.errorFlags)) {
        note("error flags", d.errorCodeText, ExpectedFlagList(*e.errorFlags));
    }
    // Always compared, so a date from the decoder where libmbus has none is reported.
    if (d.dateText != e.date) {
        note("date", d.dateText, e.date);
    }
    return diffs;
}

// Values of the slots that records with a DIFE fill must be values of such records.
std::vector<std::string> DifeSlotDifferences(const CAnalizaMBUS& d, const NormReading& reading) {
    std::vector<std::string> diffs;
    // True when any record carrying a DIFE, of the given quantity, holds a value near the given
    // one.
    const auto found = [&](const char* quantity, double value) {
        return std::any_of(reading.records.begin(), reading.records.end(),
                           [&](const NormRecord& r) {
                               return r.tariff && Is(r, quantity) && Near(r.value, value);
                           });
    };
    const auto check = [&](const std::string& slot, const QString& text, const char* quantity,
                           double value) {
        // Empty slots are never checked, so only values the decoder actually shows must be traced
        // to a record.
        if (!text.isEmpty() && !found(quantity, value)) {
            diffs.push_back(slot + ": decoder " + text.toStdString() + " = " +
                            std::to_string(value) + " matches no " + quantity +
                            " record with a DIFE");
        }
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const QString& unit = d.counterUnits[k];
        const double v = d.counterValues[k];
        if (unit == QLatin1String("[m3]:")) {
            check("counter[" + std::to_string(k) + "]", d.counterTexts[k], "Volume", v);
        } else {
            // A unit that is not MWh is taken as kWh, so a counter of 2.5 becomes 2500 Wh.
            const double wh = unit == QLatin1String("[MWh]:") ? v * 1e6 : v * 1e3;
            check("counter[" + std::to_string(k) + "]", d.counterTexts[k], "Energy", wh);
        }
    }
    // Energy slots from 3 onward use unitTexts[1], while slots 0 to 2 use unitTexts[0].
    for (std::size_t i = 3; i < d.energyTexts.size(); ++i) {
        check("energy[" + std::to_string(i) + "]", d.energyTexts[i], "Energy",
              EnergyToWh(d.energyValues[i], d.unitTexts[1]));
    }
    check("flow[3]", d.flowTexts[3], "Volume flow", d.flowValues[3]);
    check("power[4]", d.powerTexts[4], "Power", PowerToW(d.powerValues[4], d.unitTexts[4]));
    return diffs;
}

// Frames where the decoder's own rules read the frame otherwise than libmbus does.
const std::map<QString, const char*> kExpectedDifferences = {
    {"EFE_Engelmann-Elster-SensoStar-2",
     "the last volume record has the VIF 0x90 with the VIFE 0x28; a record with a VIFE after "
     "a VIF other than 0xFD and 0xFC is passed over"},
    {"abb_f95", "the power and volume flow records hold the digits DD B4 EB, and a BCD digit "
                "above 9 ends the number, so both read 0"},
    {"example_data_01", "power, volume flow and the temperatures are 32-bit reals (data-field "
                        "code 0x5), which the decoder passes over"},
};

TEST(MbusFrames, HeatMeterValuesAgreeWithNormalisedReadings) {
    SKIP_WITHOUT_FRAMES();
    int heatFrames = 0;
    CAnalizaMBUS decoder;
    for (const QString& path : HexFiles(QStringLiteral("test-frames"))) {
        // Reading the norm first lets frames that are not heat meters be skipped without decoding
        // them.
        const NormReading reading = ReadNorm(path);
        if (!IsHeatMeter(reading)) {
            continue;
        }
        const QString name = QFileInfo(path).completeBaseName();
        SCOPED_TRACE(name.toStdString());
        ++heatFrames;
        const std::optional<Bytes> frame = ReadHexFile(path);
        ASSERT_TRUE(frame.has_value());
        decoder.AnalyzeFrame(*frame, FrameStart(*frame), static_cast<int>(frame->size()));
        std::vector<std::string> diffs = Differences(decoder, reading);
        const std::vector<std::string> difeDiffs = DifeSlotDifferences(decoder, reading);
        diffs.insert(diffs.end(), difeDiffs.begin(), difeDiffs.end());
        std::string all;
        for (const std::string& diff : diffs) {
            all += "\n  " + diff;
        }
        const auto expected = kExpectedDifferences.find(name);
        if (expected == kExpectedDifferences.end()) {
            // Any difference for an unlisted frame fails the test, with every difference printed
            // on its own line.
            EXPECT_TRUE(diffs.empty()) << name.toStdString() << all;
        } else {
            // A listed frame must still differ, so a decoder change that removes the difference
            // fails until its entry is removed from the map.
            EXPECT_FALSE(diffs.empty())
                << name.toStdString() << " is listed as differing but agrees now";
            std::cout << "[ EXPECTED ] " << name.toStdString() << ": " << expected->second << all
                      << "\n";
        }
    }
    // More than ten heat-meter frames must be checked, so a missing or emptied folder cannot make
    // this test pass.
    EXPECT_GT(heatFrames, 10);
}

} // namespace
