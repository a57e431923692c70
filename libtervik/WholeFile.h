#pragma once

// The library's files: a whole file written so that the old content stays until the new one
// is complete on disk, a table file read, and the logs appended to. None of them waits on a
// FIFO or a device: only regular files are read, written or appended to.
//
// A write or append goes through symbolic links to their final target (up to 40 links, a
// relative one taken from the link's own folder), following a link only where the kernel's
// rule for links in shared folders would (fs.protected_symlinks), whatever the system's
// setting: a link in a folder that is sticky and writable by all is followed only when it
// belongs to this process's effective user or to the folder's owner, each link of a chain
// judged in its own folder. Otherwise the write fails as refused (EACCES) and the target is
// not touched.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tervik {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Writes `content` as the whole new content of the file at `path`. A symbolic link is
// written through: its final target is written (and created when missing), the link stays.
// Refused before anything is written: a link that may not be followed (see above), a target
// that is not a regular file (a folder, a FIFO, a device, a socket) and an existing one that
// is not writable (by access(W_OK) or by its mode bits). The content goes to a temporary file
// beside the target, every write checked, then fsync and close, and only then is it renamed over
// the target and the folder synced. The target keeps its permissions; a new file gets those the
// umask gives. On failure the old file is untouched, no temporary file remains, `reason` tells why
// (a text of the library, Windows-1250) and false is returned.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason);

// The library's text for the system error `error` behind "Błąd zapisu pliku": Polish in
// Windows-1250, whatever the locale.
std::string FileErrorReason(int error);

// `path` opened for reading when it is a regular file; empty otherwise (missing, a folder, a
// FIFO, a device), without waiting for a writer of a FIFO.
FilePointer OpenRegularFileForReading(const char* path);

// `path` opened for appending (created when missing) when it is a regular file; empty
// otherwise, without waiting for a reader of a FIFO, and for a link that may not be followed
// (see above). For the logs, which skip what they cannot append to.
FilePointer OpenLogForAppending(const char* path);

} // namespace tervik
