#pragma once

// Queue entries of a reading run, built from the address rows and their networks.

#include "shell/CMatrix.h"

#include <QString>

#include <array>

namespace reading {

// A text read as a decimal integer: leading blanks, an optional sign, the digits; 0 when it
// has no digit. Values beyond int stop at its limits.
int DecimalPrefix(const QString& text);

// The "|"-terminated pieces of a description, at most 16; the names after the last "|" are
// empty.
std::array<QString, 16> InputNamesOf(const QString& description);

// The network whose number is `networkId`, or null.
const NetworkEntry* NetworkOf(const CMatrix& store, const QString& networkId);

// A queue entry: a copy of the address row with the input names of its description and the
// three delays of its network (0 when no network has its number).
AddressRecord QueueEntryOf(const AddressRecord& row, const NetworkEntry* network);

} // namespace reading
