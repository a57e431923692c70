#pragma once

namespace platform {

// Gives Qt's own texts (the buttons of message boxes, the file dialog, the edit fields'
// context menus) the language of the desktop: installs Qt's translation for the system
// locale, where one is installed. Call once, after the application object is made. Nothing
// changes for a locale without a translation, such as "C".
void InstallQtTranslation();

} // namespace platform
