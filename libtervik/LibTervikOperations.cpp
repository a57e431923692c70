// The exported meter operations: each opens the serial link of the settings, copies the
// settings into the meter object, wakes the meter where it should, runs its commands and
// closes the link on every path.

#include "libtervik/LibTervik.h"

#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/Operation.h"
#include "libtervik/Pause.h"
#include "libtervik/Texts.h"

#include <memory>

using namespace tervik;

namespace {

// Pause put before each B-segment write and each volume start-value write.
constexpr int kWritePauseMs = 5;
// Pause put before verifying each B segment; verifying A has none.
constexpr int kVerifyPauseMs = 600;
// Lowest firmware versions handed to VersionGate: 1.01 guards every GatedOperation, 1.02 the
// summer/winter read.
constexpr std::string_view kGate101 = "1.01";
constexpr std::string_view kGate102 = "1.02";

// The calibration-table exports work on a meter object of their own: opens it, runs one
// transfer on it and closes it. `openFailure` is returned when the port cannot be opened.
template <typename Transfer> int WithOwnMeter(int openFailure, Transfer transfer) {
    // Allocated per call and freed when the function returns.
    auto meter = std::make_unique<CLicznik>();
    if (!OpenWithSettings(*meter, false, false)) {
        return openFailure;
    }
    // Declared after `meter`, so it is destroyed first: Close runs before unique_ptr frees the
    // object, on a return and on a throw alike.
    LinkGuard link(*meter);
    // The transfer's own code is returned unchanged; each caller maps codes inside its lambda.
    return transfer(*meter);
}

// Operations of one command without a prefix and without a wake-up at the start: the port
// reason alone on a failed open, `failure` for any non-zero result of the command.
template <typename Command> int SimpleOperation(int openFailure, int failure, Command command) {
    if (!OpenWithSettings(g_meter, false, false)) {
        return openFailure;
    }
    LinkGuard link(g_meter);
    // Every non-zero result, negative or positive, collapses to `failure`: a command returning -5
    // with failure 3 gives 3.
    return command(g_meter) != 0 ? failure : 0;
}

// Operations behind the 1.01 gate: wake-up at the start, the gate, then the command, whose
// code is returned.
template <typename Command> int GatedOperation(Command command) {
    // A failed open gives -1 for every gated operation, and the port reason replaces the
    // last-error text.
    if (!OpenWithSettings(g_meter, false, true)) {
        return -1;
    }
    LinkGuard link(g_meter);
    // A non-zero gate code (-3 or -10) returns before the command runs, so a meter below 1.01
    // never receives it.
    if (const int gate = VersionGate(g_meter, kGate101, texts::kGate101); gate != 0) {
        return gate;
    }
    return command(g_meter);
}

} // namespace

// Codes: -1 failed open, -3/-4/-5 failed write of A/B1/B2, -6/-7 failed read of the other B
// segment, 1/2/3 verify mismatch of A/B1/B2, 0 success with the text cleared.
LIBTERVIK_API int libTerviSegmentSend(int* segmentA, int* segmentB1, int* segmentB2,
                                      bool verify) try {
    // The prefix is set first so each later failure appends its reason to it.
    SetLastError(texts::kSegmentSend);
    if (!OpenWithSettings(g_meter, true, true)) {
        return -1;
    }
    LinkGuard link(g_meter);
    // The other B segment, read before a B segment is written alone and verified after.
    int scratch[kSegmentBFields] = {};
    // A null segment is skipped; each non-null one is written in the order A, B1, B2.
    if (segmentA != nullptr && g_meter.WriteSegment("A", segmentA) != 0) {
        AppendLastError(texts::kWriteFailed);
        return -3;
    }
    if (segmentB1 != nullptr) {
        PauseMs(kWritePauseMs);
        // When only B1 is sent and verified, the current B2 is kept in scratch so it can be
        // checked after the B1 write.
        if (verify && segmentB2 == nullptr &&
            g_meter.ReadSegment("B2", scratch, nullptr, nullptr) != 0) {
            return -6;
        }
        if (g_meter.WriteSegment("B1", segmentB1) != 0) {
            AppendLastError(texts::kWriteFailed);
            return -4;
        }
    }
    if (segmentB2 != nullptr) {
        PauseMs(kWritePauseMs);
        if (verify && segmentB1 == nullptr &&
            g_meter.ReadSegment("B1", scratch, nullptr, nullptr) != 0) {
            return -7;
        }
        if (g_meter.WriteSegment("B2", segmentB2) != 0) {
            AppendLastError(texts::kWriteFailed);
            return -5;
        }
    }
    // The first mismatch returns. Example: only B2 given with verify: B1 is read into scratch, B2
    // written, then B2 verified (3) and B1 compared with scratch (2).
    if (verify) {
        if (segmentA != nullptr && g_meter.VerifySegment("A", segmentA) != 0) {
            return 1;
        }
        if (segmentB1 != nullptr) {
            // Verifying both B segments waits 600 ms twice, 1.2 s in all.
            PauseMs(kVerifyPauseMs);
            if (g_meter.VerifySegment("B1", segmentB1) != 0) {
                return 2;
            }
            if (segmentB2 == nullptr && g_meter.VerifySegment("B2", scratch) != 0) {
                return 3;
            }
        }
        if (segmentB2 != nullptr) {
            PauseMs(kVerifyPauseMs);
            if (g_meter.VerifySegment("B2", segmentB2) != 0) {
                return 3;
            }
            if (segmentB1 == nullptr && g_meter.VerifySegment("B1", scratch) != 0) {
                return 2;
            }
        }
    }
    // Only a full success clears the text; every failure leaves prefix and reason behind.
    g_lastError.clear();
    return 0;
} catch (...) {
    // A throw ends as -1, the same code as a failed open.
    return InternalFailure(-1);
}

// Returns -1 on a failed open, otherwise the read's own code.
LIBTERVIK_API int libTerviCalibRecv(const char* fileName) try {
    return WithOwnMeter(
        -1, [&](CLicznik& meter) { return meter.ReadCalibrationTableToFile(fileName); });
} catch (...) {
    return InternalFailure(-1);
}

// A failed open and a throw both report 2 here, where the file variant reports -1.
LIBTERVIK_API int libTerviCalibRecvTab(int* table) try {
    return WithOwnMeter(2, [&](CLicznik& meter) { return meter.ReadCalibrationTable(table); });
} catch (...) {
    return InternalFailure(2);
}

LIBTERVIK_API int libTerviCalibSend(const char* fileName) try {
    // Read before the port is opened: a file that cannot be read never holds the port.
    const TableFile file = ReadTableFile(fileName, kCalibrationEntries);
    return WithOwnMeter(-1, [&](CLicznik& meter) {
        const int result = meter.WriteCalibrationTableFromFile(file);
        // Non-zero write codes are shifted up by 4: a result of 1 returns 5, a result of -3
        // returns 1.
        return result == 0 ? 0 : result + 4;
    });
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviCalibSendTab(const int* table) try {
    return WithOwnMeter(2, [&](CLicznik& meter) {
        const int result = meter.WriteCalibrationTable(table);
        // 2 is the code of a failed open: the flash failure is reported as 3.
        return result == 2 ? 3 : result;
    });
} catch (...) {
    return InternalFailure(2);
}

// Codes: 2 failed open, 4 failed read, 0 success with the text cleared.
LIBTERVIK_API int libTerviDateTimeRecv(int* time) try {
    if (!OpenWithSettings(g_meter, false, false)) {
        return 2;
    }
    LinkGuard link(g_meter);
    if (g_meter.ReadDateTime(time) != 0) {
        return 4;
    }
    g_lastError.clear();
    return 0;
} catch (...) {
    return InternalFailure(2);
}

LIBTERVIK_API int libTerviDateTimeSend(const int* time, bool verify) try {
    SetLastError(texts::kDateTimeSend);
    // Checked before the port opens, so a null pointer causes no link traffic; it shares code 4
    // with a failed write.
    if (time == nullptr) {
        AppendLastError(texts::kBadParameter);
        return 4;
    }
    // Opened without a wake-up at the start, unlike the summer/winter send.
    if (!OpenWithSettings(g_meter, true, false)) {
        return 2;
    }
    LinkGuard link(g_meter);
    if (g_meter.WriteDateTime(time) != 0) {
        AppendLastError(texts::kWriteFailed);
        return 4;
    }
    if (verify) {
        // Six fields are compared, so `time` must hold at least six ints when verifying.
        int readBack[6] = {};
        if (g_meter.ReadDateTime(readBack) != 0) {
            // Puts the prefix in front of the current text instead of replacing it, so what the
            // failed read left stays.
            g_lastError.insert(0, texts::kDateTimeSend);
            return -1;
        }
        // Any single differing field gives -2, and the text becomes prefix plus check-failed.
        for (int i = 0; i < 6; ++i) {
            if (readBack[i] != time[i]) {
                SetLastError(texts::kDateTimeSend, texts::kCheckFailed);
                return -2;
            }
        }
    }
    g_lastError.clear();
    return 0;
} catch (...) {
    return InternalFailure(2);
}

// Codes: 1 failed open, 2 failed write, -2 failed read-back, -1 mismatch, 0 success with the text
// cleared.
LIBTERVIK_API int libTerviTimeSendAutoSetSummerWinter(char mode, bool verify) try {
    SetLastError(texts::kWriteSummerWinter);
    if (!OpenWithSettings(g_meter, true, true)) {
        return 1;
    }
    LinkGuard link(g_meter);
    if (g_meter.WriteSummerWinterMode(mode) != 0) {
        return 2;
    }
    if (verify) {
        char readBack = 0;
        if (g_meter.ReadSummerWinterMode(&readBack) != 0) {
            return -2;
        }
        if (readBack != mode) {
            AppendLastError(texts::kCheckFailed);
            return -1;
        }
    }
    g_lastError.clear();
    return 0;
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviTimeRecvAutoSetSummerWinter(char* mode) try {
    if (!OpenWithSettings(g_meter, false, true)) {
        return -1;
    }
    LinkGuard link(g_meter);
    // Requires 1.02, with the gate text placed behind the read prefix; a passing gate returns the
    // read's own code.
    if (const int gate = VersionGate(g_meter, kGate102, texts::kGate102, texts::kReadSummerWinter);
        gate != 0) {
        return gate;
    }
    return g_meter.ReadSummerWinterMode(mode);
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviVersionNrRecv(char* major, char* minor) try {
    SetLastError(texts::kReadVersion);
    if (!OpenWithSettings(g_meter, true, false)) {
        return 1;
    }
    LinkGuard link(g_meter);
    // Any non-zero read gives 2 with the receive reason appended.
    if (g_meter.ReadVersionNumbers(major, minor) != 0) {
        AppendLastError(texts::kReceiveFailed);
        return 2;
    }
    return 0;
} catch (...) {
    return InternalFailure(1);
}

// A failed open gives 2 and any failed read 3, with no wake-up at the start.
LIBTERVIK_API int libTerviNetworkNrRecv(int factoryNumber, char* networkNumber) try {
    return SimpleOperation(2, 3, [&](CLicznik& meter) {
        return meter.ReadNetworkNumber(factoryNumber, networkNumber);
    });
} catch (...) {
    return InternalFailure(2);
}

LIBTERVIK_API int libTerviNetworkNrSend(int factoryNumber, int networkNumber) try {
    return SimpleOperation(2, 3, [&](CLicznik& meter) {
        return meter.WriteNetworkNumber(factoryNumber, networkNumber);
    });
} catch (...) {
    return InternalFailure(2);
}

// Returns -1 or a gate code (-3, -10) before the read, otherwise the read's own code.
LIBTERVIK_API int libTerviClientNrRecv(int factoryNumber, char* clientNumber) try {
    return GatedOperation(
        [&](CLicznik& meter) { return meter.ReadClientNumber(factoryNumber, clientNumber); });
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviClientNrSend(int factoryNumber, const char* clientNumber) try {
    // -4 is returned before any port activity and stays apart from the open and gate codes -1, -3
    // and -10.
    if (clientNumber == nullptr) {
        SetLastError(texts::kWriteClientNumber, texts::kBadParameter);
        return -4;
    }
    return GatedOperation(
        [&](CLicznik& meter) { return meter.WriteClientNumber(factoryNumber, clientNumber); });
} catch (...) {
    return InternalFailure(-1);
}

// `values` holds 14 ints: [0] heat, [1] volume of group 0, then four groups of three; a negative
// entry is skipped. The result is a mask of failed writes: bit 0 heat, bit 1 volume, bits 2 to 5
// groups 1 to 4.
LIBTERVIK_API int libTerviStartValueSend(const int* values) try {
    if (values == nullptr) {
        SetLastError(texts::kStartValues, texts::kBadParameter);
        return 63; // every part failed, nothing was sent
    }
    if (!OpenWithSettings(g_meter, false, true)) {
        SetLastError(texts::kStartValues, texts::kPortOpenFailed);
        // 64 lies above every mask bit (all six set give 63), so it cannot be taken for a set of
        // write failures.
        return 64;
    }
    LinkGuard link(g_meter);
    int mask = 0;
    // The first write has no pause before it.
    if (values[0] >= 0 && g_meter.WriteHeatStartValue(values[0]) != 0) {
        mask |= 1;
    }
    if (values[1] >= 0) {
        PauseMs(kWritePauseMs);
        if (g_meter.WriteVolumeStartValue(&values[1], 0) != 0) {
            mask |= 2;
        }
    }
    for (int group = 1; group <= 4; ++group) {
        // Group g starts at index 2 + 3 * (g - 1): group 3 reads values[8..10], group 4
        // values[11..13].
        const int* part = &values[2 + 3 * (group - 1)];
        // A group is sent whole when any of its three entries is non-negative; negative entries
        // inside it are passed on as they are.
        if (part[0] >= 0 || part[1] >= 0 || part[2] >= 0) {
            PauseMs(kWritePauseMs);
            if (g_meter.WriteVolumeStartValue(part, group) != 0) {
                // Group 1 sets bit value 4, group 4 sets 32.
                mask |= 4 << (group - 1);
            }
        }
    }
    return mask;
} catch (...) {
    // A throw gives 64, the same code as a failed open.
    return InternalFailure(64);
}

// This and the following simple operations report 1 for a failed open and 2 for any failed
// command.
LIBTERVIK_API int libTerviWorkTimeZeroSend() try {
    return SimpleOperation(1, 2, [](CLicznik& meter) { return meter.ZeroWorkTime(); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviGetRecvByteCount(int* count) try {
    return SimpleOperation(1, 2, [&](CLicznik& meter) { return meter.ReadReceiveCounter(count); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviGetCRC(char* value) try {
    return SimpleOperation(1, 2, [&](CLicznik& meter) { return meter.ReadCrc(value); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviGetCewki(char* bytes, int* value) try {
    return SimpleOperation(1, 2, [&](CLicznik& meter) {
        // `bytes` needs room for two chars, the second going to bytes + 1; a null `bytes` passes
        // null for both.
        return meter.ReadCoils(bytes, bytes != nullptr ? bytes + 1 : nullptr, value);
    });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviRegSegmentRecv(const char* fileName) try {
    if (!OpenWithSettings(g_meter, false, false)) {
        return -1;
    }
    LinkGuard link(g_meter);
    // Returns -1 on a failed open, otherwise the read's own code.
    return g_meter.ReadRegulationSegmentToFile(fileName);
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviRegSegmentSend(const char* fileName) try {
    // Read before the port is opened, as in libTerviCalibSend.
    const TableFile file = ReadTableFile(fileName, kRegulationEntries);
    return SimpleOperation(
        1, 2, [&](CLicznik& meter) { return meter.WriteRegulationSegmentFromFile(file); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviRegStart() try {
    return SimpleOperation(1, 2, [](CLicznik& meter) { return meter.StartRegulationMode(); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviRegStop() try {
    return SimpleOperation(1, 2, [](CLicznik& meter) { return meter.StopRegulationMode(); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviRegTempAverStart() try {
    return GatedOperation([](CLicznik& meter) {
        const int result = meter.StartAveragedRegulation();
        // Only negative results set the averaged-start text; positive ones come back without it.
        if (result < 0) {
            SetLastError(texts::kAveragedStartFailed);
        }
        return result;
    });
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviRegTempAverRead(int* supply, int* returnValue) try {
    // Read into locals so the caller's pointers may be null; they are copied out only after
    // success.
    int supplyValue = 0;
    int returnRead = 0;
    const int result = GatedOperation(
        [&](CLicznik& meter) { return meter.ReadAveragedRegulation(&supplyValue, &returnRead); });
    // Any open, gate or read failure returns before the outputs are touched.
    if (result != 0) {
        return result;
    }
    if (supply != nullptr) {
        *supply = supplyValue;
    }
    if (returnValue != nullptr) {
        *returnValue = returnRead;
    }
    // From here the text collects sensor remarks rather than an error reason.
    g_lastError.clear();
    int remarks = 0;
    const auto remark = [&](int value, std::string_view open, std::string_view shorted,
                            std::string_view unfinished) {
        // Only the low 16 bits are tested: supply -3 is 0xFFFFFFFD, masks to 0xFFFD and takes the
        // open case; -2 takes the shorted case; 0 and 0x10000 both take the unfinished case.
        switch (value & 0xFFFF) {
        case 0xFFFD:
            AppendLastError(open);
            remarks = 1;
            break;
        case 0xFFFE:
            AppendLastError(shorted);
            remarks = 1;
            break;
        case 0:
            AppendLastError(unfinished);
            remarks = 1;
            break;
        default:
            break;
        }
    };
    remark(supplyValue, texts::kSupplyOpen, texts::kSupplyShort, texts::kSupplyUnfinished);
    remark(returnRead, texts::kReturnOpen, texts::kReturnShort, texts::kReturnUnfinished);
    // 1 when either sensor drew a remark, with both remarks in the text; 0 when neither did.
    return remarks;
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviTestCieplo() try {
    return SimpleOperation(1, 2, [](CLicznik& meter) { return meter.StartHeatTest(); });
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviTestCieploZobjetoscia(int testVolume) try {
    // Returns -1 or a gate code before the command, otherwise the command's own code.
    return GatedOperation(
        [&](CLicznik& meter) { return meter.StartHeatTestWithVolume(testVolume); });
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviSerialNrRestore() try {
    return GatedOperation([](CLicznik& meter) { return meter.RestoreFactoryNumber(); });
} catch (...) {
    return InternalFailure(-1);
}

LIBTERVIK_API int libTerviMbusInterfaceRecv(char* byte0, char* byte1, char* byte2, int* value) try {
    return SimpleOperation(2, 3, [&](CLicznik& meter) {
        // Address 255 replaces the settings' meter address on g_meter until the next open copies
        // the settings in again.
        meter.Connection().SetMeterAddress(255);
        return meter.ReadMbusInterface(byte0, byte1, byte2, value);
    });
} catch (...) {
    return InternalFailure(2);
}

LIBTERVIK_API int libTerviMbusInterfaceSend(int a, int value, int echo, int selector) try {
    return SimpleOperation(2, 3, [&](CLicznik& meter) {
        meter.Connection().SetMeterAddress(255);
        // The arguments go in a different order from the export: echo and selector come before
        // value.
        return meter.WriteMbusInterface(a, echo, selector, value);
    });
} catch (...) {
    return InternalFailure(2);
}
