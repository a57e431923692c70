#pragma once

#include <QString>

#include <optional>

class CCzytnikINI;
struct NetworkEntry;

namespace platform {
class Dialog;
}

// The network and meter lists of the archive and error-register tabs.
namespace meterlists {

// Rows of NetworkTable and AddressTable that hold data.
int NetworkCount();
int AddressCount();

// Fills the network list with the networks' names and selects the first.
void FillNetworks(platform::Dialog& page, int networkList);

// The own number (NetworkEntry::networkId) of the network selected in the list; empty when
// none is selected.
QString SelectedNetworkId(const platform::Dialog& page, int networkList);

// Fills the meter list with the primary addresses of the selected network's meters and
// selects the first; empty when no network is selected.
void FillMeters(platform::Dialog& page, int networkList, int meterList);

// The first network with that number, or null.
const NetworkEntry* NetworkOf(const QString& networkId);

// The AddressTable row of a meter of a network: the last row with that network number and
// primary address (-1 when none). With the second-address test, a match whose second
// address is not "bb" on a listed network stops the search: `refusedOn` is then that
// network and the row is -1.
struct MeterMatch {
    int row = -1;
    const NetworkEntry* refusedOn = nullptr;
};
MeterMatch FindMeter(const QString& networkId, const QString& primaryAddress,
                     bool secondAddressTest);

// For an "IP" row of AddressTable whose address does not scan (PeerAddress), which no
// connection can reach: the text that refuses it, as the reading tab does (key 43 of section
// THREAD with the address as written). Empty for any other row.
std::optional<QString> AddressRefusal(const CCzytnikINI& texts, int row);

} // namespace meterlists
