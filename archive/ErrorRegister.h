#pragma once

// Helpers shared by the error-register readers, views and tab.

#include "archive/ArchiveRecords.h"

#include <QString>

#include <cstdint>

namespace errorregister {

// The language section of the error-register texts.
inline QString Section() {
    return QStringLiteral("TAB6");
}

// The text of an empty row, of an entry the read did not give.
inline QString EmptyText() {
    return QStringLiteral("ff");
}

// The text of a missing duration, and of every field of a missing end row.
inline QString NoneText() {
    return QStringLiteral("---");
}

// A row whose error and event texts are both "ff".
inline bool IsEmptyRow(const CWpisRejestru& row) {
    return row.errorText == EmptyText() && row.eventText == EmptyText();
}

// A row with "ff" texts and a "---" duration; the stamp stays.
inline void MarkEmpty(CWpisRejestru& row) {
    row.errorText = EmptyText();
    row.eventText = EmptyText();
    row.timeText = EmptyText();
    row.dateText = EmptyText();
    row.energyText = EmptyText();
    row.durationText = NoneText();
}

// The error bits of the Tervi meter's state bytes, in the order they are listed.
inline constexpr std::uint8_t kTerviErrorBits[] = {0x20, 0x02, 0x04, 0x08, 0x10, 0x80, 0x40};

} // namespace errorregister
