/* A plain C program using LibTervik as its outside callers do: it loads dll/LibTervik.so
 * beside itself, finds all 41 functions by name and calls each against a simulated meter.
 * Arguments: the COM number of the simulated meter's serial line (the next number must be a
 * port without a device) and the TCP address of a second meter. Exit status 0 when every
 * check passed. */

#define _POSIX_C_SOURCE 200809L

#include "libtervik/LibTervik.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define LIBTERVIK_FUNCTIONS(X)                                                                     \
    X(libTerviPortSet)                                                                             \
    X(libTerviTcpipSet)                                                                            \
    X(libTerviGetVersion)                                                                          \
    X(libTerviGetLastError)                                                                        \
    X(libTerviGetLastFrameSent)                                                                    \
    X(libTerviGetLastFrameReceived)                                                                \
    X(libTerviSegmentRecv)                                                                         \
    X(libTerviSegmentSend)                                                                         \
    X(libTerviCalibRecv)                                                                           \
    X(libTerviCalibRecvTab)                                                                        \
    X(libTerviCalibSend)                                                                           \
    X(libTerviCalibSendTab)                                                                        \
    X(libTerviDateTimeRecv)                                                                        \
    X(libTerviDateTimeSend)                                                                        \
    X(libTerviTimeSendAutoSetSummerWinter)                                                         \
    X(libTerviTimeRecvAutoSetSummerWinter)                                                         \
    X(libTerviVersionNrRecv)                                                                       \
    X(libTerviNetworkNrRecv)                                                                       \
    X(libTerviNetworkNrSend)                                                                       \
    X(libTerviClientNrRecv)                                                                        \
    X(libTerviClientNrSend)                                                                        \
    X(libTerviStartValueSend)                                                                      \
    X(libTerviWorkTimeZeroSend)                                                                    \
    X(libTerviGetRecvByteCount)                                                                    \
    X(libTerviGetCRC)                                                                              \
    X(libTerviGetCewki)                                                                            \
    X(libTerviRegSegmentRecv)                                                                      \
    X(libTerviRegSegmentSend)                                                                      \
    X(libTerviRegStart)                                                                            \
    X(libTerviRegStop)                                                                             \
    X(libTerviRegTempAverStart)                                                                    \
    X(libTerviRegTempAverRead)                                                                     \
    X(libTerviTestCieplo)                                                                          \
    X(libTerviTestCieploZobjetoscia)                                                               \
    X(libTerviSerialNrRestore)                                                                     \
    X(libTerviMbusInterfaceRecv)                                                                   \
    X(libTerviMbusInterfaceSend)                                                                   \
    X(libTerviNew)                                                                                 \
    X(libTerviSetPoint)                                                                            \
    X(libTerviSetImp)                                                                              \
    X(libTerviDoCalibration)

/* One entry per function, typed by the header's own declaration. */
#define MEMBER(name) __typeof__(&name) name;
struct Library {
    LIBTERVIK_FUNCTIONS(MEMBER)
};

#define NAME(name) #name,
static const char* const names[] = {LIBTERVIK_FUNCTIONS(NAME)};
enum { kFunctions = sizeof(names) / sizeof(names[0]) };
static int called[kFunctions];
static int failures;

static void Mark(const char* name) {
    for (int i = 0; i < kFunctions; ++i) {
        if (strcmp(names[i], name) == 0) {
            called[i] = 1;
        }
    }
}

/* The function `name` of the library, counted as called. */
#define L(name) (Mark(#name), lib.name)

/* Records a mismatch and keeps going instead of stopping, so one run reports every failing check.
   Both sides are compared as long, so the char and bool results are widened before the comparison. */
static void Expect(int line, const char* what, long got, long want) {
    if (got != want) {
        fprintf(stderr, "line %d: %s gave %ld, expected %ld\n", line, what, got, want);
        ++failures;
    }
}
/* Uses the caller's line and the call's source text, so a failure names the exact call that
   produced the wrong value. */
#define EXPECT(call, want) Expect(__LINE__, #call, (long)(call), (long)(want))

/* A NULL result counts as a failure and is printed as "(null)", so a call that handed back no text
   is reported rather than dereferenced. */
static void ExpectText(int line, const char* what, const char* got, const char* want) {
    if (got == NULL || strcmp(got, want) != 0) {
        fprintf(stderr, "line %d: %s gave \"%s\", expected \"%s\"\n", line, what,
                got != NULL ? got : "(null)", want);
        ++failures;
    }
}

/* Calls the library directly rather than through L, so it does not mark the function as called. It
   returns NULL when the call does not return 0, and ExpectText then counts that as a failure. */
static const char* LastError(const struct Library* library) {
    char* text = NULL;
    return library->libTerviGetLastError(&text) == 0 ? text : NULL;
}

/* The entries of the current folder whose names begin with `prefix`. */
static int CountEntries(const char* prefix) {
    /* Returns -1 when the current folder cannot be opened. It counts every entry, hidden ones
       included, whose name starts with the prefix. With ".limited.txt" it finds any temporary file
       left beside the table file. */
    DIR* dir = opendir(".");
    int count = 0;
    if (dir == NULL) {
        return -1;
    }
    for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        count += strncmp(entry->d_name, prefix, strlen(prefix)) == 0 ? 1 : 0;
    }
    closedir(dir);
    return count;
}

/* Returns nonzero only when the library opened and every listed name resolved. The list must also
   hold exactly 41 entries, so adding a function means changing that count too. */
static int LoadLibrary(void** handle, struct Library* lib) {
    char path[4096];
    /* readlink does not terminate the path, so the end is written by hand. The 32 bytes held back
       leave room for the 17 bytes of "dll/LibTervik.so" and its terminator after the last slash. */
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 32);
    if (length <= 0) {
        return 0;
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    /* Replaces everything after the last slash, so the library is looked for in a dll folder
       beside the executable; a path with no slash is replaced whole. */
    strcpy(slash != NULL ? slash + 1 : path, "dll/LibTervik.so");
    *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*handle == NULL) {
        fprintf(stderr, "%s: %s\n", path, dlerror());
        return 0;
    }
    int found = 0;
/* The object pointer from dlsym is stored through a void** cast, the usual POSIX way to fill a
   function pointer. Every missing name is reported, not only the first. */
#define RESOLVE(name)                                                                              \
    *(void**)(&lib->name) = dlsym(*handle, #name);                                                 \
    if (lib->name != NULL) {                                                                       \
        ++found;                                                                                   \
    } else {                                                                                       \
        fprintf(stderr, "missing: %s\n", #name);                                                   \
    }
    LIBTERVIK_FUNCTIONS(RESOLVE)
#undef RESOLVE
    return found == kFunctions && kFunctions == 41;
}

/* Returns 2 on wrong usage, and 1 when loading fails or any check fails. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s COM-NUMBER TCP-ADDRESS\n", argv[0]);
        return 2;
    }
    const int com = atoi(argv[1]);
    const char* tcpAddress = argv[2];
    void* handle = NULL;
    struct Library lib;
    /* Every member starts NULL, so a name that fails to resolve is left as a null pointer rather
       than garbage. */
    memset(&lib, 0, sizeof(lib));
    if (!LoadLibrary(&handle, &lib)) {
        return 1;
    }

    /* Texts. */
    char* text = NULL;
    /* These calls come before any port is set. The frame getters are expected to accept NULL and
       return 0, while the error getter with NULL is expected to return 1. */
    EXPECT(L(libTerviGetVersion)(&text), 0);
    ExpectText(__LINE__, "version", text, "LibTervik 0.1.5");
    EXPECT(L(libTerviGetLastError)(NULL), 1);
    EXPECT(L(libTerviGetLastFrameSent)(NULL), 0);
    EXPECT(L(libTerviGetLastFrameReceived)(NULL), 0);

    /* Parameter segments over the serial line. */
    EXPECT(L(libTerviPortSet)(com, 9600, 'N', 0, 1, 1, 0, 2000), 0);
    /* The round trip below compares whole arrays byte for byte, so every one of these values must
       come back unchanged. */
    int a[9] = {1, 2, 3, 0x1234, 0x12345, 6, 7, 1, 9};
    int b1[16], b2[16];
    for (int i = 0; i < 16; ++i) {
        /* For i below 12 the entries are 0, 1000, …, 11000. The last four are i % 3, giving 0, 1,
           2, 0. */
        b1[i] = i < 12 ? 1000 * i : i % 3;
        b2[i] = i + 1;
    }
    EXPECT(L(libTerviSegmentSend)(a, b1, b2, true), 0);
    int readA[9] = {0}, readB1[16] = {0}, readB2[16] = {0};
    EXPECT(L(libTerviSegmentRecv)(readA, readB1, readB2), 0);
    EXPECT(memcmp(readA, a, sizeof(a)), 0);
    EXPECT(memcmp(readB1, b1, sizeof(b1)), 0);
    EXPECT(memcmp(readB2, b2, sizeof(b2)), 0);
    char* sent = NULL;
    EXPECT(L(libTerviGetLastFrameSent)(&sent), 0);
    /* Only the first 8 characters of the logged frame text are compared. The sent and received
       frames differ in their leading byte. */
    EXPECT(sent != NULL && strncmp(sent, "4d 1 2C ", 8) == 0, 1);
    char* received = NULL;
    EXPECT(L(libTerviGetLastFrameReceived)(&received), 0);
    EXPECT(received != NULL && strncmp(received, "53 1 2C ", 8) == 0, 1);

    /* The calibration table, as an array and through its file. */
    int table[256], readTable[256];
    /* The table holds 1000 through 1255, so each of the 256 slots differs and a shifted or
       truncated read fails the comparison. */
    for (int i = 0; i < 256; ++i) {
        table[i] = 1000 + i;
    }
    EXPECT(L(libTerviCalibSendTab)(table), 0);
    EXPECT(L(libTerviCalibRecvTab)(readTable), 0);
    EXPECT(memcmp(readTable, table, sizeof(table)), 0);
    /* Receiving writes the table to calibration.txt, and the send that follows reads that same
       file back. /dev/zero and a missing file are both expected to give 5. */
    EXPECT(L(libTerviCalibRecv)("calibration.txt"), 0);
    EXPECT(L(libTerviCalibSend)("calibration.txt"), 0);
    EXPECT(L(libTerviCalibSend)("/dev/zero"), 5);
    EXPECT(L(libTerviCalibSend)("no-such-file.txt"), 5);

    /* Under a file-size limit, with SIGXFSZ at its default: a table file that would pass it
     * fails with a code instead of the signal, the old file stays and no temporary file is
     * left; frame-log entries that would pass it are left out whole. */
    signal(SIGXFSZ, SIG_DFL);
    /* The file holds 5 bytes, "old\r\n", which must still be there after the failed write under
       the limit. */
    FILE* limitedFile = fopen("limited.txt", "wb");
    EXPECT(limitedFile != NULL && fputs("old\r\n", limitedFile) >= 0, 1);
    if (limitedFile != NULL) {
        fclose(limitedFile);
    }
    struct stat logBefore, logAfter;
    /* The log must already be over 100 bytes, so any entry appended under the 100-byte limit would
       pass it. Its size therefore has to stay the same. */
    EXPECT(stat("_serial.log", &logBefore), 0);
    EXPECT(logBefore.st_size > 100, 1);
    struct rlimit saved, limited;
    EXPECT(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limited = saved;
    /* Only the soft limit is lowered, so the saved limits can be restored right after the one
       call, before this program reads or writes any more files. */
    limited.rlim_cur = 100;
    EXPECT(setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT(L(libTerviCalibRecv)("limited.txt"), -7);
    EXPECT(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ExpectText(__LINE__, "file-size limit", LastError(&lib),
               "Odczyt danych kalibracyjnych: B\xB3\xB9"
               "d zapisu pliku \"limited.txt\": plik jest za du\xBFy");
    char limitedText[16] = {0};
    limitedFile = fopen("limited.txt", "rb");
    /* Reads at most 15 bytes into the zeroed buffer, so the text stays terminated. Exactly 5 bytes
       means the old content was neither replaced nor extended. */
    EXPECT(limitedFile != NULL ? (long)fread(limitedText, 1, sizeof(limitedText) - 1, limitedFile)
                               : -1,
           5);
    if (limitedFile != NULL) {
        fclose(limitedFile);
    }
    ExpectText(__LINE__, "old table file", limitedText, "old\r\n");
    EXPECT(CountEntries(".limited.txt"), 0);
    EXPECT(stat("_serial.log", &logAfter), 0);
    EXPECT(logAfter.st_size, logBefore.st_size);

    /* Clock and summer/winter switch. */
    const int clock[6] = {2024, 5, 8, 14, 30, 0};
    /* The clock sent is read back and compared field by field with memcmp. */
    int readClock[6] = {0};
    EXPECT(L(libTerviDateTimeSend)(clock, true), 0);
    EXPECT(L(libTerviDateTimeRecv)(readClock), 0);
    EXPECT(memcmp(readClock, clock, sizeof(clock)), 0);
    EXPECT(L(libTerviTimeSendAutoSetSummerWinter)(1, true), 0);
    char mode = 0;
    EXPECT(L(libTerviTimeRecvAutoSetSummerWinter)(&mode), 0);
    EXPECT(mode, 1);

    /* Version, network and client numbers. */
    char major = 0, minor = 0;
    /* The meter's version numbers are checked separately from the library version text above. */
    EXPECT(L(libTerviVersionNrRecv)(&major, &minor), 0);
    EXPECT(major, 1);
    EXPECT(minor, 5);
    EXPECT(L(libTerviNetworkNrSend)(905, 7), 0);
    char network = 0;
    EXPECT(L(libTerviNetworkNrRecv)(905, &network), 0);
    EXPECT(network, 7);
    EXPECT(L(libTerviNetworkNrRecv)(906, &network), 3); /* no meter with that number */
    EXPECT(L(libTerviClientNrSend)(905, "1234"), 0);
    char client[5] = {0};
    /* The buffer has 5 bytes and its fifth byte is checked as a value, so it is compared with
       memcmp and never read as a string. */
    EXPECT(L(libTerviClientNrRecv)(905, client), 0);
    EXPECT(memcmp(client, "4321", 4), 0);
    EXPECT(client[4], 7);

    /* Start values, work time, counters. */
    const int values[14] = {100, 200, 1, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5, 6};
    /* The 14 start values are sent once as given. A NULL array is expected to return 63 rather
       than be read. */
    EXPECT(L(libTerviStartValueSend)(values), 0);
    EXPECT(L(libTerviStartValueSend)(NULL), 63);
    EXPECT(L(libTerviWorkTimeZeroSend)(), 0);
    int count = -1;
    EXPECT(L(libTerviGetRecvByteCount)(&count), 0);
    EXPECT(count, 0);
    /* Only the return codes of the CRC and coil calls are checked; the CRC value written into crc
       is not compared. */
    char crc = 1;
    EXPECT(L(libTerviGetCRC)(&crc), 0);
    char coils[2] = {1, 1};
    int coilValue = -1;
    EXPECT(L(libTerviGetCewki)(coils, &coilValue), 0);
    EXPECT(coilValue, 0);

    /* Regulation segment and test modes. */
    EXPECT(L(libTerviRegSegmentRecv)("regulation.txt"), 0);
    /* The regulation file written by the read is sent back. /dev/zero gives 2 here, not the 5 that
       the calibration send gave. */
    EXPECT(L(libTerviRegSegmentSend)("regulation.txt"), 0);
    EXPECT(L(libTerviRegSegmentSend)("/dev/zero"), 2);
    EXPECT(L(libTerviRegStart)(), 0);
    EXPECT(L(libTerviRegStop)(), 0);
    EXPECT(L(libTerviRegTempAverStart)(), 0);
    int supply = 0, returnValue = 0;
    EXPECT(L(libTerviRegTempAverRead)(&supply, &returnValue), 0);
    EXPECT(supply, 1200);
    EXPECT(returnValue, 1100);
    EXPECT(L(libTerviTestCieplo)(), 0);
    EXPECT(L(libTerviTestCieploZobjetoscia)(5), 0);
    EXPECT(L(libTerviSerialNrRestore)(), 0);

    /* M-Bus interface. */
    EXPECT(L(libTerviMbusInterfaceSend)(2, 0x01020304, 6, 3), 0);
    /* The three chars and the value come back through separate pointers, and are checked against
       what the send above gave. */
    char mbus[3] = {0};
    int mbusValue = 0;
    EXPECT(L(libTerviMbusInterfaceRecv)(&mbus[0], &mbus[1], &mbus[2], &mbusValue), 0);
    EXPECT(mbus[0], 3);
    EXPECT(mbus[1], 2);
    EXPECT(mbusValue, 0x01020304);
    EXPECT(L(libTerviMbusInterfaceSend)(2, 0x01020304, 9, 3), 3); /* the echo differs */

    /* Calibration station. */
    mkdir("Logi", 0755);
    /* The Logi folder was made just before, with the mkdir result ignored so an existing folder is
       fine. A later check expects a log file inside it. */
    EXPECT(L(libTerviNew)(), 0);
    EXPECT(L(libTerviSetPoint)(0, 1.5, 2.0), 0);
    EXPECT(L(libTerviSetPoint)(0, 0.5, -1.0), 0);
    EXPECT(L(libTerviSetImp)(0, 1, 10), 0);
    char* factory = NULL;
    int pulses = 0;
    /* The factory number comes back as text through the pointer; the pulse count is checked only
       after the second run. */
    EXPECT(L(libTerviDoCalibration)(0, &factory, &pulses, 1000, 0, NULL, false), 0);
    ExpectText(__LINE__, "factory number", factory, "0012345");
    EXPECT(L(libTerviDoCalibration)(0, &factory, &pulses, 1000, 2, "bench", true), 0);
    EXPECT(pulses, 1);
    EXPECT(access("Logi/_log5.txt", F_OK), 0);
    /* A NULL factory-number pointer is expected to give 1. */
    EXPECT(L(libTerviDoCalibration)(0, NULL, &pulses, 1000, 1, NULL, false), 1);

    /* TCP: the segment read of the second meter, then an address refused. */
    EXPECT(L(libTerviTcpipSet)(tcpAddress, 1, 1, 0, 0, 2000), 0);
    /* Only the first segment array is asked for; NULL is passed for the other two. */
    EXPECT(L(libTerviSegmentRecv)(readA, NULL, NULL), 0);
    /* Setting the port out of range still returns 0. TCP ports stop at 65535, so the failure shows
       up only at the next read, as -1. */
    EXPECT(L(libTerviTcpipSet)("127.0.0.1:65537", 1, 1, 0, 0, 2000), 0);
    EXPECT(L(libTerviSegmentRecv)(readA, NULL, NULL), -1);
    ExpectText(__LINE__, "TCP failure", LastError(&lib),
               "Odczyt segmentu danych:\r\nB\xB3\xB9"
               "d otwarcia po\xB3\xB9"
               "czenia TCP/IP");

    /* A port without a device. */
    EXPECT(L(libTerviPortSet)(com + 1, 9600, 'N', 0, 1, 1, 0, 2000), 0);
    /* The next COM number is required by the usage to have no device behind it, so opening the
       port must fail. */
    EXPECT(L(libTerviSegmentRecv)(readA, NULL, NULL), -1);
    ExpectText(__LINE__, "port failure", LastError(&lib),
               "Odczyt segmentu danych:\r\nB\xB3\xB9"
               "d otwarcia portu COM!");

    /* Only calls made through L count. This catches a function that resolved but was never
       exercised, even though the resolution check already passed. */
    for (int i = 0; i < kFunctions; ++i) {
        if (!called[i]) {
            fprintf(stderr, "not called: %s\n", names[i]);
            ++failures;
        }
    }
    /* The library is closed only after every call that returns text from it has been checked. */
    dlclose(handle);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    /* Prints the count of functions from the list, which the load check held at 41. */
    printf("all %d functions called, every check passed\n", kFunctions);
    return 0;
}
