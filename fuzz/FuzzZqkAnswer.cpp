// Feeds arbitrary received bytes to the ZQK answer handling: the answer text and the status
// line of each command entry.

#include "fuzz/FuzzSupport.h"

#include "shell/ZqkCommand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::Check;
    // One read takes at most kMaxAnswer bytes; an exact copy catches any read past them.
    const std::vector<std::uint8_t> received(data, data + std::min(size, zqk::kMaxAnswer));
    const QString text = zqk::AnswerText(received);
    Check(text.size() == std::count_if(received.begin(), received.end(),
                                       [](std::uint8_t b) { return b != 0; }),
          "one character per byte that is not 0");
    const QString previous = QStringLiteral("previous");
    for (int entry = 0; entry < static_cast<int>(zqk::kCommandBytes.size()); ++entry) {
        const QString status = zqk::AnswerStatus(text, entry, previous);
        if (!text.contains(u"TO UART1:") && !text.contains(u"DELQ:") &&
            (entry != zqk::kEntryVersion || text.indexOf(u"ver") < 2)) {
            Check(status == previous, "status without a marker");
        }
        Check(status.size() <= std::max(text.size(), previous.size()) + 32, "status length");
    }
    return 0;
}
