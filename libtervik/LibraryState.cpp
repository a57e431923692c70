/*
 * Holds the settings record and meter object all exported calls share, and copies the settings'
 * frame options and wake flag into a meter.
 */
#include "libtervik/LibraryState.h"

namespace tervik {

LibrarySettings g_settings;
CLicznik g_meter;

void CopySettings(CLicznik& meter) {
    meter.Connection().SetFrameOptions(g_settings.meterAddress, g_settings.scramble,
                                       g_settings.headerCrc);
    meter.SetWakeFlag(g_settings.wakeFlag);
}

} // namespace tervik
