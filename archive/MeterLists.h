#pragma once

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

// Fills the meter list with the primary addresses of the selected network's meters and
// selects the first; empty when no network is selected.
void FillMeters(platform::Dialog& page, int networkList, int meterList);

} // namespace meterlists
