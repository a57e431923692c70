// Loaders of the fixed-column data files: "address.ini", "network.ini", "extra_settings.ini"
// and "dialup.ini".

#include "shell/CMatrix.h"

#include "links/CGniazdo.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/ScanText.h"
#include "platform/TextFiles.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

constexpr QStringView kAddressFile = u"address.ini";
constexpr QStringView kNetworkFile = u"network.ini";
constexpr QStringView kExtraFile = u"extra_settings.ini";
constexpr QStringView kDialupFile = u"dialup.ini";

// Units of a line kept before its line end; the rest of a longer line is dropped.
constexpr int kLineCapacity = 398;
// Entries of each list of ClassifyNetworks.
constexpr int kRunListCapacity = 255;
// Port of an address line that gives none.
constexpr int kDefaultPort = 10001;
// Port of an address line whose port text names no port: no connection takes it.
constexpr int kNoPort = 0;

// Reads a data file line by line into the store's line buffer and CMatrix::currentLine.
class DataFileLines {
public:
    DataFileLines(CMatrix& store, QStringView name) : store_(store) {
        opened_ = reader_.Open(name.toString());
    }
    ~DataFileLines() { reader_.Close(); }
    DataFileLines(const DataFileLines&) = delete;
    DataFileLines& operator=(const DataFileLines&) = delete;

    bool IsOpen() const { return opened_; }

    // The next line, without its line end (CR LF or LF); false at the end of the file.
    bool Next() {
        const auto line = reader_.ReadLine(kLineCapacity);
        store_.lineMore = line ? 1 : 0;
        if (!line) {
            return false;
        }
        std::copy(line->utf16(), line->utf16() + line->size(), store_.lineBuffer.begin());
        store_.lineBuffer[static_cast<std::size_t>(line->size())] = u'\0';
        store_.charIndex = static_cast<int>(line->size());
        store_.currentLine = *line;
        return true;
    }

private:
    CMatrix& store_;
    platform::DecodedTextReader reader_;
    bool opened_ = false;
};

struct LineRules {
    int minLength = 2;
    bool headers = true; // lines holding the ADDITIONAL 1 text are header lines
};

// Reads every line of `name`: lines shorter than the rules allow are skipped, header lines go
// to `onHeader`, every other line to `onData`, which returns false when its table is full.
// Gives the number of data lines left out, or nothing when the file cannot be opened. Sets
// CMatrix::fileOpened either way.
std::optional<int> ReadDataFile(CMatrix& store, QStringView name, LineRules rules,
                                const std::function<void()>& onHeader,
                                const std::function<bool()>& onData) {
    DataFileLines lines(store, name);
    store.fileOpened = lines.IsOpen() ? 1 : 0;
    if (!lines.IsOpen()) {
        return std::nullopt;
    }
    // An empty marker is found in every line: every line is then a header line.
    const QString marker =
        rules.headers ? store.texts.GetValue(1, QStringLiteral("ADDITIONAL")) : QString();
    int leftOut = 0;
    while (lines.Next()) {
        const QString& line = store.currentLine;
        if (line.size() < rules.minLength) {
            continue;
        }
        if (rules.headers && (marker.isEmpty() || line.contains(marker))) {
            if (onHeader) {
                onHeader();
            }
            continue;
        }
        if (!onData()) {
            ++leftOut;
        }
    }
    return leftOut;
}

void ReportMissingFile(CMatrix& store, QStringView name) {
    store.message =
        store.texts.GetValue(2, QStringLiteral("MSG_TEMPLATE")) + u'\n' + name.toString();
    platform::MessageBox(nullptr, store.message, platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconError);
}

void ReportLeftOutLines(CMatrix& store, QStringView name, int capacity, int leftOut) {
    if (leftOut <= 0) {
        return;
    }
    store.message =
        QStringLiteral("Plik %1 zawiera więcej wierszy danych, niż mieści tabela (%2).\n"
                       "Liczba pominiętych wierszy: %3.")
            .arg(name, QString::number(capacity), QString::number(leftOut));
    platform::MessageBox(nullptr, store.message, platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconWarning);
}

// The end of the run of non-blanks, or of blanks, that starts at `start`.
qsizetype WordEnd(QStringView line, qsizetype start) {
    while (start < line.size() && !platform::IsBlank(line[start])) {
        ++start;
    }
    return start;
}
qsizetype BlanksEnd(QStringView line, qsizetype start) {
    while (start < line.size() && platform::IsBlank(line[start])) {
        ++start;
    }
    return start;
}

// Reads a text the way scanf does: blanks are skipped before numbers and words.
class TextScanner {
public:
    explicit TextScanner(QStringView text) : text_(text) {}

    qsizetype Pos() const { return pos_; }
    bool AtBlankOrEnd() const { return pos_ == text_.size() || platform::IsBlank(text_[pos_]); }

    void SkipSpace() { pos_ = BlanksEnd(text_, pos_); }

    // "%d": an optional sign and decimal digits; saturates at the limits of int.
    std::optional<int> Int() {
        qsizetype used = 0;
        const auto value = platform::ScanDecimal(text_.mid(pos_), &used);
        if (value) {
            pos_ += used;
        }
        return value;
    }

    // "%s": a run of characters that are not blanks.
    std::optional<QStringView> Word() {
        SkipSpace();
        const qsizetype start = pos_;
        pos_ = WordEnd(text_, pos_);
        if (pos_ == start) {
            return std::nullopt;
        }
        return text_.mid(start, pos_ - start);
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// First column of the address field of an address line.
constexpr qsizetype kAddressColumn = 12;

// The start of the text at the address column: the run of non-blanks that covers the column,
// or the first one after it when the column is a blank; the line's length when there is none.
qsizetype AddressColumnStart(QStringView line) {
    qsizetype start = std::min(kAddressColumn, line.size());
    if (start == line.size() || platform::IsBlank(line[start])) {
        return BlanksEnd(line, start);
    }
    while (start > 0 && !platform::IsBlank(line[start - 1])) {
        --start;
    }
    return start;
}

// Where "%*d %*s %*s %*s" leaves the scan of an address line, at the word after them: only
// when the line begins with a number that a blank ends and three words follow.
std::optional<qsizetype> FieldAfterLeadingWords(QStringView line) {
    TextScanner in(line);
    if (!in.Int() || !in.AtBlankOrEnd()) {
        return std::nullopt;
    }
    for (int word = 0; word < 3; ++word) {
        if (!in.Word()) {
            return std::nullopt;
        }
    }
    in.SkipSpace();
    return in.Pos();
}

// The address field of an address line: the text at the address column, as
// "%*d %*s %*s %*s %d.%d.%d.%d:%s" reaches it when the fields before it split into a number
// and three words that end there.
struct ScannedAddress {
    qsizetype start = kAddressColumn; // where the field begins
    // As written: the field, and when the next word begins with ':' (a port typed loose)
    // the blanks and that word too.
    QString text;
    std::optional<std::array<int, 4>> numbers; // four numbers of 0 to 255 start the field
    // The fields before it split, no loose port follows, and the field is the four numbers
    // alone, or they and ':' with a port text ScanPort takes.
    bool sound = false;
    QString portText; // of a sound field with a port
};

ScannedAddress ScanAddress(QStringView line) {
    ScannedAddress result;
    result.start = AddressColumnStart(line);
    const qsizetype fieldEnd = WordEnd(line, result.start);
    const QStringView field = line.sliced(result.start, fieldEnd - result.start);
    const qsizetype next = BlanksEnd(line, fieldEnd);
    const bool loosePort = next < line.size() && line[next] == u':';
    const qsizetype end = loosePort ? WordEnd(line, next) : fieldEnd;
    result.text = line.sliced(result.start, end - result.start).toString();

    qsizetype used = 0;
    result.numbers = platform::ScanDottedQuad(field, &used);
    const bool split = !field.isEmpty() && FieldAfterLeadingWords(line) == result.start;
    if (!result.numbers || !split || loosePort) {
        return result;
    }
    if (used == field.size()) {
        result.sound = true;
    } else if (field[used] == u':' && tcpclient::ScanPort(field.sliced(used + 1))) {
        result.sound = true;
        result.portText = field.sliced(used + 1).toString();
    }
    return result;
}

// Fills `row` from one line of "address.ini"; `portMessage` becomes the port text and one
// blank, or empty when the line gives no port.
void ParseAddressLine(const QString& line, QString& portMessage, AddressRecord& row) {
    const ScannedAddress scanned = ScanAddress(line);
    portMessage.clear();
    qsizetype description = 0;
    if (scanned.sound) {
        QStringList numbers;
        for (std::size_t i = 0; i < scanned.numbers->size(); ++i) {
            numbers << QString::number((*scanned.numbers)[i]);
            row.ipOctets[i] = static_cast<std::uint8_t>((*scanned.numbers)[i]);
        }
        row.ipText = numbers.join(u'.');
        if (scanned.portText.isEmpty()) {
            row.port = kDefaultPort;
        } else {
            portMessage = scanned.portText + u' ';
            row.port = *tcpclient::ScanPort(scanned.portText);
        }
        description = kAddressColumn + 1 + row.ipText.size() + portMessage.size();
    } else {
        // A typo: the text stays as written, which PeerAddress refuses. Four numbers at its
        // start name no port, so not even four numbers alone make a peer; other texts keep
        // the default. The description follows the text and one blank.
        row.ipText = scanned.text;
        row.ipOctets = {};
        row.port = scanned.numbers ? kNoPort : kDefaultPort;
        description =
            scanned.text.isEmpty() ? kAddressColumn + 1 : scanned.start + scanned.text.size() + 1;
    }
    row.networkId = line.mid(0, 2);
    row.secondaryAddress = line.mid(3, 2);
    row.primaryAddress = line.mid(6, 2);
    row.linkKind = line.mid(9, 2);
    row.description = line.mid(description, 255);
    row.delayBetweenBytes = 0;
    row.answerTimeout = 0;
    row.nextQueryDelay = 0;
}

void ParseExtraLine(const QString& line, AddressRecord& row) {
    const qsizetype length = line.size();
    for (auto& field : row.extra) {
        field.clear();
    }
    for (int k = 0; k < 8; ++k) {
        if (length >= 17 + 9 * k) {
            row.extra[static_cast<std::size_t>(k)] = line.mid(9 + 9 * k, 8);
        }
    }
    for (int k = 0; k < 4; ++k) {
        row.extra[static_cast<std::size_t>(8 + k)] =
            length >= 87 + 7 * k ? line.mid(81 + 7 * k, 6) : QStringLiteral("1");
    }
}

// Network numbers of the runs of consecutive address rows that begin with a row of one of
// `kinds`; a run goes on while the rows keep its network number. Gives the runs left out
// once the list is full.
int CollectRuns(const CMatrix& store, std::initializer_list<QStringView> kinds,
                std::vector<QString>& list) {
    const int rows = std::clamp(store.addressCount, 0, kAddressCapacity);
    int leftOut = 0;
    int i = 0;
    while (i < rows) {
        const AddressRecord& row = store.AddressTable[i++];
        if (std::find(kinds.begin(), kinds.end(), row.linkKind) == kinds.end()) {
            continue;
        }
        if (static_cast<int>(list.size()) < kRunListCapacity) {
            list.push_back(row.networkId);
        } else {
            ++leftOut;
        }
        while (i < rows && store.AddressTable[i].networkId == row.networkId) {
            ++i;
        }
    }
    return leftOut;
}

bool Listed(const std::vector<QString>& list, const QString& networkId) {
    return std::find(list.begin(), list.end(), networkId) != list.end();
}

} // namespace

std::optional<std::array<std::uint8_t, 4>> PeerAddress(const AddressRecord& row) {
    qsizetype used = 0;
    const auto octets = platform::ScanDottedQuad(row.ipText, &used);
    if (!octets || used != row.ipText.size() || !tcpclient::IsPort(row.port)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> address{};
    std::transform(octets->begin(), octets->end(), address.begin(),
                   [](int octet) { return static_cast<std::uint8_t>(octet); });
    return address;
}

int CMatrix::LoadAddresses() {
    queueCount = 0;
    const auto leftOut = ReadDataFile(*this, kAddressFile, {}, {}, [this] {
        if (!AddressTable.Contains(queueCount)) {
            return false;
        }
        ParseAddressLine(currentLine, message, AddressTable[queueCount]);
        ++queueCount;
        return true;
    });
    addressCount = queueCount;
    if (!leftOut) {
        ReportMissingFile(*this, kAddressFile);
        return -1;
    }
    ReportLeftOutLines(*this, kAddressFile, kAddressCapacity, *leftOut);
    return addressCount;
}

int CMatrix::LoadNetworks() {
    networkCount = 0;
    const auto leftOut = ReadDataFile(*this, kNetworkFile, {}, {}, [this] {
        if (!NetworkTable.Contains(networkCount)) {
            return false;
        }
        NetworkEntry& network = NetworkTable[networkCount++];
        network.networkId = currentLine.mid(0, 2);
        network.delayBetweenBytes = currentLine.mid(3, 4);
        network.answerTimeout = currentLine.mid(8, 4);
        network.nextQueryDelay = currentLine.mid(13, 4);
        network.name = currentLine.mid(18, 50);
        return true;
    });
    if (!leftOut) {
        ReportMissingFile(*this, kNetworkFile);
        return -1;
    }
    ReportLeftOutLines(*this, kNetworkFile, kNetworkCapacity, *leftOut);
    return networkCount;
}

int CMatrix::LoadExtraSettings() {
    extraRowIndex = 0;
    const auto leftOut = ReadDataFile(
        *this, kExtraFile, {}, [this] { settings.extendedColumns = 1; },
        [this] {
            if (!AddressTable.Contains(extraRowIndex)) {
                return false;
            }
            ParseExtraLine(currentLine, AddressTable[extraRowIndex++]);
            return true;
        });
    if (!leftOut) {
        // The additional columns are optional: without the file they are simply off.
        settings.extendedColumns = 0;
        return -1;
    }
    ReportLeftOutLines(*this, kExtraFile, kAddressCapacity, *leftOut);
    return extraRowIndex;
}

int CMatrix::LoadDialups() {
    dialupCount = 0;
    const auto leftOut =
        ReadDataFile(*this, kDialupFile, {.minLength = 6, .headers = false}, {}, [this] {
            if (!DialupTable.Contains(dialupCount)) {
                return false;
            }
            DialupEntry& entry = DialupTable[dialupCount++];
            entry.id = currentLine.mid(0, 2);
            entry.phoneNumber = currentLine.mid(3, 20);
            return true;
        });
    if (!leftOut) {
        ReportMissingFile(*this, kDialupFile);
        DialupTable[0] = DialupEntry{QStringLiteral("0"), QStringLiteral("0")};
        dialupCount = 1;
        return -1;
    }
    ReportLeftOutLines(*this, kDialupFile, kDialupCapacity, *leftOut);
    return dialupCount;
}

void CMatrix::ClassifyNetworks() {
    std::vector<QString> modem;
    std::vector<QString> direct;
    const int leftOut =
        CollectRuns(*this, {u"MO"}, modem) + CollectRuns(*this, {u"IP", u"RS"}, direct);
    const int networks = std::clamp(networkCount, 0, kNetworkCapacity);
    for (int n = 0; n < networks; ++n) {
        NetworkEntry& network = NetworkTable[n];
        if (Listed(modem, network.networkId)) {
            network.kind = kNetworkModemOnly;
        }
        if (Listed(direct, network.networkId)) {
            network.kind = network.kind == kNetworkModemOnly ? kNetworkMixed : kNetworkDirectOnly;
        }
    }
    if (leftOut > 0) {
        message =
            QStringLiteral("Plik %1 zawiera więcej grup adresów, niż mieści lista podziału "
                           "sieci według rodzaju połączenia (%2).\n"
                           "Liczba pominiętych grup: %3.")
                .arg(kAddressFile, QString::number(kRunListCapacity), QString::number(leftOut));
        platform::MessageBox(nullptr, message, platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
    }
}
