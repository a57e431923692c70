#pragma once

// The one way the library writes a whole file: the old content stays until the new one is
// complete on disk.

#include <string>
#include <string_view>

namespace tervik {

// Writes `content` as the whole new content of the file at `path`. An existing file that is
// not writable (by access(W_OK) or by its mode bits) is refused before anything is written.
// The content goes to a temporary file in the same folder, every write checked, then fsync
// and close, and only then is it renamed over the target. The target keeps its permissions;
// a new file gets those the umask gives. On failure the old file is untouched, no temporary
// file remains, `reason` tells why and false is returned.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason);

} // namespace tervik
