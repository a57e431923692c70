#pragma once

// Whole-file writes and appends, for the program and LibTervik alike: plain C++ and POSIX.
//
// Links. A write goes through symbolic links to their final target (up to 40 links, a
// relative one taken from the link's own folder; a missing final target is created). The
// rule for links covers the last part of the path and of every link's target: such a link is
// followed only where the kernel's rule for links in shared folders would follow it
// (fs.protected_symlinks), whatever the system's setting. In a folder that is sticky and
// writable by all it is followed only when it belongs to this process's effective user or to
// the folder's owner; otherwise the write is refused (Refusal::Link) and nothing is touched.
// Each such link is judged in its own folder, reached through an open descriptor of that
// folder. A link among the folder parts of a path or of a link's target (`link/file`) is
// followed as the kernel follows it, under the system's own setting.
//
// Other users' files. The kernel's rule for regular files in shared folders
// (fs.protected_regular) is applied whatever the system's setting: in a folder that is sticky
// and writable by all, an existing file that belongs neither to this process's effective user
// nor to the folder's owner is neither written nor appended to (Refusal::OtherUsersFile).
//
// Races. The final name is opened without following a link, relative to the folder the chain
// was judged in: a link put there after the judgement is judged anew, never followed, and a
// name that goes between its judgement and its opening (a log renamed away) is judged anew
// (a name that keeps changing under the call is refused in the end). Every later step works
// on the open descriptor, whose file is judged again.
//
// Targets. Only a regular file is written or appended to; a folder, FIFO, device or socket
// in its place is refused without waiting for it. An existing target must be writable for
// the effective user and have a write bit (the superuser passes every other check); on a
// read-only file system it fails with EROFS.
//
// File-size limit. A write that would take a file past the process's RLIMIT_FSIZE fails
// with EFBIG before any byte is written; SIGXFSZ is held back for the calling thread while it
// writes, so a write that meets the limit anyway (another process appended meanwhile) fails
// with EFBIG too, and these calls never end the process by that signal.

#include <string_view>

namespace filewrite {

// What refused a write before anything was written, beside its error number.
enum class Refusal {
    None,           // `error` alone tells what failed
    Link,           // a link that may not be followed (EACCES)
    OtherUsersFile, // another user's file in a shared folder (EACCES)
    Folder,         // a folder in the file's place (EISDIR)
    NotRegular,     // a FIFO, device or socket in the file's place (EINVAL)
    ReadOnly,       // an existing file that may not be written (EACCES)
};

struct Result {
    int error = 0; // 0 when every step succeeded, else the error number of the one that failed
    Refusal refusal = Refusal::None;
    // A failed append that left some of its bytes in the file (they stay there).
    bool partLeft = false;

    explicit operator bool() const { return error == 0; }
};

// Why `path` may not be written, as a write would find it; success for a missing file and
// one that may be written.
Result CheckTarget(const char* path);

// Writes `bytes` as the whole new content of `path`. The bytes go to a temporary file beside
// the final target, every write checked and synced, and it is then renamed over the old file
// and the folder synced. For a new file the temporary file is created as any file there
// with mode 0666 (the umask, or the folder's default ACL, decides). For an existing one it
// is readable by its owner alone while written; once whole it takes the old file's owner and
// group (wherever this process may set them), access ACL (where the file system keeps ACLs)
// and mode (without set-ID bits when the owner or group could not be kept). On failure the
// old file is untouched and no temporary file remains.
Result WriteWholeFile(const char* path, std::string_view bytes);

enum class Sync { No, Yes };

// Adds `bytes` at the end of `path`, which is created when missing, in one write on a
// descriptor of its own opened for writing with O_APPEND: appends of one write each do not
// interleave on a local file system, whoever makes them. Nothing is locked, waited for, read
// back, cut or removed, so no lock that anyone holds on the file delays an append.
//
// A write that goes in part (a full disk, the file-size limit met after another writer grew
// the file) is not continued: the append failed, and the bytes it wrote stay where they went.
// `partLeft` says so whenever any byte of a failed append stayed, also when a sync or close
// fails after they went in. A file that a failed append created stays. On a local file
// system a full disk stops a write at a block boundary, so the part it leaves ends there. An
// append that the file's size, as opened, shows past the file-size limit fails with EFBIG
// before any byte (and creates no missing file).
//
// A file removed or renamed over between its opening and the write check is left for the
// file now at the name. With Sync::Yes the bytes (and a new file's name) are flushed to the
// disk before success.
Result AppendToFile(const char* path, std::string_view bytes, Sync sync);

} // namespace filewrite
