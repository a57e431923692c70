// Feeds arbitrary bytes to the loaders of the data files "address.ini", "network.ini",
// "extra_settings.ini" and "dialup.ini", and the network classification after them.
//
// The input holds the four files in that order, separated by the bytes 0C 00 (a form feed in
// UTF-16LE); a file the input does not reach is missing.

#include "fuzz/FuzzSupport.h"

#include "platform/TextFiles.h"
#include "shell/CMatrix.h"

#include <QFile>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

const std::array<QString, 4> kFiles = {QStringLiteral("address.ini"), QStringLiteral("network.ini"),
                                       QStringLiteral("extra_settings.ini"),
                                       QStringLiteral("dialup.ini")};

using fuzzsupport::Check;

// A loader's result: -1 for a missing file, else the rows loaded, never past the table.
void CheckCount(int result, int count, int capacity, bool present, const char* what) {
    Check(present ? result == count : result == -1, what);
    Check(count >= 0 && count <= capacity, what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize();
    fuzzsupport::WriteFile(QStringLiteral("language.ini"),
                           QByteArray("\xFF\xFE", 2) + platform::ToUtf16Le(QStringLiteral(
                                                           "[ADDITIONAL]\r\n1=NAGŁÓWEK\r\n")));
    theMatrix.languagePath = fuzzsupport::PathOf(QStringLiteral("language.ini"));
    theMatrix.texts.SetFileName(theMatrix.languagePath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzzsupport::BytesOf(data, size);
    const QByteArray separator("\x0C\x00", 2);
    std::array<bool, 4> present{};
    qsizetype from = 0;
    for (std::size_t k = 0; k < kFiles.size(); ++k) {
        if (from > input.size()) {
            QFile::remove(fuzzsupport::PathOf(kFiles[k]));
            continue;
        }
        qsizetype end = input.indexOf(separator, from);
        if (end < 0) {
            end = input.size();
        }
        fuzzsupport::WriteFile(kFiles[k], input.mid(from, end - from));
        present[k] = true;
        from = end + separator.size();
    }

    CMatrix& store = theMatrix;
    const int addresses = store.LoadAddresses();
    CheckCount(addresses, store.addressCount, kAddressCapacity, present[0], "address rows");
    const int networks = store.LoadNetworks();
    CheckCount(networks, store.networkCount, kNetworkCapacity, present[1], "network rows");
    const int extras = store.LoadExtraSettings();
    CheckCount(extras, store.extraRowIndex, kAddressCapacity, present[2], "extra rows");
    const int dialups = store.LoadDialups();
    if (present[3]) {
        CheckCount(dialups, store.dialupCount, kDialupCapacity, true, "dial-up rows");
    } else {
        Check(dialups == -1 && store.dialupCount == 1, "missing dial-up file");
    }
    store.ClassifyNetworks();

    // The fixed columns never give longer fields than the file layout has room for.
    for (int i = 0; i < store.addressCount; ++i) {
        const AddressRecord& row = store.AddressTable[i];
        Check(row.networkId.size() <= 2 && row.secondaryAddress.size() <= 2 &&
                  row.primaryAddress.size() <= 2 && row.linkKind.size() <= 2 &&
                  row.description.size() <= 255,
              "address fields");
        // Only a sound address names a peer, and the loader's octets are that peer.
        if (const auto peer = PeerAddress(row)) {
            Check(row.ipOctets == *peer && row.port >= 1 && row.port <= 65535, "address peer");
        }
    }
    for (int i = 0; i < store.networkCount; ++i) {
        const NetworkEntry& network = store.NetworkTable[i];
        Check(network.networkId.size() <= 2 && network.name.size() <= 50 &&
                  network.kind >= kNetworkMixed && network.kind <= kNetworkDirectOnly,
              "network fields");
    }
    for (int i = 0; i < store.dialupCount; ++i) {
        Check(store.DialupTable[i].phoneNumber.size() <= 20, "dial-up fields");
    }
    return 0;
}
