#include "archive/MeterLists.h"

#include "platform/Dialog.h"
#include "shell/CMatrix.h"

#include <algorithm>

namespace meterlists {

int NetworkCount() {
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

void FillMeters(platform::Dialog& page, int networkList, int meterList) {
    page.ResetContent(meterList);
    const int selected = page.GetCurSel(networkList);
    if (selected < 0 || selected >= NetworkCount()) {
        return;
    }
    const QString networkId = theMatrix.NetworkTable[selected].networkId;
    for (int i = 0; i < AddressCount(); ++i) {
        const AddressRecord& row = theMatrix.AddressTable[i];
        if (row.networkId == networkId) {
            page.AddString(meterList, row.primaryAddress);
        }
    }
    page.SetCurSel(meterList, 0);
}

} // namespace meterlists
