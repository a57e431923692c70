/*
 * Fills the list controls and looks up rows from the shared theMatrix tables. Every loop is
 * bounded by the clamped counts, so a count outside 0..capacity never indexes past the tables.
 * FillMeters and SelectedNetworkId read the network list's selection as a NetworkTable index, so
 * they rely on FillNetworks having filled that list in table order.
 */
#include "archive/MeterLists.h"

#include "platform/Dialog.h"
#include "platform/SafeFormat.h"
#include "shell/CMatrix.h"

#include <algorithm>

namespace meterlists {

int NetworkCount() {
    // A negative count gives 0, and one above kNetworkCapacity gives kNetworkCapacity.
    return std::clamp(theMatrix.networkCount, 0, kNetworkCapacity);
}

int AddressCount() {
    return std::clamp(theMatrix.addressCount, 0, kAddressCapacity);
}

void FillNetworks(platform::Dialog& page, int networkList) {
    page.ResetContent(networkList);
    for (int i = 0; i < NetworkCount(); ++i) {
        page.AddString(networkList, theMatrix.NetworkTable[i].name);
    }
    page.SetCurSel(networkList, 0);
}

QString SelectedNetworkId(const platform::Dialog& page, int networkList) {
    const int selected = page.GetCurSel(networkList);
    // A selection of -1 (none) or past the table yields an empty id rather than an out-of-range
    // read.
    if (selected < 0 || selected >= NetworkCount()) {
        return QString();
    }
    return theMatrix.NetworkTable[selected].networkId;
}

void FillMeters(platform::Dialog& page, int networkList, int meterList) {
    page.ResetContent(meterList);
    const int selected = page.GetCurSel(networkList);
    if (selected < 0 || selected >= NetworkCount()) {
        return;
    }
    const QString networkId = theMatrix.NetworkTable[selected].networkId;
    for (int i = 0; i < AddressCount(); ++i) {
        const AddressRecord& row = theMatrix.AddressTable[i];
        // Rows are matched by network number only, so rows of every network sharing that number
        // are listed.
        if (row.networkId == networkId) {
            page.AddString(meterList, row.primaryAddress);
        }
    }
    page.SetCurSel(meterList, 0);
}

const NetworkEntry* NetworkOf(const QString& networkId) {
    for (int i = 0; i < NetworkCount(); ++i) {
        if (theMatrix.NetworkTable[i].networkId == networkId) {
            return &theMatrix.NetworkTable[i];
        }
    }
    return nullptr;
}

MeterMatch FindMeter(const QString& networkId, const QString& primaryAddress,
                     bool secondAddressTest) {
    MeterMatch match;
    if (networkId.isEmpty()) {
        return match;
    }
    // The loop runs on after a match, so the last matching row wins. For example, rows 2 and 5
    // both matching gives row 5.
    for (int i = 0; i < AddressCount(); ++i) {
        const AddressRecord& row = theMatrix.AddressTable[i];
        if (row.networkId != networkId || row.primaryAddress != primaryAddress) {
            continue;
        }
        // A row whose network is not in NetworkTable is not refused. It still counts as a match.
        if (secondAddressTest && row.secondaryAddress != u"bb") {
            if (const NetworkEntry* network = NetworkOf(row.networkId)) {
                // This returns at once, discarding any earlier match.
                return MeterMatch{-1, network};
            }
        }
        match.row = i;
    }
    return match;
}

std::optional<QString> AddressRefusal(const CCzytnikINI& texts, int row) {
    if (row < 0 || row >= AddressCount()) {
        return std::nullopt;
    }
    const AddressRecord& address = theMatrix.AddressTable[row];
    // Only an "IP" row whose PeerAddress test fails gets a text; any other row gets nullopt.
    if (address.linkKind != u"IP" || PeerAddress(address)) {
        return std::nullopt;
    }
    return platform::SafeFormat(texts.GetValue(43, QStringLiteral("THREAD")), {address.ipText});
}

} // namespace meterlists
