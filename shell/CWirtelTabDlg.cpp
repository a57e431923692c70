/*
 * Builds and runs the main window. On init it reads texts from the language file, sets up the icon
 * buttons and the About action, then inserts the tab captions and has the tab control create the
 * matching pages. The register tab is added only when config.ini says REGISTER=TRUE. Exit asks a
 * yes/no question, stops every worker, unloads the device library and only then ends the modal
 * run.
 */
#include "shell/CWirtelTabDlg.h"

#include "platform/Help.h"
#include "platform/IconButton.h"
#include "platform/Icons.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/WaitCursor.h"
#include "platform/Workers.h"
#include "shell/CAboutDlg.h"
#include "shell/CMatrix.h"
#include "shell/CMyTabCtrl.h"
#include "shell/CParserPlikowINI.h"
#include "shell/LibTervikHandle.h"

#include <QAction>
#include <QKeyEvent>

namespace {

constexpr int kTabControl = 1000;
constexpr int kAboutButton = 1069;
constexpr int kHelpButton = 1002;
constexpr int kExitButton = 1032;
// OnSysCommand masks off the low four bits of a command before comparing it with this value.
constexpr unsigned kAboutCommand = 0x10;

struct ButtonLook {
    int control;
    int icon;
    int tooltipKey;
};

// Each entry gives a button's control id, its icon number and the key of its tooltip text in the
// TABCTRL section; a button the template lacks is skipped.
constexpr ButtonLook kButtons[] = {
    {kExitButton, 216, 6},
    {kAboutButton, 214, 5},
    {kHelpButton, 215, 9},
};

} // namespace

CWirtelTabDlg::CWirtelTabDlg(TabPages pages, QString commandLine, QWidget* parent)
    : platform::Dialog(102, parent), m_tabCtrl(new CMyTabCtrl), m_icon(platform::ProgramIcon(128)),
      m_pages(std::move(pages)), m_commandLine(std::move(commandLine)) {
    BindControl(kTabControl, m_tabCtrl);
}

CWirtelTabDlg::~CWirtelTabDlg() {
    // Pages go before the rest of the window.
    m_tabCtrl->DestroyPages();
}

bool CWirtelTabDlg::OnInitDialog() {
    m_texts.SetFileName(theMatrix.languagePath);
    const QString section = QStringLiteral("TABCTRL");

    // The window manager's menu cannot be extended; the About entry is a context-menu entry.
    auto* about = new QAction(m_texts.GetValue(5, section), this);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowTitle(QStringLiteral("%1 1.4").arg(platform::ProgramName()));
    setWindowIcon(m_icon);
    // The command line is stored before Init creates the pages, so it is already set when they
    // start.
    theMatrix.settings.commandLine[0] = m_commandLine;

    for (const auto& look : kButtons) {
        if (auto* button = Item<platform::IconButton>(look.control)) {
            button->SetIcon(look.icon);
            button->SetFlat(false, true);
            button->SetTooltipText(m_texts.GetValue(look.tooltipKey, section));
            button->ActivateTooltip(true);
        }
    }
    OnClicked(kExitButton, [this] { OnBnClickedExit(); });
    OnClicked(kAboutButton, [this] { OnBnClickedAbout(); });
    OnClicked(kHelpButton, [this] { OnBnClickedHelp(); });

    CParserPlikowINI config;
    config.Open(QStringLiteral("config.ini"));
    // Captions are inserted before Init so that tab indices match page indices. With the register
    // tab at 4, the configuration tab moves to 5.
    m_tabCtrl->InsertItem(0, m_texts.GetValue(1, section));
    m_tabCtrl->InsertItem(1, m_texts.GetValue(2, section));
    m_tabCtrl->InsertItem(2, m_texts.GetValue(3, section));
    m_tabCtrl->InsertItem(3, m_texts.GetValue(7, section));
    // When config.ini cannot be opened, GetString returns "?", so the register tab is left out.
    if (config.GetString(QStringLiteral("REGISTER")) == QStringLiteral("TRUE")) {
        m_tabCtrl->InsertItem(4, m_texts.GetValue(8, section));
        m_tabCtrl->InsertItem(5, m_texts.GetValue(4, section));
        m_tabCtrl->Init(1, m_pages);
    } else {
        m_tabCtrl->InsertItem(4, m_texts.GetValue(4, section));
        m_tabCtrl->Init(0, m_pages);
    }
    config.Close();
    // The tab control and the window grow to hold the largest page.
    GrowControl(kTabControl, m_tabCtrl->PageAreaShortfall());
    return true;
}

void CWirtelTabDlg::OnSysCommand(unsigned command) {
    if ((command & 0xFFF0u) == kAboutCommand) {
        OnBnClickedAbout();
    }
}

void CWirtelTabDlg::OnBnClickedAbout() {
    CAboutDlg about(this);
    about.DoModal();
}

void CWirtelTabDlg::OnBnClickedHelp() {
    platform::LaunchHelp(this);
}

void CWirtelTabDlg::OnBnClickedExit() {
    const QString section = QStringLiteral("MSG_BOX");
    const int answer =
        platform::MessageBox(this, m_texts.GetValue(22, section), m_texts.GetValue(23, section),
                             platform::mb::YesNo | platform::mb::IconInformation);
    // Any answer but Yes leaves the window open and the workers running.
    if (answer != platform::IDYES) {
        return;
    }
    {
        // Every worker ends before the library and the pages go.
        platform::WaitCursor wait;
        // The wait cursor shows only while StopAllWorkers blocks.
        platform::StopAllWorkers();
    }
    if (g_hLibTervik != nullptr) {
        platform::FreeModule(g_hLibTervik);
    }
    OnOK();
}

void CWirtelTabDlg::keyPressEvent(QKeyEvent* event) {
    // F1 opens help from anywhere in the window, before the base class sees the key.
    if (event->key() == Qt::Key_F1) {
        OnBnClickedHelp();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Enter presses a focused button of the window; it never closes the window itself.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button && button->window() == this && button->isEnabled()) {
            button->click();
        }
        return;
    }
    platform::Dialog::keyPressEvent(event);
}
