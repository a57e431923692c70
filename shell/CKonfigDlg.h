#pragma once

#include "links/CWirtelPort.h"
#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

// The configuration tab: serial port, optical wake-up, modem line and Ethernet settings,
// the save of "config.ini", and the panel of the ZQK device command.
class CKonfigDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CKonfigDlg(QWidget* parent = nullptr);
    ~CKonfigDlg() override;

    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    // Enter and Esc neither close nor change the page.
    void OnOK() override {}
    void OnCancel() override {}

    void OnBnClickedOpto();
    void OnBnClickedOptoTervi();
    void OnBnClickedEthernet();
    void OnBnClickedReadSettings();
    void OnBnClickedAdvanced();
    void OnBnClickedSave();
    void OnBnClickedSend();

    QString stateConfText;
    QString zqkConfText;
    int dialupIndex = -1;
    CWirtelPort port;
    CCzytnikINI texts;
    QString addressText;
    QString statusText;
    int optoChecked = 0;
    int optoTerviChecked = 0;
    QString parameterText;
    int readSettingsChecked = 0;
    int advancedShown = 0;

private:
    // Dialog data exchange: the controls into the members (true) or back (false).
    void UpdateData(bool fromControls);
    void ReadConfig();
    void FillLists();
    int OpticalMode() const;
    QString SelectedDialupNumber() const;
    // The text of edit 1179 read as "%d", 0 when it holds no number.
    int PortNumber() const;
    bool HasRegisterTab() const;
    QString ConfigText();
    void SetSendButton(int iconId, bool enabled);
    void EnablePanel(bool enable);

    // The two ways of the device command: the result of the answer read (0 or less: no
    // answer), or empty once a box has told why nothing is to be decoded.
    std::optional<int> SendSerial(std::span<const std::uint8_t> frame,
                                  std::span<std::uint8_t> answer);
    std::optional<int> SendTcp(std::span<const std::uint8_t> frame, std::span<std::uint8_t> answer);
    // A box with a language text under the program's name.
    void Box(const QString& section, int key, unsigned type);
};
