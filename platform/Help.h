#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// The help file: the program's path followed by ".CHM".
QString HelpFilePath();

// Opens the help file with the desktop under a wait cursor; when it cannot be opened, shows
// "Failed to launch help.". Returns true when the help was started.
bool LaunchHelp(QWidget* owner);

// Replaces the desktop opener (tests); an empty one restores it. Returns the previous one.
using HelpOpener = std::function<bool(const QString& path)>;
HelpOpener SetHelpOpener(HelpOpener opener);

} // namespace platform
