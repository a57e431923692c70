// Feeds arbitrary received bytes to the PX-7 configuration read: the answer header search,
// the configuration shown from a whole answer, and the write bytes filled back from what is
// shown, which must be the bytes read.

#include "fuzz/FuzzSupport.h"

#include "links/CProtPX07.h"
#include "reading/ConcentratorConfig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so that any read past the received bytes is caught.
    const std::vector<std::uint8_t> received(data, data + size);
    const int at = CProtPX07::FindHeader(received);
    Check(at >= -1 && at < static_cast<int>(std::max<std::size_t>(size, 1)), "header offset");
    if (at < 0) {
        return 0;
    }
    Check(std::equal(CProtPX07::kAnswerHeader.begin(), CProtPX07::kAnswerHeader.end(),
                     received.begin() + at),
          "header bytes");
    const auto answer = std::span(received).subspan(static_cast<std::size_t>(at));
    if (answer.size() < static_cast<std::size_t>(CProtPX07::kAnswerLength)) {
        return 0;
    }
    // A whole answer goes to the configuration buffer from its header on.
    ConcentratorConfigBuffer read{};
    std::copy_n(answer.begin(), std::min(answer.size(), read.size()), read.begin());

    const concentrator::ConfigValues shown = concentrator::ValuesOf(read);
    Check(shown.address.size() == concentrator::kAddressChars, "address text");
    Check(shown.factoryNumber.size() == concentrator::kFactoryChars, "factory number text");
    concentrator::IsWritable(shown.address, shown.factoryNumber);

    ConcentratorConfigBuffer written = read;
    concentrator::Fill(written, shown);
    for (int offset = 0; offset < static_cast<int>(written.size()); ++offset) {
        // Every byte, the factory number's hexadecimal digits included, comes back unchanged.
        Check(written[offset] == read[offset], "configuration byte filled back");
    }
    return 0;
}
