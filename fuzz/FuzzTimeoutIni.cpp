// Feeds arbitrary bytes as "timeout.ini" to the reading tab's timing reader.

#include "fuzz/FuzzSupport.h"

#include "reading/COdczytDlg.h"
#include "shell/CMatrix.h"

#include <cstddef>
#include <cstdint>

namespace {

COdczytDlg* readingTab = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize();
    // The page without its controls: only its file reader runs.
    readingTab = new COdczytDlg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzsupport::BytesOf(data, size);
    fuzzsupport::WriteFile(QStringLiteral("timeout.ini"), bytes);
    SettingsBlock& settings = theMatrix.settings;
    settings.delayBetweenBytes = 7;
    settings.answerTimeout = 8;
    settings.nextQueryDelay = 9;
    readingTab->ReadTimeoutFile();
    // Without a second line (a header and its line feed, then a digit: two bytes at least in
    // an 8-bit encoding) nothing changes.
    if (bytes.size() < 2) {
        fuzzsupport::Check(settings.delayBetweenBytes == 7 && settings.answerTimeout == 8 &&
                               settings.nextQueryDelay == 9,
                           "timings without value lines");
    }
    return 0;
}
