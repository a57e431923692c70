// Feeds arbitrary meter answers to the entry decoders of the Tervi meter: the daily, hourly
// and period archive entries and the error-log entries with their pairing. Entries built from
// the input's values by the simulator's encoder must decode to those values.

#include "fuzz/FuzzArchiveInput.h"
#include "fuzz/FuzzSupport.h"

#include "archive/CArchiwumZRMIII.h"
#include "archive/ErrorRegister.h"
#include "links/MeterFrame.h"
#include "shell/CMatrix.h"
#include "sim/ArchiveMeterSim.h"
#include "sim/MeterSimWire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using fuzzsupport::Check;
namespace tervi = sim::tervi;

// Each layout's whole answer length; these are passed to the decoders as the length the frame
// layer reports, and the error-log length also cuts the input into answers in DecodeErrorLog.
constexpr std::uint16_t kDailyFrame = 74;
constexpr std::uint16_t kHourlyFrame = 82;
constexpr std::uint16_t kPeriodFrame = 122;
constexpr std::uint16_t kErrorLogFrame = 76;

// Made once in LLVMFuzzerInitialize and kept for every input, so its error-log rows and pair list
// carry over from one input to the next.
CArchiwumZRMIII* reader = nullptr;

// The answer frame of the meter's entry data and the check byte it appends, as the frame
// layer hands it on once received.
std::vector<std::uint8_t> Frame(sim::Bytes contents) {
    // The check byte is computed over the entry data alone and appended, so Build wraps the data
    // and its check byte together.
    contents.push_back(sim::meterwire::Crc8(contents));
    // The buffer has exactly the size LengthFor gives, and Build must report filling all of it or
    // the run stops.
    std::vector<std::uint8_t> frame(
        static_cast<std::size_t>(MeterFrame::LengthFor(static_cast<int>(contents.size()))));
    Check(MeterFrame::Build(MeterFrame::kAnswerMarker, 0x05, 0x0C, contents, frame) ==
              static_cast<int>(frame.size()),
          "answer frame");
    return frame;
}

// Answers as they come from the meter, with the length the frame layer gives and with each
// layout's own length: no crash, no read outside the frame.
void DecodeAnswers(std::span<const std::uint8_t> frame) {
    // The reported length is 16 bits wide, so inputs above 65535 bytes are reported as 0xFFFF; the
    // four layout lengths may be longer or shorter than the real frame, and the decoders must
    // still read only inside the span.
    const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(frame.size(), 0xFFFF));
    for (const std::uint16_t length :
         {size, kDailyFrame, kHourlyFrame, kPeriodFrame, kErrorLogFrame}) {
        // A fresh record for each length; within one length the four decoders write over the same
        // record, and their results are not looked at.
        CRekordTervi record;
        reader->DecodeDailyTervi(record, frame, length);
        reader->DecodeHourlyTervi(record, frame, length);
        reader->DecodePeriodTervi(record, frame, length);
        reader->DecodeErrorLogTervi(record, frame, length);
    }
}

// The error log: the input cut into answers of 76 bytes, newest first, and their pairing.
void DecodeErrorLog(std::span<const std::uint8_t> bytes) {
    // Whole answers only, capped at the room in m_errorLog: 200 bytes give 200 / 76 = 2 answers
    // (152 bytes), and the last 48 bytes are dropped.
    const std::size_t entries = std::min<std::size_t>(
        bytes.size() / kErrorLogFrame, static_cast<std::size_t>(CArchiwumZRMIII::kErrorLogEntries));
    for (std::size_t k = 0; k < entries; ++k) {
        // A vector of exactly 76 bytes, so a read past kErrorLogFrame falls outside the
        // allocation.
        const std::vector<std::uint8_t> frame(bytes.begin() + k * kErrorLogFrame,
                                              bytes.begin() + (k + 1) * kErrorLogFrame);
        // Cleared first, because the reader keeps the rows of earlier inputs.
        reader->m_errorLog[k] = CRekordTervi{};
        // Any 76-byte answer must be accepted: the decoder has to return 0 whatever the bytes are.
        Check(reader->DecodeErrorLogTervi(reader->m_errorLog[k], frame, kErrorLogFrame) == 0,
              "error-log answer refused");
    }
    // Pairing gets the count of rows just filled; every listed item must be -1 or the index of one
    // of those rows.
    const int length = reader->PairErrorEventsTervi(static_cast<std::uint8_t>(entries));
    Check(length >= 0 && length <= CArchiwumZRMIII::kPairListRoom, "pair list length");
    for (int i = 0; i < length; ++i) {
        const std::int32_t item = reader->m_pairList[static_cast<std::size_t>(i)];
        Check(item >= -1 && item < static_cast<int>(entries), "pair list item");
    }
}

// The order of these draws decides which input bytes become which field, so reordering the lines
// changes what every stored input means.
tervi::EntryValues ValuesOf(fuzzsupport::InputValues& in) {
    tervi::EntryValues v;
    v.index = in.Word32();
    v.year = in.Byte();
    v.hour = in.Byte();
    v.minute = in.Byte();
    v.day = in.Byte();
    v.month = in.Byte();
    v.energy = in.Word32();
    v.volume = in.Word32();
    v.hours1 = in.Word32();
    v.hours2 = in.Word32();
    for (auto& input : v.inputs) {
        input.high = in.Byte();
        input.whole = in.Word32();
        input.fraction = in.Word32();
    }
    for (auto& value : v.current) {
        // Drawn as 32-bit words and cut to their low 16 bits.
        value = static_cast<std::uint16_t>(in.Word32());
    }
    for (auto& value : v.extremes) {
        value = static_cast<std::uint16_t>(in.Word32());
    }
    for (auto& stamp : v.stamps) {
        // Braced initialisation evaluates its elements left to right, so the four bytes are drawn
        // in the stamp's member order.
        stamp = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    }
    v.period = in.Byte();
    v.state1 = in.Byte();
    v.state2 = in.Byte();
    return v;
}

// Every error bit the log lists.
std::uint8_t ErrorBits() {
    // The OR of every listed bit, used as the mask for the expected appearedBits.
    std::uint8_t bits = 0;
    for (const std::uint8_t bit : errorregister::kTerviErrorBits) {
        bits = static_cast<std::uint8_t>(bits | bit);
    }
    return bits;
}

// The decoders give 0 for 0xFFFF, so the expected value does the same: 0xFFFF gives 0, 0x1234
// gives 4660.
std::int32_t Value16(std::uint16_t value) {
    return value == 0xFFFF ? 0 : value;
}

// Compares the fields all four layouts share. The period layout has no minute, so withMinute is
// false there and 0 is expected. Unsigned 32-bit values are compared as int32_t, so 0xFFFFFFFF is
// expected as -1.
void CheckCommon(const CRekordTervi& r, const tervi::EntryValues& v, bool withMinute) {
    Check(r.entryIndex == static_cast<std::int32_t>(v.index) && r.year == v.year &&
              r.hour == v.hour && r.day == v.day && r.month == v.month &&
              r.minute == (withMinute ? v.minute : 0),
          "entry stamp");
    Check(r.energy == static_cast<std::int32_t>(v.energy) &&
              r.volume == static_cast<std::int32_t>(v.volume) &&
              r.hoursCounter1 == static_cast<std::int32_t>(v.hours1) &&
              r.hoursCounter2 == static_cast<std::int32_t>(v.hours2),
          "entry counters");
    for (std::size_t i = 0; i < v.inputs.size(); ++i) {
        Check(r.inputs[i].high == v.inputs[i].high &&
                  r.inputs[i].whole == static_cast<std::int32_t>(v.inputs[i].whole) &&
                  r.inputs[i].fraction == static_cast<std::int32_t>(v.inputs[i].fraction),
              "entry inputs");
    }
}

// Encodes one set of values with each of the simulator's four entry encoders, frames each one, and
// decodes it with that layout's own length.
void RoundTrip(std::span<const std::uint8_t> bytes) {
    fuzzsupport::InputValues in(bytes);
    const tervi::EntryValues v = ValuesOf(in);

    CRekordTervi daily;
    Check(reader->DecodeDailyTervi(daily, Frame(tervi::DailyEntry(v)), kDailyFrame) == 0,
          "daily answer refused");
    CheckCommon(daily, v, true);

    CRekordTervi hourly;
    Check(reader->DecodeHourlyTervi(hourly, Frame(tervi::HourlyEntry(v)), kHourlyFrame) == 0,
          "hourly answer refused");
    CheckCommon(hourly, v, true);
    // Only the hourly entry carries current values, in the order power, flow, temperature1,
    // temperature2.
    Check(hourly.power.current == Value16(v.current[0]) &&
              hourly.flow.current == Value16(v.current[1]) &&
              hourly.temperature1.current == Value16(v.current[2]) &&
              hourly.temperature2.current == Value16(v.current[3]),
          "hourly values");

    CRekordTervi period;
    Check(reader->DecodePeriodTervi(period, Frame(tervi::PeriodEntry(v)), kPeriodFrame) == 0,
          "period answer refused");
    CheckCommon(period, v, false);
    const TerviQuantity* const quantities[] = {&period.power, &period.flow, &period.temperature1,
                                               &period.temperature2};
    // Each quantity has two extremes with their stamps: quantity q uses extremes and stamps 2q and
    // 2q+1, so flow (q = 1) uses 2 and 3. Stamp minutes are not compared.
    for (std::size_t q = 0; q < 4; ++q) {
        const TerviStamp s1 = quantities[q]->extreme1Stamp;
        const TerviStamp s2 = quantities[q]->extreme2Stamp;
        const tervi::Stamp& e1 = v.stamps[2 * q];
        const tervi::Stamp& e2 = v.stamps[2 * q + 1];
        Check(quantities[q]->extreme1 == Value16(v.extremes[2 * q]) &&
                  quantities[q]->extreme2 == Value16(v.extremes[2 * q + 1]) && s1.year == e1.year &&
                  s1.month == e1.month && s1.day == e1.day && s1.hour == e1.hour &&
                  s2.year == e2.year && s2.month == e2.month && s2.day == e2.day &&
                  s2.hour == e2.hour,
              "period extremes");
    }
    Check(period.flagsByte == v.period, "period byte");

    CRekordTervi log;
    Check(reader->DecodeErrorLogTervi(log, Frame(tervi::ErrorLogEntry(v)), kErrorLogFrame) == 0,
          "error-log answer refused");
    CheckCommon(log, v, true);
    // flagsByte must hold the bits that differ between the two states, and appearedBits those of
    // them set in state1 and listed as error bits. With state1 0x06 and state2 0x03, the XOR is
    // 0x05 and 0x06 & 0x05 = 0x04 before the mask.
    Check(log.state1 == v.state1 && log.state2 == v.state2 &&
              log.flagsByte == (v.state1 ^ v.state2) &&
              log.appearedBits == (v.state1 & (v.state1 ^ v.state2) & ErrorBits()),
          "error-log states");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The shared setup comes first: it creates the Qt application and the working directory before
    // the reader is made; the reader is never deleted.
    fuzzsupport::Initialize();
    reader = new CArchiwumZRMIII(SerialLinkSettings{}, TcpLinkSettings{}, kLinkTcp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so that any read past the answer is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    // All three passes read the same exact-size copy.
    DecodeAnswers(bytes);
    DecodeErrorLog(bytes);
    RoundTrip(bytes);
    return 0;
}
