#pragma once

// Benches of the archive tests: language texts with every key the archive reading shows, the
// data store with networks and meters, a meter simulator on loopback TCP and a reader
// talking to it.

#include "archive/CArchiwumZRMIII.h"
#include "archive/TerviLibrary.h"
#include "shell/CMatrix.h"
#include "sim/ArchiveMeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <map>
#include <memory>
#include <string>

namespace archivetest {

// Every meter of the tests answers within this time on loopback, on a loaded machine too.
inline constexpr int kAnswerTimeout = 500;
inline constexpr int kMeterAddress = 5;

// "T5-<key>" for every TAB5 key but the formats and the headers named below.
inline QString LanguageText() {
    QString text = QStringLiteral("[TAB5]\n");
    const std::map<int, QString> special = {
        {20, QStringLiteral("Dostępnych wpisów: %d")},
        {25, QStringLiteral("Lp.")},
        {26, QStringLiteral("Data")},
        {27, QStringLiteral("Energia")},
        {42, QStringLiteral("Przepływ")},
        {43, QStringLiteral("Przepływ max")},
        {74, QStringLiteral("Godzina")},
        {75, QStringLiteral("TCP %d.%d.%d.%d:%d")},
        {76, QStringLiteral("COM %d %d %d")},
        {85, QStringLiteral("Wpis %d z %d")},
        {87, QStringLiteral("Wersja %s z %s nieznana")},
        {88, QStringLiteral("brak")},
        {92, QStringLiteral("Czas pracy 2")},
    };
    for (int key = 1; key <= 98; ++key) {
        const auto it = special.find(key);
        text += QString::number(key) + u'=' +
                (it != special.end() ? it->second : QStringLiteral("T5-%1").arg(key)) + u'\n';
    }
    // The error-register texts: "T6-<key>" but the formats, the duration words and the
    // export names.
    text += QStringLiteral("[TAB6]\n");
    const std::map<int, QString> tab6 = {
        {18, QStringLiteral("Rejestr")},      {22, QStringLiteral("TCP %d.%d.%d.%d:%d")},
        {23, QStringLiteral("COM %d %d %d")}, {31, QStringLiteral("koniec przed początkiem")},
        {32, QStringLiteral("bez czasu")},    {33, QStringLiteral("ujemny")},
        {34, QStringLiteral("dni")},          {35, QStringLiteral("Początek")},
        {36, QStringLiteral("Koniec")},       {44, QStringLiteral("Rejestr błędów")},
    };
    for (int key = 1; key <= 44; ++key) {
        const auto it = tab6.find(key);
        text += QString::number(key) + u'=' +
                (it != tab6.end() ? it->second : QStringLiteral("T6-%1").arg(key)) + u'\n';
    }
    text += QStringLiteral("[MSG_BOX]\n1=Zapisano arkusz\n14=Czytam\n27=Gotowe\n28=Nieudany\n"
                           "51=Licznik %s w sieci %s (%s) ma adres wtórny\n52=Brak odczytu\n"
                           "53=Wersja %s z %s\n55=Druga zakładka czyta\n");
    text += QStringLiteral("[MSG_TEMPLATE]\n2=Nie można otworzyć pliku:\n");
    text += QStringLiteral("[THREAD]\n43=Niepoprawny adres IP: %s\n");
    return text;
}

inline QString Tab5(int key) {
    return QStringLiteral("T5-%1").arg(key);
}

inline QString Tab6(int key) {
    return QStringLiteral("T6-%1").arg(key);
}

// The data store with a language file and one network, restored afterwards.
class ScopedArchiveStore {
public:
    explicit ScopedArchiveStore(const QString& folder)
        : languagePath_(theMatrix.languagePath), settings_(theMatrix.settings),
          networkCount_(theMatrix.networkCount), addressCount_(theMatrix.addressCount) {
        const QString path = folder + QStringLiteral("/language.ini");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(LanguageText().toUtf8());
        }
        theMatrix.languagePath = path;
        theMatrix.settings = SettingsBlock{};
        theMatrix.networkCount = 0;
        theMatrix.addressCount = 0;
    }
    ~ScopedArchiveStore() {
        for (int i = 0; i < theMatrix.networkCount; ++i) {
            theMatrix.NetworkTable[i] = NetworkEntry{};
        }
        for (int i = 0; i < theMatrix.addressCount; ++i) {
            theMatrix.AddressTable[i] = AddressRecord{};
        }
        theMatrix.languagePath = languagePath_;
        theMatrix.settings = settings_;
        theMatrix.networkCount = networkCount_;
        theMatrix.addressCount = addressCount_;
    }
    ScopedArchiveStore(const ScopedArchiveStore&) = delete;
    ScopedArchiveStore& operator=(const ScopedArchiveStore&) = delete;

    void AddNetwork(const QString& id, const QString& name, int answerTimeout = kAnswerTimeout) {
        NetworkEntry& n = theMatrix.NetworkTable[theMatrix.networkCount++];
        n.networkId = id;
        n.name = name;
        n.delayBetweenBytes = QStringLiteral("0");
        n.answerTimeout = QString::number(answerTimeout);
        n.nextQueryDelay = QStringLiteral("0");
    }
    // A meter on TCP at 127.0.0.1:port, or on the serial port when port is 0.
    void AddMeter(const QString& networkId, const QString& primary, int port,
                  const QString& secondary = QStringLiteral("bb")) {
        AddressRecord& a = theMatrix.AddressTable[theMatrix.addressCount++];
        a.networkId = networkId;
        a.primaryAddress = primary;
        a.secondaryAddress = secondary;
        a.linkKind = port != 0 ? QStringLiteral("IP") : QStringLiteral("RS");
        a.port = port;
        a.ipText = QStringLiteral("127.0.0.1");
        a.ipOctets = {127, 0, 0, 1};
    }

private:
    QString languagePath_;
    SettingsBlock settings_;
    int networkCount_;
    int addressCount_;
};

// The stand-in meter service library, loaded by path, reset and bound while it lives.
class BoundStub {
public:
    BoundStub() : module_(platform::LoadModule(QStringLiteral(HABITRA_STUB_TERVIK))) {
        if (module_ != nullptr) {
            Function<void (*)()>("stubTerviReset")();
            tervilib::Bind(module_);
        }
    }
    ~BoundStub() {
        tervilib::Bind(nullptr);
        platform::FreeModule(module_);
    }
    BoundStub(const BoundStub&) = delete;
    BoundStub& operator=(const BoundStub&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    template <class Fn> Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(platform::ModuleSymbol(module_, name));
    }
    // The calls the library received.
    std::string Log() const { return Function<const char* (*)()>("stubTerviLog")(); }

private:
    platform::ModuleHandle module_;
};

// A meter that sets a stop flag when it receives its request number `n` (from 1), as a user
// pressing stop while that request is under way.
class StoppingMeter : public sim::ArchiveMeterSim {
public:
    using sim::ArchiveMeterSim::ArchiveMeterSim;

    void StopAt(std::size_t n, StopFlag* flag) {
        stopAt_ = n;
        flag_ = flag;
        seen_ = 0;
    }

protected:
    std::optional<sim::Bytes> AnswerData(const sim::meterwire::Frame& request,
                                         const sim::MeterMemory& memory) const override {
        if (++seen_ == stopAt_ && flag_ != nullptr) {
            flag_->store(1);
        }
        return sim::ArchiveMeterSim::AnswerData(request, memory);
    }

private:
    std::atomic<std::size_t> stopAt_{0};
    StopFlag* flag_ = nullptr;
    mutable std::atomic<std::size_t> seen_{0};
};

// A meter of one family on loopback TCP.
struct TcpMeter {
    explicit TcpMeter(sim::MeterFamily family,
                      sim::OtherFamilyAnswer other = sim::OtherFamilyAnswer::Refusal)
        : meter(family, other), device(meter) {}

    StoppingMeter meter;
    sim::TcpDevice device;
};

inline SerialLinkSettings SerialFor(int portIndex = 0, int wakeUp = kWakeUpNone) {
    SerialLinkSettings serial;
    serial.portIndex = portIndex;
    serial.baudIndex = 5;
    serial.parityIndex = 2;
    serial.answerTimeout = kAnswerTimeout;
    serial.wakeUpMode = wakeUp;
    return serial;
}

inline TcpLinkSettings TcpFor(int port) {
    TcpLinkSettings tcp;
    tcp.octets[0] = 127;
    tcp.octets[3] = 1;
    tcp.port = port;
    return tcp;
}

// A reader of a meter on loopback TCP.
inline std::unique_ptr<CArchiwumZRMIII> TcpReader(const TcpMeter& meter) {
    return std::make_unique<CArchiwumZRMIII>(SerialFor(), TcpFor(meter.device.Port()), kLinkTcp);
}

// The request commands the meter decoded, in order.
inline std::vector<int> Commands(const sim::MeterSim& meter) {
    std::vector<int> commands;
    for (const auto& frame : meter.Frames()) {
        commands.push_back(frame.command);
    }
    return commands;
}

// The block numbers of the 16-bit block requests, in order.
inline std::vector<int> Blocks16(const sim::MeterSim& meter) {
    std::vector<int> blocks;
    for (const auto& frame : meter.Frames()) {
        if (frame.command == 0x10 && frame.data.size() == 2) {
            blocks.push_back(frame.data[0] | (frame.data[1] << 8));
        }
    }
    return blocks;
}

// The block numbers of the 0x02 requests, in order.
inline std::vector<int> Blocks(const sim::MeterSim& meter) {
    std::vector<int> blocks;
    for (const auto& frame : meter.Frames()) {
        if (frame.command == 0x02 && frame.data.size() == 1) {
            blocks.push_back(frame.data[0]);
        }
    }
    return blocks;
}

} // namespace archivetest

#include "platform/Dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

namespace archivetest {

// A page with a progress bar 1159 and a status line 1040, as the readers drive them.
class ProgressPage {
public:
    ProgressPage() { page.Create(nullptr); }

    ReadProgress Progress() { return ReadProgress{&page, 1159}; }
    int Maximum() {
        Settle();
        return page.Item<QProgressBar>(1159)->maximum();
    }
    int Position() {
        Settle();
        return page.Item<QProgressBar>(1159)->value();
    }
    QString Status() {
        Settle();
        return page.Item<QLabel>(1040)->text();
    }

    platform::Dialog page{9501};

private:
    // Writes queued from another thread reach the controls.
    static void Settle() { QCoreApplication::processEvents(); }
};

} // namespace archivetest
