#pragma once

#include "shell/CCzytnikINI.h"
#include "shell/FixedTable.h"

#include <QFile>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// A number setting that the GUI thread and the workers read and write at the same time:
// every read and write is atomic. It reads as an int; a copy takes the value.
class SharedInt {
public:
    SharedInt(int value = 0) noexcept : value_(value) {}
    SharedInt(const SharedInt& other) noexcept : value_(other.load()) {}
    SharedInt& operator=(const SharedInt& other) noexcept {
        value_.store(other.load());
        return *this;
    }
    SharedInt& operator=(int value) noexcept {
        value_.store(value);
        return *this;
    }
    operator int() const noexcept { return load(); }
    int load() const noexcept { return value_.load(); }
    int operator++() noexcept { return ++value_; }
    int operator--() noexcept { return --value_; }

private:
    std::atomic<int> value_;
};

// The program's settings, shared by every tab. The numbers are read by the workers while the
// tabs may change them; the texts are set by the GUI thread only, except recordKind, which
// the reading worker sets under CMatrix::resultLock.
struct SettingsBlock {
    SharedInt comIndex = 0;       // serial port, 0 for COM1
    SharedInt parityIndex = 0;    // 0 even, 1 mark, 2 none, 3 odd, 4 space
    SharedInt baudIndex = 0;      // 0..7 for 300, 600, 1200, 2400, 4800, 9600, 14400, 19200 baud
    SharedInt modemLinkState = 0; // 1 while a modem connection of the reading tab is up, else 2
    SharedInt interval = 0;       // minutes between cyclic runs
    SharedInt repeat = 0;         // tries per queue entry
    SharedInt recurrence = 0;     // immediate runs of the whole queue
    SharedInt delayBetweenBytes = 0;
    SharedInt answerTimeout = 0;
    SharedInt nextQueryDelay = 0;
    SharedInt port = 0; // TCP port of the Ethernet settings
    QString ipText;
    std::array<QString, 10> commandLine; // element 0: the program's command line
    QString dialupNumber;
    SharedInt circular = 0;
    SharedInt stateConf = 0;
    SharedInt opticalMode = 0; // 0 none, 1 optical head, 2 break wake-up
    SharedInt extendedColumns = 0;
    SharedInt cyclicActive = 0;
    SharedInt serwis = 0;
    QString recordKind;            // "PRZELICZNIK" or "KONCENTRATOR"; under CMatrix::resultLock
    SharedInt koncentrator = 0;    // link of the initial-states tab: 0 serial, 1 Ethernet
    SharedInt zqkOverEthernet = 0; // 1 when ZQK device commands go over TCP
};

// One meter address of "address.ini", also one entry of the reading queue.
struct AddressRecord {
    QString ipText;
    QString linkKind; // "MO" modem, "IP" TCP, "RS" serial
    QString networkId;
    QString primaryAddress;
    QString secondaryAddress; // "bb" for none
    QString description;
    std::array<QString, 16> inputNames;
    std::array<QString, 12> extra;
    int port = 0; // 0 when the line names no port
    int delayBetweenBytes = 0;
    int answerTimeout = 0;
    int nextQueryDelay = 0;
    std::array<std::uint8_t, 4> ipOctets{};
};

// The address of a row's meter, as every tab connects to it: ipText when that is four dotted
// decimal numbers of 0 to 255 and nothing else, and the row's port is one. Empty for a row
// whose address field is a typo (the loader keeps the text as written then, port and all, and
// gives it no port when it begins with four numbers); the connection refuses 0.0.0.0/8.
std::optional<std::array<std::uint8_t, 4>> PeerAddress(const AddressRecord& row);

// The value of NetworkEntry::kind: which link kinds the addresses of a network use.
enum NetworkKind : int {
    kNetworkMixed = 0,      // both modem and direct addresses, or no address at all
    kNetworkModemOnly = 1,  // only "MO" addresses
    kNetworkDirectOnly = 2, // only "IP" or "RS" addresses
};

// One network of "network.ini".
struct NetworkEntry {
    int kind = 0; // a NetworkKind
    QString networkId;
    QString delayBetweenBytes;
    QString answerTimeout;
    QString nextQueryDelay;
    QString name;
};

// One modem line of "dialup.ini".
struct DialupEntry {
    QString id;
    QString phoneNumber;
};

// One result row: 62 texts addressed by column number.
struct ResultRecord {
    static constexpr int kColumns = 62;
    static constexpr int kFirstInputValue = 26;  // columns 26..41
    static constexpr int kFirstSecondInput = 42; // columns 42..57
    static constexpr int kFirstExtraColumn = 58; // columns 58..61

    std::array<QString, kColumns> columns;

    QString& operator[](int column) { return columns.at(static_cast<std::size_t>(column)); }
    const QString& operator[](int column) const {
        return columns.at(static_cast<std::size_t>(column));
    }
    QString& inputValues(int i) { return (*this)[kFirstInputValue + i]; }
    QString& extraColumns(int i) { return (*this)[kFirstExtraColumn + i]; }
};

inline constexpr int kAddressCapacity = 2000;
inline constexpr int kResultCapacity = 2000;
inline constexpr int kNetworkCapacity = 255;
inline constexpr int kDialupCapacity = 255;

// The program's one data store.
class CMatrix {
public:
    explicit CMatrix(const QString& dataFileName);
    virtual ~CMatrix();
    CMatrix(const CMatrix&) = delete;
    CMatrix& operator=(const CMatrix&) = delete;

    // Empties columns 3 to 61 of every row of RunResultTable after a run.
    void ClearRunResults();

    // Data-file loaders. Each returns the number of rows loaded, or -1 when its file cannot be
    // opened: the table then stays empty (the dial-up table holds one line "0", "0"), and
    // every file but "extra_settings.ini" is reported.
    int LoadAddresses();
    int LoadNetworks();
    int LoadExtraSettings(); // rows of AddressTable given additional columns
    int LoadDialups();
    // Sets NetworkEntry::kind of every network from the link kinds of its addresses.
    void ClassifyNetworks();

    // Run reports written at the end of a reading run; -1, after a box naming the file, when
    // a file cannot be written (an old file of that name then stays as it was).
    int ExportResultsText();
    int AppendCyclicLog();

    QFile file;
    int lineMore = 0;
    int charIndex = 0;
    QString currentDir;
    QString languageFileName;
    QString message;
    std::array<char16_t, 400> lineBuffer{};
    QString currentLine;
    QString selectionName;
    std::array<QString, 4> extraColumnTitles;
    QString dataFileName;
    int fileOpened = 0;
    int queueCount = 0;
    int addressCount = 0;
    int extraRowIndex = 0;
    int networkCount = 0;
    int listedAddressCount = 0;
    int resultCount = 0;
    int dialupCount = 0;
    FixedTable<ResultRecord, kResultCapacity> ResultTable;
    FixedTable<ResultRecord, kResultCapacity> RunResultTable;
    FixedTable<AddressRecord, kAddressCapacity> ReadingQueue;
    FixedTable<AddressRecord, kAddressCapacity> AddressTable;
    FixedTable<DialupEntry, kDialupCapacity> DialupTable;
    FixedTable<NetworkEntry, kNetworkCapacity> NetworkTable;
    SettingsBlock settings;
    QString languagePath;
    CCzytnikINI texts;
    // Held while the end of a run rewrites ResultTable and resultCount on the reading worker
    // and while the GUI thread reads them, so the data tab never sees a row half copied; also
    // while the reading queue, its counts and selectionName are rebuilt (a repeat does that on
    // the worker) and while settings.recordKind is set or read off the worker.
    mutable std::mutex resultLock;
};

// The program's data store, built before the application object.
extern CMatrix theMatrix;
