/*
 * Adapts filewrite's whole-file write and log append to the library's Polish reasons, and opens
 * table files only when they are regular. Reading checks the path with stat first, opens without
 * waiting, then judges the opened descriptor again with fstat before wrapping it in a stdio
 * stream. FileErrorReason turns errno values into the texts of Texts.h, which WriteWholeFile uses
 * for failures that carry a system error.
 */
#include "libtervik/WholeFile.h"

#include "libtervik/Texts.h"

#include "filewrite/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tervik {

namespace {

// `fd` as a stream when it names a regular file; closed otherwise. The flag that kept its
// opening from waiting is cleared again.
FilePointer RegularStream(int fd, const char* mode) {
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    // fstat judges the file actually opened, whatever the path names now. Clearing O_NONBLOCK lets
    // later reads of the stream wait for data as usual.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns fd and fclose closes it; a failed fdopen leaves fd open, hence
    // the close below.
    FilePointer file(::fdopen(fd, mode));
    if (!file) {
        ::close(fd);
    }
    return file;
}

// False for an existing path that is no regular file: it is not even opened (the opening of
// some devices does something).
bool MissingOrRegular(const char* path) {
    struct stat st {};
    return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

} // namespace

std::string FileErrorReason(int error) {
    switch (error) {
    case EACCES:
        return std::string(texts::kFileNoPermission);
    case EPERM:
        return std::string(texts::kFileNotPermitted);
    case ENOENT:
        return std::string(texts::kFileNoSuchFile);
    case ENOTDIR:
        return std::string(texts::kFileNotAFolder);
    case EISDIR:
        return std::string(texts::kFileIsFolder);
    case ENOSPC:
        return std::string(texts::kFileDiskFull);
    case EDQUOT:
        return std::string(texts::kFileQuotaExceeded);
    case EFBIG:
        return std::string(texts::kFileTooLarge);
    case EROFS:
        return std::string(texts::kFileReadOnlySystem);
    case EIO:
        return std::string(texts::kFileInputOutput);
    case ENAMETOOLONG:
        return std::string(texts::kFileNameTooLong);
    case ELOOP:
        return std::string(texts::kFileTooManyLinks);
    case EMFILE:
    case ENFILE:
        return std::string(texts::kFileTooManyOpen);
    case ENOMEM:
        return std::string(texts::kFileNoMemory);
    case EBUSY:
    case ETXTBSY:
        return std::string(texts::kFileBusy);
    case EEXIST:
        return std::string(texts::kFileExists);
    default:
        // Any other error gets the generic text followed by its decimal number.
        return std::string(texts::kFileSystemError) + std::to_string(error);
    }
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    const filewrite::Result written = filewrite::WriteWholeFile(path.c_str(), content);
    // Success and the Link and OtherUsersFile refusals take their reason from written.error, empty
    // on success; the other refusals have fixed texts.
    switch (written.refusal) {
    case filewrite::Refusal::None:
    case filewrite::Refusal::Link:
    case filewrite::Refusal::OtherUsersFile:
        reason = written ? std::string() : FileErrorReason(written.error);
        break;
    case filewrite::Refusal::Folder:
        reason = std::string(texts::kFileIsFolder);
        break;
    case filewrite::Refusal::NotRegular:
        reason = std::string(texts::kFileNotRegular);
        break;
    case filewrite::Refusal::ReadOnly:
        reason = std::string(texts::kFileReadOnly);
        break;
    }
    return static_cast<bool>(written);
}

FilePointer OpenRegularFileForReading(const char* path) {
    if (path == nullptr || !MissingOrRegular(path)) {
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a FIFO writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    return RegularStream(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "rb");
}

bool AppendLogEntry(const char* path, std::string_view entry) {
    // A log is not flushed to the disk entry by entry.
    return path != nullptr && filewrite::AppendToFile(path, entry, filewrite::Sync::No);
}

} // namespace tervik
