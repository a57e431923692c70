#pragma once

// Another user beside the file-write tests: folders that user may enter, file_racer run as
// nobody (through setpriv), and a child process for calls that may block, crash or be killed
// by a signal. Plain C++ and POSIX, for the program's and the library's tests alike.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace otheruser {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// A third user (daemon): neither the tests' user nor nobody.
constexpr uid_t kThirdUser = 1;

// Whether another user's side can run here: as root, with setpriv.
bool Available();

// A fresh folder under /tmp that every user may enter (0755), removed with all it holds.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A subfolder with exactly `mode` (the sticky bit too), owned by `owner`.
    bool MakeFolder(const std::string& name, mode_t mode, uid_t owner) const;

private:
    std::string path_;
};

// Who runs file_racer: nobody, or the test's own user.
enum class RacerUser { Nobody, TestsOwn };

// file_racer (see FileRacer.cpp) run as nobody, or as `user`, in one of its racing modes, from
// its start until Stop.
class Racer {
public:
    // Starts it and waits until it runs; Running() tells whether it got there.
    explicit Racer(const std::vector<std::string>& arguments, RacerUser user = RacerUser::Nobody);
    ~Racer();
    Racer(const Racer&) = delete;
    Racer& operator=(const Racer&) = delete;

    bool Running() const { return running_; }
    // Stops it: what it printed at its end, empty when it failed.
    std::string Stop();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool running_ = false;
};

// A tmpfs of `pages` pages of 4 KiB mounted on the new folder `path` (mode 1777) while
// alive: a disk to fill. Mounted() tells whether the system let it be mounted.
class SmallDisk {
public:
    SmallDisk(const std::string& path, int pages);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& Reason() const { return reason_; }
    // Mounts it again read-only, as it is; false when that failed.
    bool MakeReadOnly() const;

private:
    std::string path_;
    bool mounted_ = false;
    std::string reason_;
};

// An ext4 disk of `megabytes` MiB in an image file beside `path`, mounted (loop) on the new
// folder `path` (mode 0755, root's) while alive, `reservedPercent` of its blocks kept for root
// alone: a disk whose last free space only root may fill. Mounted() tells whether mkfs.ext4
// and a loop mount could make it.
class ReservedDisk {
public:
    ReservedDisk(const std::string& path, int megabytes, int reservedPercent);
    ~ReservedDisk();
    ReservedDisk(const ReservedDisk&) = delete;
    ReservedDisk& operator=(const ReservedDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    std::string image_;
    bool mounted_ = false;
    std::string reason_;
};

// Fills the disk of the new file `path` with it, up to `freePages` free pages.
bool FillDisk(const std::string& path, int freePages);
// Fills the disk of the new file `path` with it until `freePages` pages are left to users
// other than root (root may write on into the blocks kept for it).
bool FillDiskForUsers(const std::string& path, int freePages);

// file_racer run to its end as nobody: what it printed, empty when it failed.
std::optional<std::string> RunAsNobody(const std::vector<std::string>& arguments);

// How a child of RunInChild takes SIGXFSZ.
enum class FileSizeSignal { Ignored, Default };

// Runs `body` in a child process with RLIMIT_FSIZE at `fileSizeLimit`: what it returned;
// empty when the child was ended by a signal (SIGXFSZ among them) or outlived `limit`.
std::optional<std::string> RunInChild(const std::function<std::string()>& body,
                                      std::chrono::seconds limit = std::chrono::seconds(60),
                                      rlim_t fileSizeLimit = RLIM_INFINITY,
                                      FileSizeSignal signal = FileSizeSignal::Ignored);

// Removes `path` when it is a regular file of this process's user, so that a racer can plant
// its link there again.
void RemoveIfOwn(const std::string& path);

// A symbolic link at `link` to `target`, or a FIFO at `path`, of `owner`; false on failure.
bool MakeLink(const std::string& target, const std::string& link, uid_t owner);
bool MakeFifo(const std::string& path, uid_t owner);

// The arguments of file_racer's "swap" in `folder` (which nobody owns): the caller's own
// file `name` there, made empty, exchanged with a third user's link to `target`, or with a
// FIFO when `target` is empty. Empty on failure.
std::vector<std::string> OwnerSwaps(const std::string& folder, const std::string& name,
                                    const std::string& target);

// The whole content of `path`; empty when it cannot be read.
std::string ReadWhole(const std::string& path);
// `path` made anew with `content`; false on failure.
bool WriteNew(const std::string& path, const std::string& content);
// `path` made anew with `content`, then given to `owner` (and the group of that number) with
// `mode`; false on failure.
bool WriteOwned(const std::string& path, const std::string& content, uid_t owner, mode_t mode);

} // namespace otheruser
