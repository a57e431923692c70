/*
 * Builds the queue entries of a reading run from the address rows. QueueEntryOf copies a row,
 * splits its description into input names with InputNamesOf, and reads the three delay texts of
 * its network with DecimalPrefix; the network comes from NetworkOf. Without a network, all three
 * delays are 0.
 */
#include "reading/ReadingQueue.h"

#include <climits>

namespace reading {

int DecimalPrefix(const QString& text) {
    qsizetype i = 0;
    // Skips the blanks that isspace knows: space, tab, LF, VT, FF and CR.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The value stops at INT_MAX + 1, so "-2147483648" still gives INT_MIN. A longer number
        // such as "99999999999" gives INT_MAX, and "-99999999999" gives INT_MIN, with no overflow.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value < INT_MIN ? INT_MIN : value);
}

std::array<QString, 16> InputNamesOf(const QString& description) {
    std::array<QString, 16> names;
    qsizetype from = 0;
    // Each name is the text up to the next bar. Once no bar is left, the remaining names stay
    // empty and any text after the last bar is dropped: "a|b|c" gives "a", "b" and 14 empty names.
    for (auto& name : names) {
        const qsizetype bar = description.indexOf(u'|', from);
        if (bar < 0) {
            break;
        }
        name = description.mid(from, bar - from);
        from = bar + 1;
    }
    return names;
}

const NetworkEntry* NetworkOf(const CMatrix& store, const QString& networkId) {
    // The walk ends at the first index the table does not hold, even below networkCount.
    for (int i = 0; i < store.networkCount && store.NetworkTable.Contains(i); ++i) {
        if (store.NetworkTable[i].networkId == networkId) {
            return &store.NetworkTable[i];
        }
    }
    return nullptr;
}

AddressRecord QueueEntryOf(const AddressRecord& row, const NetworkEntry* network) {
    AddressRecord entry = row;
    entry.inputNames = InputNamesOf(row.description);
    entry.delayBetweenBytes = network != nullptr ? DecimalPrefix(network->delayBetweenBytes) : 0;
    entry.answerTimeout = network != nullptr ? DecimalPrefix(network->answerTimeout) : 0;
    entry.nextQueryDelay = network != nullptr ? DecimalPrefix(network->nextQueryDelay) : 0;
    return entry;
}

} // namespace reading
