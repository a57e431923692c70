#pragma once

// The library's files: a whole file written so that the old content stays until the new one
// is complete on disk, a table file read, and the logs appended to. None of them waits on a
// FIFO or a device: only regular files are read, written or appended to. Writes and appends
// are those of filewrite/FileWrite.h: through symbolic links, but never through one that the
// kernel's rule for links in shared folders (fs.protected_symlinks) would refuse, whatever
// the system's setting, nor through one swapped in after the judgement; never to another
// user's file in a shared folder (fs.protected_regular); and never past the file-size limit,
// which fails with the file-size reason.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tervik {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Writes `content` as the whole new content of the file at `path`, through symbolic links to
// their final target (created when missing). Refused before anything is written: a link that
// may not be followed or another user's file in a shared folder ("brak uprawnień"), a target
// that is not a regular file (a folder, a FIFO, a device, a socket) and an existing one that
// is not writable for the effective user or has no write bit. The content goes to a
// temporary file beside the target that only its owner may read; once whole and synced it
// takes the target's owner and group (where this process may set them), access ACL and
// permissions (without set-ID bits when owner or group changed), is renamed over the target
// and the folder synced. A new file is created as any file there (umask, default ACL). On
// failure the old file is untouched, no temporary file remains, `reason` tells why (a text
// of the library, Windows-1250) and false is returned.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason);

// The library's text for the system error `error` behind "Błąd zapisu pliku": Polish in
// Windows-1250, whatever the locale.
std::string FileErrorReason(int error);

// `path` opened for reading when it is a regular file; empty otherwise (missing, a folder, a
// FIFO, a device), without waiting for a writer of a FIFO.
FilePointer OpenRegularFileForReading(const char* path);

// Appends `entry` to the log at `path` (created when missing) when it is a regular file, in
// one write that no other append interleaves with and that no lock delays. False when it
// could not be written whole: a part of it may then stay in the log (a full disk). False too,
// with nothing written, for a FIFO (never waited for), a link that may not be followed and
// another user's log in a shared folder.
bool AppendLogEntry(const char* path, std::string_view entry);

} // namespace tervik
