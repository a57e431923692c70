// One entry of the Tervi meter's error log: the common part and the two error state bytes.

#include "archive/CArchiwumZRMIII.h"
#include "archive/ErrorRegister.h"

namespace {

constexpr int kErrorLogFrame = 76;
constexpr std::size_t kState1 = MeterFrame::kDataOffset + 65;
constexpr std::size_t kState2 = MeterFrame::kDataOffset + 66;

} // namespace

// Returns -1 for an empty frame, -2 when the declared length is not 76 or the frame holds fewer
// than 76 bytes, and 0 when decoded.
int CArchiwumZRMIII::DecodeErrorLogTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                                         std::uint16_t length) const {
    if (frame.empty()) {
        return -1;
    }
    if (length != kErrorLogFrame || frame.size() < static_cast<std::size_t>(kErrorLogFrame)) {
        return -2;
    }
    DecodeDailyTervi(record, frame, static_cast<std::uint16_t>(length - 2));
    record.state1 = frame[kState1];
    record.state2 = frame[kState2];
    // The derived fields are reset, so a reused record does not carry the lists of an earlier
    // entry.
    record.appearedBits = 0;
    record.codeList.clear();
    record.stateList.clear();
    record.durationText.clear();
    // The XOR keeps the bits that differ between the two states. For example, state1 0x05 and
    // state2 0x01 give 0x04.
    record.flagsByte = static_cast<std::uint8_t>(record.state1 ^ record.state2);
    record.unread = false;
    // The order of kTerviErrorBits fixes the order of codes in both lists.
    for (const std::uint8_t bit : errorregister::kTerviErrorBits) {
        if ((record.flagsByte & bit) != 0) {
            AppendErrorBitTervi(record, bit);
        }
    }
    return 0;
}

void CArchiwumZRMIII::AppendErrorBitTervi(CRekordTervi& record, std::uint8_t bit) const {
    // A changed bit set in state1 is marked 'P', otherwise 'U'. For example, bit 4 with state1
    // 0x05 appends "4" and "P", each after a '/' when the list is not empty.
    const bool appeared = (bit & record.state1) != 0;
    record.appearedBits = static_cast<std::uint8_t>(record.appearedBits | (bit & record.state1));
    if (!record.codeList.isEmpty()) {
        record.codeList += u'/';
    }
    record.codeList += QString::number(bit);
    if (!record.stateList.isEmpty()) {
        record.stateList += u'/';
    }
    record.stateList += appeared ? u'P' : u'U';
}
