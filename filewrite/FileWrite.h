#pragma once

// Whole-file writes and appends, for the program and LibTervik alike: plain C++ and POSIX.
//
// Links. A write goes through symbolic links to their final target (up to 40 links, a
// relative one taken from the link's own folder; a missing final target is created). A link
// is followed only where the kernel's rule for links in shared folders would follow it
// (fs.protected_symlinks), whatever the system's setting: a link in a folder that is sticky
// and writable by all is followed only when it belongs to this process's effective user or
// to the folder's owner; otherwise the write is refused (Refusal::Link) and nothing is
// touched. Every link of a chain is judged in its own folder, reached through an open
// descriptor of that folder. A link among the folder parts of a path is left to the kernel.
//
// Races. The final name is opened without following a link, relative to the folder the chain
// was judged in: a link put there after the judgement is judged anew, never followed (a name
// that keeps changing under the call is refused in the end). Every later step works on the
// open descriptor.
//
// Targets. Only a regular file is written or appended to; a folder, FIFO, device or socket
// in its place is refused without waiting for it. An existing target must be writable for
// the effective user and have a write bit (the superuser passes every other check).
//
// File-size limit. A write that would take a file past the process's RLIMIT_FSIZE fails
// with EFBIG before any byte is written, so no SIGXFSZ is ever raised by these calls.

#include <string_view>

namespace filewrite {

// What refused a write before anything was written, beside its error number.
enum class Refusal {
    None,       // `error` alone tells what failed
    Link,       // a link that may not be followed (EACCES)
    Folder,     // a folder in the file's place (EISDIR)
    NotRegular, // a FIFO, device or socket in the file's place (EINVAL)
    ReadOnly,   // an existing file that may not be written (EACCES)
};

struct Result {
    int error = 0; // 0 when every step succeeded, else the error number of the one that failed
    Refusal refusal = Refusal::None;
    // An append that failed part way and could not be cut back: part of its bytes stay.
    bool partLeft = false;

    explicit operator bool() const { return error == 0; }
};

// Why `path` may not be written, as a write would find it; success for a missing file and
// one that may be written.
Result CheckTarget(const char* path);

// Writes `bytes` as the whole new content of `path`. The bytes go to a temporary file beside
// the final target, readable by its owner alone, every write checked and synced. Only once it
// is whole does it take the old file's owner and group (wherever this process may set them)
// and mode (without set-ID bits when the owner or group could not be kept; a new file gets
// the mode the umask gives), and then it is renamed over the old file and the folder synced.
// On failure the old file is untouched and no temporary file remains.
Result WriteWholeFile(const char* path, std::string_view bytes);

enum class Sync { No, Yes };

// Adds `bytes` at the end of `path`, which is created when missing. An append that fails part
// way is cut back to the file's old size on its descriptor, and a file the call created is
// removed while it is still the one it made, so the file holds only whole appends. With
// Sync::Yes the bytes (and a new file's name) are flushed to the disk before success.
Result AppendToFile(const char* path, std::string_view bytes, Sync sync);

} // namespace filewrite
