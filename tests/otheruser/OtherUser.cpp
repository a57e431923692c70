/*
 * Lets tests run as root act as another user and work on disks that are full or nearly so.
 * RacerProgram copies file_racer once into a folder others can reach, and Spawn starts it with its
 * standard output on a pipe, through setpriv when it runs as nobody. Racer and RunAsNobody read
 * that pipe with ReadUntil and reap the child with Exited. RunInChild forks, runs a function under
 * a file size limit and passes its result back through a pipe. SmallDisk and ReservedDisk mount a
 * tmpfs or a loop-mounted ext4 image for the fill helpers, and the remaining functions make files,
 * links and FIFOs of a chosen owner.
 */
#include "tests/otheruser/OtherUser.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

extern char** environ;

namespace otheruser {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Declared ahead because RunProgram reaps its child with it.
bool Exited(pid_t pid);

// Runs `words` (a program by its full path and its arguments) to its end, its output
// dropped; whether it exited with 0.
bool RunProgram(std::vector<std::string> words) {
    // argv points into `words`, taken by value, so the pointers stay valid through the spawn;
    // posix_spawn needs the final nullptr.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Standard input and output go to /dev/null; standard error stays the caller's.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // argv[0] is also the path run, and posix_spawn does not search PATH, so the first word must
    // be a full path.
    const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    // A failed start leaves no child, so Exited is only called after a successful spawn.
    return started && Exited(pid);
}

// file_racer copied where nobody may run it (the build folder may lie in a private one). The
// copy is written by another program: a child forked meanwhile (RunInChild) would keep a
// descriptor of ours open for writing, and nobody could execute the copy ("Text file busy").
const std::string& RacerProgram() {
    // Stays empty for the whole process if the first try fails, since call_once does not run the
    // lambda again after it returns normally.
    static std::string program;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string folder = "/tmp/file-racer-XXXXXX";
        // mkdtemp makes the folder 0700; 0755 lets nobody walk into it and run the copy.
        if (::mkdtemp(folder.data()) == nullptr || ::chmod(folder.c_str(), 0755) != 0) {
            return;
        }
        const std::string copy = folder + "/file_racer";
        if (RunProgram({"/usr/bin/cp", HABITRA_FILE_RACER, copy}) &&
            ::chmod(copy.c_str(), 0755) == 0) {
            program = copy;
            // A static, so the capture-free lambda given to atexit can still reach the folder name
            // at exit.
            static const std::string remove = folder;
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(remove, ignored);
            });
        }
    });
    return program;
}

// Starts file_racer as `user`, its output on a pipe.
pid_t Spawn(const std::vector<std::string>& arguments, int& output, RacerUser user) {
    const std::string& program = RacerProgram();
    if (program.empty()) {
        return -1;
    }
    std::vector<std::string> words;
    // As nobody, setpriv sets real and effective user and group to 65534 and drops supplementary
    // groups before running the racer; otherwise the racer runs as this process's user.
    if (user == RacerUser::Nobody) {
        words = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 below gives it a standard output
    // without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    // On success the caller owns `output` and must close it and reap `pid`.
    output = fds[0];
    return pid;
}

// Reads `fd` until `done` says so, its end or `limit`; false on a time-out.
bool ReadUntil(int fd, std::string& text, std::chrono::milliseconds limit,
               const std::function<bool(const std::string&)>& done) {
    // One deadline for the whole read, so a slow trickle of bytes cannot stretch the wait past
    // `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is checked before each read, so text already in `text` can satisfy it with no read at
    // all.
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Zero means poll timed out.
        if (ready <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file ends the read as a success even when `done` never held; callers passing an
        // always-false `done` rely on this to read to the end.
        if (n <= 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Reaps `pid`, retrying when a signal interrupts the wait; true only for a normal exit with status
// 0.
bool Exited(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool Available() {
    // Root is needed for setpriv to switch users and for the chown and mount calls below.
    return ::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0;
}

// On failure path_ stays empty, and the destructor then removes nothing.
Folder::Folder() {
    std::string pattern = "/tmp/filewrite-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), 0755) == 0) {
        path_ = pattern;
    }
}

Folder::~Folder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

bool Folder::MakeFolder(const std::string& name, mode_t mode, uid_t owner) const {
    const std::string path = *this / name;
    // Made 0700 first so no other user can enter before it changes hands; chmod comes last because
    // mkdir's mode passes through the umask, while chmod sets the exact bits, the sticky bit
    // included. The group gets the same number as the owner.
    return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), owner, owner) == 0 &&
           ::chmod(path.c_str(), mode) == 0;
}

Racer::Racer(const std::vector<std::string>& arguments, RacerUser user) {
    pid_ = Spawn(arguments, output_, user);
    if (pid_ < 0) {
        return;
    }
    std::string text;
    // Waits up to 10 seconds for a full line; the racer counts as running only if all text read is
    // exactly "ready\n", so extra or different output fails.
    running_ =
        ReadUntil(output_, text, std::chrono::seconds(10),
                  [](const std::string& seen) { return seen.find('\n') != std::string::npos; }) &&
        text == "ready\n";
    if (!running_) {
        std::fprintf(stderr, "file_racer did not start: %s\n", text.c_str());
    }
}

Racer::~Racer() {
    Stop();
}

std::string Racer::Stop() {
    if (pid_ < 0) {
        return {};
    }
    // setpriv becomes the racer (it execs it), so the signal reaches the racer itself.
    ::kill(pid_, SIGTERM);
    std::string text;
    // Reads to end of file, which comes when the racer exits after SIGTERM; after 10 seconds
    // without it the racer is killed.
    const bool read = ReadUntil(output_, text, std::chrono::seconds(10),
                                [](const std::string&) { return false; });
    if (!read) {
        ::kill(pid_, SIGKILL);
    }
    ::close(output_);
    const bool exited = Exited(pid_);
    // Reset so a second Stop, or the destructor after Stop, returns at once.
    pid_ = -1;
    output_ = -1;
    running_ = false;
    // Text only for a full read and a zero exit; a killed or failing racer yields an empty string.
    return read && exited ? text : std::string();
}

SmallDisk::SmallDisk(const std::string& path, int pages) : path_(path) {
    // Sizes are in KiB at 4 KiB a page, so 16 pages give "size=64k"; mode=1777 makes the mount's
    // root writable by every user, with the sticky bit.
    const std::string options = "size=" + std::to_string(pages * 4) + "k,mode=1777";
    mounted_ = ::mkdir(path.c_str(), 0755) == 0 &&
               ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    // errno is that of whichever of mkdir or mount failed first.
    reason_ = mounted_ ? "" : std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

bool SmallDisk::MakeReadOnly() const {
    // MS_REMOUNT replaces the mount flags, so nosuid and nodev are given again to keep them.
    return mounted_ && ::mount("tmpfs", path_.c_str(), "tmpfs",
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

ReservedDisk::ReservedDisk(const std::string& path, int megabytes, int reservedPercent)
    : path_(path), image_(path + ".img") {
    // O_EXCL refuses an existing file, so an image of the same name is never overwritten.
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A sparse file of the full size: 8 megabytes give 8388608 bytes.
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(megabytes) * 1024 * 1024) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!sized) {
        reason_ = std::string("no image: ") + std::strerror(errno);
        return;
    }
    const std::string reserved = std::to_string(reservedPercent);
    // -F lets mkfs.ext4 work on a plain file, -b 4096 matches the 4 KiB pages the fill helpers
    // count in, and -m keeps reservedPercent of the blocks for root.
    if (!RunProgram({"/usr/sbin/mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", "-m",
                     reserved, image_})) {
        reason_ = "mkfs.ext4 failed";
        return;
    }
    if (::mkdir(path_.c_str(), 0755) != 0 ||
        !RunProgram({"/usr/bin/mount", "-o", "loop,nosuid,nodev", image_, path_})) {
        reason_ = "the loop mount failed";
        return;
    }
    mounted_ = true;
}

ReservedDisk::~ReservedDisk() {
    if (mounted_) {
        // The loop device goes with the last use of the file system.
        ::umount2(path_.c_str(), MNT_DETACH);
    }
    ::unlink(image_.c_str());
}

bool FillDiskForUsers(const std::string& path, int freePages) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string page(4096, 'f');
    struct statvfs disk {};
    bool filled = false;
    while (!filled && ::fstatvfs(fd, &disk) == 0) {
        // f_bavail counts only blocks open to unprivileged users, and root writes on into the
        // reserved ones. With freePages 2 the loop stops once 8192 bytes or fewer remain for
        // users.
        const auto free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
        if (free <= static_cast<unsigned long long>(freePages) * 4096) {
            filled = true;
        } else if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
            break;
        }
    }
    ::close(fd);
    return filled;
}

bool FillDisk(const std::string& path, int freePages) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string page(4096, 'f');
    off_t size = 0;
    // Writes whole pages until the disk refuses one; bytes of a last short write are not counted
    // in `size`, and the truncate below drops them too.
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        size += static_cast<off_t>(page.size());
    }
    // With 100 pages written and freePages 3, 97 pages (397312 bytes) stay; fewer pages written
    // than freePages give a negative size and false.
    const off_t kept = size - static_cast<off_t>(freePages) * 4096;
    const bool cut = kept >= 0 && ::ftruncate(fd, kept) == 0;
    ::close(fd);
    return cut;
}

std::optional<std::string> RunAsNobody(const std::vector<std::string>& arguments) {
    int output = -1;
    const pid_t pid = Spawn(arguments, output, RacerUser::Nobody);
    if (pid < 0) {
        return std::nullopt;
    }
    std::string text;
    // Reads to end of file within 30 seconds; on a time-out the child is killed so the wait below
    // can reap it.
    const bool read =
        ReadUntil(output, text, std::chrono::seconds(30), [](const std::string&) { return false; });
    if (!read) {
        ::kill(pid, SIGKILL);
    }
    ::close(output);
    const bool exited = Exited(pid);
    // A time-out or a nonzero exit gives nullopt, dropping any output.
    if (!read || !exited) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> RunInChild(const std::function<std::string()>& body,
                                      std::chrono::seconds limit, rlim_t fileSizeLimit,
                                      FileSizeSignal signal) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(static_cast<unsigned>(limit.count()));
        // Ignored, a write past the limit fails with EFBIG instead of ending the child.
        std::signal(SIGXFSZ, signal == FileSizeSignal::Ignored ? SIG_IGN : SIG_DFL);
        rlimit files{};
        ::getrlimit(RLIMIT_FSIZE, &files);
        files.rlim_cur = fileSizeLimit;
        // The soft limit may not exceed the hard one, so the request is clamped to it.
        if (files.rlim_max != RLIM_INFINITY && files.rlim_cur > files.rlim_max) {
            files.rlim_cur = files.rlim_max;
        }
        // Exit codes: 2 when the limit cannot be set, 3 when the result cannot be written. _exit
        // skips atexit handlers, such as the one removing the racer copy, and the flushing of
        // inherited stdio buffers.
        if (::setrlimit(RLIMIT_FSIZE, &files) != 0) {
            ::_exit(2);
        }
        const std::string text = body();
        // The result goes back in full before the limit is lifted for it.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &files);
        // Loops because a pipe write may take only part of the text.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                ::_exit(3);
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    // Reads to end of file, which comes when the child exits and its write end closes.
    const bool read = ReadUntil(fds[0], text, limit + std::chrono::seconds(5),
                                [](const std::string&) { return false; });
    ::close(fds[0]);
    if (!read) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A time-out, death by a signal (SIGALRM, SIGXFSZ or the SIGKILL above) or a nonzero exit is
    // reported on stderr and gives nullopt.
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the child %s\n",
                     !read ? "took too long"
                     : WIFSIGNALED(status)
                         ? ("ended by signal " + std::to_string(WTERMSIG(status))).c_str()
                         : ("exited with " + std::to_string(WEXITSTATUS(status))).c_str());
        return std::nullopt;
    }
    return text;
}

void RemoveIfOwn(const std::string& path) {
    struct stat st {};
    // lstat judges a link itself rather than its target, so links, other file types and other
    // users' files are left alone.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        ::unlink(path.c_str());
    }
}

bool MakeLink(const std::string& target, const std::string& link, uid_t owner) {
    // lchown gives the link itself to `owner`; its target is untouched.
    return ::symlink(target.c_str(), link.c_str()) == 0 &&
           ::lchown(link.c_str(), owner, owner) == 0;
}

bool MakeFifo(const std::string& path, uid_t owner) {
    // chmod restores the 0666 the umask may have cut from mkfifo's mode.
    return ::mkfifo(path.c_str(), 0666) == 0 && ::chown(path.c_str(), owner, owner) == 0 &&
           ::chmod(path.c_str(), 0666) == 0;
}

std::vector<std::string> OwnerSwaps(const std::string& folder, const std::string& name,
                                    const std::string& target) {
    // Name "out" gives ".out.swap" beside it and the arguments {"swap", folder, "out",
    // ".out.swap"}.
    const std::string swap = "." + name + ".swap";
    const std::string other = folder + "/" + swap;
    // The file `name` is written by this process, so it is the caller's; on failure whatever was
    // already made stays.
    const bool made =
        WriteNew(folder + "/" + name, "") &&
        (target.empty() ? MakeFifo(other, kThirdUser) : MakeLink(target, other, kThirdUser));
    return made ? std::vector<std::string>{"swap", folder, name, swap} : std::vector<std::string>{};
}

std::string ReadWhole(const std::string& path) {
    // A stream that fails to open yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteNew(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // flush returns the stream, whose bool form is false if opening or writing failed.
    return static_cast<bool>(out.flush());
}

bool WriteOwned(const std::string& path, const std::string& content, uid_t owner, mode_t mode) {
    // chmod follows chown, so `mode` holds as given even where a change of owner clears
    // set-user-ID or set-group-ID bits.
    return WriteNew(path, content) && ::chown(path.c_str(), owner, owner) == 0 &&
           ::chmod(path.c_str(), mode) == 0;
}

} // namespace otheruser
