#pragma once

// What the exported meter operations share: opening the meter's link with the settings,
// closing it on every path, the version gates, and the end of a call that failed inside.

#include "libtervik/CLicznik.h"

#include <string_view>

namespace tervik {

// Closes the link of a meter object when it goes out of scope.
class LinkGuard {
public:
    explicit LinkGuard(CLicznik& meter) : meter_(meter) {}
    ~LinkGuard() { meter_.Close(); }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

private:
    CLicznik& meter_;
};

// Opens the serial link of `meter` and copies the settings into it. On failure the port
// reason is appended to the last-error text, or becomes the whole text when `appendToText`
// is false. `wakeAtStart`: one break wake-up after the open when the settings ask for it.
bool OpenWithSettings(CLicznik& meter, bool appendToText, bool wakeAtStart);

// The end of an exported call whose work threw (called in its catch-all handler): the
// last-error text tells what happened and `code` is returned, so that nothing is thrown to a
// C caller. The forced unwinding of a cancelled thread goes on.
int InternalFailure(int code);

// The firmware gate: 0 when the meter's version is `required` or later; -3 when the version
// cannot be read (its text stays), -10 (with the gate text behind `prefix`) when older.
int VersionGate(CLicznik& meter, std::string_view required, std::string_view gateText,
                std::string_view prefix = {});

} // namespace tervik
