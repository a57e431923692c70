#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <span>

// Kind of the device that sent an answer, from its manufacturer text.
enum MeterKind : std::uint8_t {
    kMeterKindZeroCode = 0, // manufacturer text "0000"
    kMeterKindMaker = 1,    // manufacturer text "3a4f", the maker's code NRO
    kMeterKindOther = 2,    // any other manufacturer text, also an empty one
};

// The received bytes of one answer. Every index outside them reads as 0, so a record that
// reaches into the checksum, the stop byte or past the end never touches other memory.
class MbusBytes {
public:
    MbusBytes(std::span<const std::uint8_t> buffer, int received);

    std::uint8_t operator[](std::int64_t index) const {
        return index >= 0 && index < size_ ? buffer_[static_cast<std::size_t>(index)] : 0;
    }
    std::int64_t size() const { return size_; }

private:
    std::span<const std::uint8_t> buffer_;
    std::int64_t size_ = 0;
};

// Results of one decoded M-Bus long answer. Texts and numbers with the same index belong
// together; every number text carries a decimal comma.
class CAnalizaManager {
public:
    CAnalizaManager();
    virtual ~CAnalizaManager() = default;

    // [0] identification, [1] manufacturer text, [2] version, [3] medium, [4] A field in hex,
    // [5] A field in decimal, [6] access number, [7] status
    std::array<QString, 8> headerTexts;
    // [0] energy slots 0 to 2, [1] energy slots from 3 on, [2] power slots 0 to 2, [4] power slot 4
    std::array<QString, 10> unitTexts;
    std::array<QString, 10> errorLabels;
    // [3] to [6]: printf-style number formats of counters 0 to 3
    std::array<QString, 20> numberFormats;
    QString spareText;
    QString statusCodeText;
    QString errorCodeText;
    QString taggedValueText;
    QString fabricationNumberText;
    std::array<QString, 5> powerTexts;
    std::array<double, 5> powerValues{};
    // [0] to [2] return, [3] to [5] flow temperatures, [6] temperature difference
    std::array<QString, 7> temperatureTexts;
    std::array<double, 7> temperatureValues{};
    // [0] operating time, [2] operating time during an error state, [3] time with a DIFE
    std::array<QString, 4> timeTexts;
    std::array<double, 4> timeValues{};
    // [0] to [2] energy, from [3] on energy records with a DIFE
    std::array<QString, 20> energyTexts;
    std::array<double, 20> energyValues{};
    // [0] to [2] volume, [3] to [6] volumes of counters 0 to 3
    std::array<QString, 20> volumeTexts;
    std::array<double, 20> volumeValues{};
    // [0] to [3] volumes of counters 0 to 3
    std::array<QString, 16> inputTexts;
    std::array<double, 16> inputValues{};
    // [0] to [2] volume flow, [3] maximum volume flow
    std::array<QString, 4> flowTexts;
    std::array<double, 4> flowValues{};
    QString dateText;
    std::array<QString, 4> counterTexts;
    std::array<QString, 4> counterUnits;
    std::array<double, 4> counterValues{};
    std::uint8_t counterIndex = 0;
    MeterKind meterKind = kMeterKindOther;
    std::int32_t flowCount = 0;
    std::int32_t powerCount = 0;
    std::int32_t volumeCount = 0;
    std::int32_t energyCount = 0;
    std::int32_t flowTempSlot = 3;
    std::int32_t returnTempSlot = 0;
    std::int32_t tariffEnergyCount = 0;
    std::int32_t difeChainDepth = 0;
};

// Decodes one checked M-Bus long answer (EN 13757-2 frame, EN 13757-3 variable data) into the
// result record. Reused for every answer; the results stay until the next AnalyzeFrame.
class CAnalizaMBUS : public CAnalizaManager {
public:
    CAnalizaMBUS() = default;
    ~CAnalizaMBUS() override = default;

    // `buffer` holds the received bytes, `frameOffset` is the index of the frame's first 0x68,
    // `received` the number of bytes received. Bytes at or past `received` (or past the
    // buffer) read as 0.
    void AnalyzeFrame(std::span<const std::uint8_t> buffer, int frameOffset, int received);

    // The set flags of an error-flags byte, "0" for none.
    static QString ErrorFlagList(std::uint8_t flags);
    // Replaces the first "." of the text by ",".
    static void DotToComma(QString& text);

private:
    void ResetResults();
    void DecodeHeader(const MbusBytes& bytes, int frameOffset);
    void DecodeStatus(const MbusBytes& bytes, int frameOffset);
    void FindTaggedValue(const MbusBytes& bytes);

    void DecodeRecord(const MbusBytes& bytes, int frameOffset, int& position, int length,
                      bool integer);
    void DecodeRecordWithDife(const MbusBytes& bytes, int frameOffset, int& position, int length,
                              bool integer);
    void DecodeRecordWithDifeChain(const MbusBytes& bytes, int frameOffset, int position,
                                   int length, bool integer);
    void DecodeVifExtension(const MbusBytes& bytes, int frameOffset, int& position, int length,
                            bool integer, bool afterPlainText);
    void DecodePlainTextUnit(const MbusBytes& bytes, int frameOffset, int& position, int length,
                             bool integer);

    // Readers of the data field of the current record; the field starts after the DIF,
    // `difeChainDepth` DIFEs and the VIF counted from `position`.
    QString ValueToInteger(const MbusBytes& bytes, int length, int position, int frameOffset);
    QString ValueToHex(const MbusBytes& bytes, int length, int position, int frameOffset);
    QString ValueToChars(const MbusBytes& bytes, int length, int position, int frameOffset);
    // Reads the value into `valueText` and `rawValue`: an integer as signed two's complement
    // of its own length, BCD digits with a leading 0xF as negative.
    void ReadValue(const MbusBytes& bytes, int length, int position, int frameOffset, bool integer);

    // Value of `rawValue` times 10^shift with `decimals` decimals, kept in `numberFormat`.
    QString ScaledText(int shift, int decimals, double& value);

    void StoreEnergyWithDife(int vif, int dife);
    void StoreEnergyCounter(int vif);
    void StoreVolume(int vif);
    void StoreVolumeCounter(int vif, int counter, bool withInput);
    void StoreCalorie(int vife);

    std::int64_t Start(int position, int frameOffset, int skip) const;

    // Working state of one decoding.
    std::uint8_t ci_ = 0;
    QString valueText;     // digits of the value of the current record
    QString plainUnitText; // plain-text unit of the current record (VIF 0xFC)
    QString numberFormat;  // printf-style format of the current record
    std::int64_t rawValue = 0;
    std::uint8_t firstDifeRecord = 1; // no energy or volume record with one DIFE yet
};
