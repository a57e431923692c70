/* Preloaded by the stuck-line tests: plays the driver of a USB serial adapter whose device
 * stopped taking bytes, on the terminal named by HABITRA_STUCK_TTY (a pseudo-terminal).
 * - TIOCOUTQ tells HABITRA_STUCK_QUEUE bytes (4096 unless set) whatever was written or
 *   discarded: the kernel's USB-serial core has no discard of its own;
 * - TIOCSBRK, TCSBRK (tcdrain) and the close wait HABITRA_STUCK_WAIT_MS (3000 unless set,
 *   or what habitra_stuck_tty_set_wait_ms last set) before they are made, as the kernel waits
 *   for that queue (a break and tcdrain without end, a close up to its closing time).
 * Every other call, and every other descriptor, goes to the C library as it is. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>

static atomic_int breaks;
static atomic_int drains;
static atomic_int closes;
static atomic_int closed;
/* The waits' length in ms once set; -1: HABITRA_STUCK_WAIT_MS. */
static atomic_long waitMs = -1;

static long Setting(const char* name, long otherwise) {
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : otherwise;
}

/* An open descriptor of the stuck terminal; a path descriptor (O_PATH) does not open it. */
static int IsStuck(int fd) {
    const char* path = getenv("HABITRA_STUCK_TTY");
    struct stat named;
    struct stat open;
    const int flags = fcntl(fd, F_GETFL);
    return path != NULL && flags >= 0 && (flags & O_PATH) == 0 && stat(path, &named) == 0 &&
           fstat(fd, &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == named.st_rdev;
}

static long WaitMs(void) {
    const long ms = atomic_load(&waitMs);
    return ms >= 0 ? ms : Setting("HABITRA_STUCK_WAIT_MS", 3000);
}

static long MsSince(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000L + (now.tv_nsec - start->tv_nsec) / 1000000L;
}

/* Waits until the wait's length has passed since the call began; a length set meanwhile
 * counts for the waits going on (0 ends them). */
static void KernelWait(void) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (MsSince(&start) < WaitMs()) {
        const struct timespec step = {0, 5 * 1000000L};
        nanosleep(&step, NULL);
    }
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, void*);
    if (real == NULL) {
        real = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
    }
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (IsStuck(fd)) {
        switch (request) {
        case TIOCOUTQ:
            *(int*)argument = (int)Setting("HABITRA_STUCK_QUEUE", 4096);
            return 0;
        case TIOCSBRK:
            atomic_fetch_add(&breaks, 1);
            KernelWait();
            break;
        case TCSBRK:
            atomic_fetch_add(&drains, 1);
            KernelWait();
            break;
        default:
            break;
        }
    }
    return real(fd, request, argument);
}

int close(int fd) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    if (!IsStuck(fd)) {
        return real(fd);
    }
    atomic_fetch_add(&closes, 1);
    KernelWait();
    const int result = real(fd);
    atomic_fetch_add(&closed, 1);
    return result;
}

/* The length of the waits from now on, and of those going on. */
void habitra_stuck_tty_set_wait_ms(long ms) {
    atomic_store(&waitMs, ms);
}

/* What the tests ask of the shim: how often the waiting calls were made, and how many of the
 * closes have ended. */
int habitra_stuck_tty_breaks(void) {
    return atomic_load(&breaks);
}

int habitra_stuck_tty_drains(void) {
    return atomic_load(&drains);
}

int habitra_stuck_tty_closes(void) {
    return atomic_load(&closes);
}

int habitra_stuck_tty_closed(void) {
    return atomic_load(&closed);
}
