#pragma once

#include "shell/TabPages.h"

#include <QString>

// The application object: runs the main window and ends the program when it closes.
class CWirtelTabApp {
public:
    CWirtelTabApp() = default;

    // Builds the main window with these pages and runs it modally; always false, as no
    // message loop runs after the main window closed.
    bool InitInstance(const TabPages& pages, const QString& commandLine);
};
