/*
 * LibTervik: service work on the Tervi heat meter over a serial line (the segment read also
 * over TCP). A C interface usable from C11 and C++ alike.
 *
 * Link, built in a folder that holds dll/LibTervik.so (the build folder):
 *         cc -std=c11 prog.c -ldl      with dlopen("dll/LibTervik.so"), a path taken from
 *                                      the current working directory, not from the
 *                                      program's folder; or link it directly:
 *         cc -std=c11 prog.c -Ldll -l:LibTervik.so -Wl,-rpath,'$ORIGIN/dll'
 *                                      ($ORIGIN: the folder of the program)
 *
 * Conventions of every function:
 * - Every function returns an int: 0 is success, any other value the code listed with it.
 * - One call at a time: the library keeps its settings, its meter link and its texts for the
 *   whole process and guards them with no lock.
 * - Pointers are used only during the call. Arrays must hold the number of ints given.
 * - Texts handed out belong to the library; they are 8-bit Windows-1250 (Polish letters).
 *   In the texts below \r\n is CR LF and \n is LF.
 * - A serial port "COM<n>" is the device in the environment variable HABITRA_COM<n> when set,
 *   otherwise /dev/ttyS<n-1>. The variable is read at every open, never kept: set it in the
 *   caller's environment or with setenv before the call (libTerviPortSet opens nothing). The
 *   port is opened exclusively at the start of each operation and closed before the call
 *   returns. It must be a terminal that takes the line settings; otherwise the open fails. The
 *   reply wait starts once the request can have left the line at its speed. A request that the
 *   line does not send (its far end stopped reading) is given up once it would long have left
 *   the line, whatever the driver counts, and the break and the close discard it rather than
 *   wait for it. Where a discard leaves it queued (USB adapters on the kernel's USB-serial core
 *   have no discard), the line gets no break (the wake-up fails), later requests are not waited
 *   for, and the port is closed on a thread of the library's own, since the kernel's close
 *   would wait up to 30 s: the call returns at once, and until that close has ended the port is
 *   busy and an open of it, by the library or by Habitra in the same process, fails at once.
 *   Once such a close has begun, the library stays loaded until the process ends (it pins
 *   itself with RTLD_NODELETE), however often it is unloaded.
 * - Two waits of the kernel remain on a serial port. A driver with a drain delay (pl2303,
 *   cypress_m8, oti6858, spcp8x5) sleeps at every close of a healthy line, so the call returns
 *   that much later: 2 s at 1200 baud or less, above it 2560 s divided by the speed, at least
 *   0.1 s (1.07 s at 2400 baud). A chip that still answers but says its transmitter is busy
 *   while the driver's queue reads empty (the FTDI and CP210x drivers ask the chip) holds the
 *   break wake-up without end, until the chip says it is empty or the adapter is pulled out,
 *   and the close for the port's closing time (30 s by default): with the queue empty nothing
 *   is discarded and the close is not put aside.
 * - Files are read and written relative to the current directory. Every exchange on a
 *   serial line is appended to the frame log "_serial.log" there. A log that cannot be
 *   written loses the entry. Each entry goes in with one write (O_APPEND), so entries of
 *   the library's threads and of other processes, Habitra among them, never interleave. An
 *   append takes no lock and waits for none, so no lock that anyone holds on the log delays
 *   a call. An entry of a log (the frame log, the calibration report) that fails part way
 *   (a full disk) is not continued, and a part of it may stay in the log, with later entries
 *   after it; the call goes on without the entry, and entries that went in whole are never
 *   touched.
 * - Files are written, and logs appended to, through symbolic links, but a link in the last
 *   part of the path, and every link of the chain it starts, is followed only where the
 *   kernel's rule for shared folders (fs.protected_symlinks) would follow it, whatever the
 *   system's setting: a link in a folder that is sticky and writable by all (such as /tmp)
 *   is followed only when it belongs to the caller's effective user or to the folder's owner.
 *   Each such link is judged in its own folder, and a link put in place of the file after
 *   that is never followed. A link among the folder parts of a path or of a link's target
 *   ("link/file") is followed as the kernel follows it, under the system's own setting. A
 *   link refused so is not written through: a file write fails with the reason "brak
 *   uprawnień", a log loses the entry, and the link's target stays as it was.
 * - In a folder that is sticky and writable by all, an existing file that belongs neither to
 *   the caller's effective user nor to the folder's owner is neither written nor appended to
 *   (the kernel's rule fs.protected_regular, whatever the system's setting): a file write
 *   fails with the reason "brak uprawnień", a log loses the entry.
 * - A file written anew keeps its owner and group where the caller may set them (root always
 *   may), its access ACL and its permissions, without set-ID bits when its owner or group
 *   changed; while it is written only the caller may read the new content. A new file gets
 *   what any file created there with permissions 0666 gets: the umask, or the folder's
 *   default ACL, decides.
 * - No write goes past the caller's file-size limit (RLIMIT_FSIZE): a file write that would
 *   fails with the reason "plik jest za duży" before any byte is written, and a log entry
 *   that would is left out. SIGXFSZ is held back for the calling thread while the library
 *   writes and taken if raised, so a write that meets the limit because another process
 *   appended meanwhile fails the same way; the signal never reaches the caller, whatever its
 *   disposition.
 * - "open" below marks the code of a failed open of the link; its last-error text is the
 *   function's prefix (where it has one) followed by "Błąd otwarcia portu COM!". The same
 *   code reports a call the library could not carry out inside (out of memory), with the
 *   text "Brak pamięci!" or "Błąd wewnętrzny biblioteki!". Nothing is ever thrown to the
 *   caller and no call ends the process.
 * - The reasons that follow a prefix in a last-error text are: "Błędny parametr!",
 *   "Błąd wysłania polecenia!", "Błąd odebrania odpowiedzi!", "Odebrano odpowiedz innego
 *   polecenia!", "Brak dostępu do licznika, dane zabezpieczone zworką!", "Zła ramka
 *   odpowiedzi!", "Błąd zapisu do Flash!" and "Błąd weryfikacji danych". Below, "reason"
 *   stands for one of them.
 * - "Text kept" means the last-error text stays as it was on success.
 * - Every wait (a reply, a connect, a write, a pause) ends on its own time-out also when the
 *   caller's signals interrupt it, such as a periodic timer whose handler is installed
 *   without SA_RESTART.
 */

#ifndef LIBTERVIK_H
#define LIBTERVIK_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define LIBTERVIK_VISIBLE __attribute__((visibility("default")))
#else
#define LIBTERVIK_VISIBLE
#endif

#ifdef __cplusplus
#define LIBTERVIK_API extern "C" LIBTERVIK_VISIBLE
#else
#define LIBTERVIK_API extern LIBTERVIK_VISIBLE
#endif

/* ---- Settings and texts ------------------------------------------------------------- */

/* Settings of the next operations on the serial port "COM<comNumber>": baudRate in bits per
 * second (0 or less leaves the line's speed as it is), parity 'E' even, 'O' odd, any other
 * none; wake non-zero: operations wake the meter by a serial break; the low byte of
 * meterAddress addresses every request; scramble non-zero: the frame transform is on;
 * headerCrc non-zero: the request's header check is computed over address 1; timeoutMs: the
 * reply time-out (a negative one is 0). Nothing is validated or opened. Returns 0. */
LIBTERVIK_API int libTerviPortSet(int comNumber, int baudRate, char parity, int wake,
                                  int meterAddress, int scramble, int headerCrc, int timeoutMs);

/* TCP settings of the next libTerviSegmentRecv (every other operation keeps the serial port
 * of libTerviPortSet): address "a.b.c.d:port" and nothing more: four numbers of 0 to 255 in
 * decimal digits (leading zeros allowed, never octal) between three dots, one ':', then the
 * port: one to five decimal digits of 1 to 65535, with blanks (space, tab, CR, LF, VT, FF)
 * allowed before and after the digits and nowhere else. The address is checked at the next
 * connect: any other text (null is the empty text; e.g. "a.b.c.d:", ":0", ":abc", ":18437x",
 * ":65536", ":+80") and an address in 0.0.0.0/8 (no host) make no socket and fail as a
 * refused connect does; a connect gives up after 21 s. The other arguments as in
 * libTerviPortSet (note the order). Returns 0; 1 out of memory (text as under "open"). */
LIBTERVIK_API int libTerviTcpipSet(const char* address, int meterAddress, int scramble, int wake,
                                   int headerCrc, int timeoutMs);

/* *text := "LibTervik 0.1.5". Returns 0 (also for a null text, which is left alone). */
LIBTERVIK_API int libTerviGetVersion(char** text);

/* Copies the last-error text (its first 355 bytes) into a 356-byte buffer of the library,
 * always zero-terminated, and sets *text to it; the copy stays until the next call of this
 * function. Returns 0; 1 for a null text (the buffer is emptied all the same). */
LIBTERVIK_API int libTerviGetLastError(char** text);

/* *text := the last request sent, "4d ", its inner bytes in hexadecimal and "16" (at most
 * 4096 bytes). The address stays the same; the text changes in place with the next request.
 * Returns 0 (also for a null text, which is left alone). */
LIBTERVIK_API int libTerviGetLastFrameSent(char** text);

/* As libTerviGetLastFrameSent for the last reply received, "53 ... 16". Returns 0. */
LIBTERVIK_API int libTerviGetLastFrameReceived(char** text);

/* ---- Parameter segments: A 9 ints, B1 16 ints, B2 16 ints; a null segment is skipped --- */

/* Reads the segments given, over TCP when libTerviTcpipSet came last. Returns 0 (text
 * emptied); -1 open (prefix "Odczyt segmentu danych:\r\n", then "Błąd otwarcia portu COM!"
 * or "Błąd otwarcia połączenia TCP/IP"); -3, -4, -5 the read of A, B1, B2 failed (text
 * "Pobranie segmentu: " and reason). A short reply of A sets fields 0 to 3 to -1. */
LIBTERVIK_API int libTerviSegmentRecv(int* segmentA, int* segmentB1, int* segmentB2);

/* Writes the segments given; with verify they are read back, and a B segment written alone
 * is read before and compared after, so the other one is proven unchanged. Returns 0 (text
 * emptied); -1 open (prefix "Zapis segmentu danych:\r\n"); -3, -4, -5 the write of A, B1, B2
 * failed ("Zapis danych konfiguracyjnych: ", reason, "Błąd zapisu"); -6, -7 the read of B2
 * (B1 written alone) or of B1 (B2 written alone) failed ("Pobranie segmentu: " and reason);
 * 1, 2, 3 the verification of A, B1, B2 failed ("Weryfikacja danych zapisanych do segmentu
 * <name>:\r\n" and reason). */
LIBTERVIK_API int libTerviSegmentSend(int* segmentA, int* segmentB1, int* segmentB2, bool verify);

/* ---- Calibration table: 256 ints; its file holds one decimal integer per line ---------- */

/* Reads the table into the file fileName (256 lines, CR LF), written whole: a temporary file
 * beside it is renamed over it once complete, the old file keeps its permissions, and on any
 * failure the old file stays untouched. A symbolic link is written through (the link stays)
 * where the rule for links above allows; a link it refuses (one another user planted in a
 * sticky folder writable by all), another user's file in such a folder, a folder, FIFO,
 * device or socket is refused before anything is written. Returns 0 (text kept); -1 open;
 * 1 the meter's data are protected by its jumper, -2 to -6 the read failed ("Odczyt danych
 * kalibracyjnych: " and reason; the file is left alone); -7 the file was not written
 * ("Odczyt danych kalibracyjnych: Błąd zapisu pliku "<fileName>": " and why, such as
 * "plik tylko do odczytu" for an existing file without write permission, "system plików
 * tylko do odczytu" on a read-only file system or "brak uprawnień" for a refused link or
 * another user's file; a null or empty name gives the text without a file part and asks
 * the meter nothing). */
LIBTERVIK_API int libTerviCalibRecv(const char* fileName);

/* Reads the table into table[256]. Returns 0 (text kept); 2 open; 1 jumper; -2 null table;
 * -3 to -6 send, receive, other command, wrong reply ("Odczyt danych kalibracyjnych: " and
 * reason). */
LIBTERVIK_API int libTerviCalibRecvTab(int* table);

/* Writes the table from the file fileName: integers separated by any white space, each with
 * an optional sign; reading ends at the first text that is no integer or at a number beyond
 * the int range, and takes at most 257 numbers. Only the low 16 bits of each value are sent.
 * The file is read before the port is opened; one that is no regular file (a FIFO, a
 * folder, a device) is not opened and counts as missing, without waiting for a writer.
 * Returns 0 (text kept); -1 open; 5 no integer (also a missing file); 6 fewer than 256;
 * 7 more than 256; 8 the table write failed ("Zapis danych kalibracyjnych dla wodomierza: "
 * and reason). Nothing is sent for 5 to 7. */
LIBTERVIK_API int libTerviCalibSend(const char* fileName);

/* Writes table[256]. Returns 0 (text kept); 2 open; 1 jumper; 3 the meter's flash write
 * failed; -1 null table (no text); -2, -5 send, -3, -6 receive failed, -4 other command
 * ("Zapis danych kalibracyjnych dla wodomierza: " and reason). */
LIBTERVIK_API int libTerviCalibSendTab(const int* table);

/* ---- Clock: six ints, the full year, month, day, hour, minute, second ------------------
 * (each but the year goes out as its low byte)                                           */

/* Reads the clock into time[6]. Returns 0 (text emptied); 2 open; 4 failed ("Odczyt daty i
 * czasu " and reason). A reply of fewer than 7 data bytes counts as none: 4 with "Odczyt daty
 * i czasu Błąd odebrania odpowiedzi!", nothing handed out. */
LIBTERVIK_API int libTerviDateTimeRecv(int* time);

/* Sets the clock from time[6]; with verify it is read back at once. Returns 0 (text
 * emptied); 2 open (prefix "Zapis daty i czasu: \r\n"); 4 null time or the write failed
 * (prefix, then "Błędny parametr!" or "Błąd zapisu"); -1 the read-back failed, also for a
 * reply of fewer than 7 data bytes (prefix and the read's text); -2 the read-back differs
 * (prefix and "Weryfikacja zakończyła się niepowodzeniem."). */
LIBTERVIK_API int libTerviDateTimeSend(const int* time, bool verify);

/* Sets the automatic summer/winter switch to mode; with verify it is read back. Prefix
 * "Zapis konfiguracji automatycznej zmiany czasu letni/zimowy: ". Returns 0 (text emptied);
 * 1 open; 2 the write failed (prefix and reason); -2 the read-back failed ("Odczyt
 * konfiguracji automatycznej zmiany czasu letni/zimowy: " and reason); -1 it differs
 * (prefix and "Weryfikacja zakończyła się niepowodzeniem."). */
LIBTERVIK_API int libTerviTimeSendAutoSetSummerWinter(char mode, bool verify);

/* Reads the summer/winter switch into *mode; needs firmware 1.02. Returns 0 (text kept);
 * -1 open; -3 the version read failed ("Odczyt wersji licznika: " and reason); -10 older
 * firmware ("Odczyt konfiguracji automatycznej zmiany czasu letni/zimowy: Licznik nie
 * obsługuje tej funkcji! Wymagana jest wersja 1.02 lub nowsza, a Tervi ma <version>.");
 * -4, -5, -6 send, receive, other command, 1 wrong reply length ("Odczyt konfiguracji
 * automatycznej zmiany czasu letni/zimowy: " and reason). */
LIBTERVIK_API int libTerviTimeRecvAutoSetSummerWinter(char* mode);

/* ---- Version, network and client numbers ----------------------------------------------
 * factoryNumber: the meter's factory number in decimal (905 goes out as 0x905).           */

/* *major, *minor := the firmware version bytes (set only when both are given). Returns 0
 * (text "Odczyt wersji licznika: " stays); 1 open; 2 failed ("Odczyt wersji licznika: Błąd
 * odebrania odpowiedzi!"). */
LIBTERVIK_API int libTerviVersionNrRecv(char* major, char* minor);

/* *networkNumber := the network number of the meter with this factory number. Returns 0;
 * 2 open; 3 failed (text kept). */
LIBTERVIK_API int libTerviNetworkNrRecv(int factoryNumber, char* networkNumber);

/* Sets the network number (its low byte) of the meter with this factory number. Returns 0;
 * 2 open; 3 failed (text kept). */
LIBTERVIK_API int libTerviNetworkNrSend(int factoryNumber, int networkNumber);

/* clientNumber[5] := the four bytes of the client number, then the network number; needs
 * firmware 1.01. Returns 0 (text kept); -1 open; -3 version read failed; -10 older firmware
 * ("Licznik nie obsługuje tej funkcji! Wymagana jest wersja 1.01 lub nowsza, a Tervi ma
 * <version>."); -4 send, -5 receive failed, also a reply of fewer than 4 data bytes (nothing
 * handed out) ("Odczyt nr klienta na podstawie nr fabrycznego: " and reason). */
LIBTERVIK_API int libTerviClientNrRecv(int factoryNumber, char* clientNumber);

/* Sets the client number from clientNumber[4]; needs firmware 1.01. Returns 0 (text kept);
 * -1 open; -3; -10 as libTerviClientNrRecv; -4 null number, or send failed, -5 receive
 * failed ("Zapis nr klienta na podstawie nr fabrycznego: " and reason). */
LIBTERVIK_API int libTerviClientNrSend(int factoryNumber, const char* clientNumber);

/* ---- Start values, work time, counters ------------------------------------------------ */

/* Writes the start values of values[14]: [0] heat, [1] volume, [2..4], [5..7], [8..10],
 * [11..13] the four pulse-input groups; a negative value leaves its part alone, a group with
 * any value of 0 or more is sent whole. Returns the bit mask of the parts that failed: 1
 * heat, 2 volume, 4, 8, 16, 32 the groups (text of the last part that failed: "Zapis
 * wartości ciepła: " or "Zapis wartości objętości: " and reason); 63 null values ("Zapis
 * wartości początkowych Błędny parametr!"); 64 open ("Zapis wartości początkowych Błąd
 * otwarcia portu COM!"). */
LIBTERVIK_API int libTerviStartValueSend(const int* values);

/* Zeroes the work time. Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviWorkTimeZeroSend(void);

/* *count := the meter's receive counter. Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviGetRecvByteCount(int* count);

/* *value := the meter's CRC byte. Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviGetCRC(char* value);

/* bytes[2] := the two coil bytes, *value := the coil value (each skipped when null).
 * Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviGetCewki(char* bytes, int* value);

/* ---- Regulation segment (38 ints in a file of one integer per line), test modes ------- */

/* Reads the regulation segment into the file fileName (38 lines), written whole as in
 * libTerviCalibRecv, links followed or refused alike. Returns 0 (text kept); -1 open;
 * 1 jumper, -3 to -5 the read failed ("Odczyt danych z segm. regulacyjnego: " and reason;
 * the file is left alone); -6 the file was not written
 * ("Odczyt danych z segm. regulacyjnego: Błąd zapisu pliku "<fileName>": " and why). */
LIBTERVIK_API int libTerviRegSegmentRecv(const char* fileName);

/* Writes the regulation segment from the file fileName, read as in libTerviCalibSend with
 * 38 values (a file that is no regular file counts as missing). Returns 0; 1 open; 2 no,
 * too few or too many values, or the write failed (the write's text, "Zapis danych w seg.
 * regulacyjnym: " and reason; text kept otherwise). */
LIBTERVIK_API int libTerviRegSegmentSend(const char* fileName);

/* Starts the regulation mode. Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviRegStart(void);

/* Ends the regulation mode (no reply is awaited). Returns 0; 1 open; 2 failed. */
LIBTERVIK_API int libTerviRegStop(void);

/* Starts the regulation with averaging; needs firmware 1.01. Returns 0 (text kept); -1 open;
 * -3; -10 as libTerviClientNrRecv; -4, -5, -6 send, receive, other command ("Błąd
 * wprowadzenia do trybu regulacji temperatury z uśrednieniem! Problem z komunikacją.
 * Sprawdź zworkę."). */
LIBTERVIK_API int libTerviRegTempAverStart(void);

/* *supply, *returnValue := the averaged regulation values (each skipped when null); needs
 * firmware 1.01. Returns 0 (text emptied); 1 a remark on a sensor (open 0xFFFD, short
 * 0xFFFE) or on an unfinished averaging (0), its texts in the last-error text; -1 open; -3;
 * -10 as libTerviClientNrRecv; -4, -5, -6 ("Odczyt uśrednionej wartości współczynników
 * regulacji: " and reason); -5 also for a reply of fewer than 4 data bytes (nothing handed
 * out). */
LIBTERVIK_API int libTerviRegTempAverRead(int* supply, int* returnValue);

/* Starts the heat test. Returns 0; 1 open; 2 failed (text kept). */
LIBTERVIK_API int libTerviTestCieplo(void);

/* Starts the heat test for the test volume (its low byte); needs firmware 1.01. Returns 0;
 * -1 open; -3; -10; -4, -5, -6 ("Wprowadzenie do trybu testu ciepła dla określonej
 * objętości testowej: " and reason). */
LIBTERVIK_API int libTerviTestCieploZobjetoscia(int testVolume);

/* Restores the default factory number; needs firmware 1.01. Returns 0; -1 open; -3; -10;
 * -4, -5, -6 ("Przywrócenie domyślnego nr fabrycznego: " and reason). */
LIBTERVIK_API int libTerviSerialNrRestore(void);

/* ---- M-Bus interface of the meter (requests always to meter address 255) -------------- */

/* *byte0, *byte1, *byte2, *value := the interface configuration (each skipped when null).
 * Returns 0 (text "Odczyt konfiguracji interfejsu " stays); 2 open; 3 failed (that prefix
 * and reason), also a reply of fewer than 7 data bytes (with "Błąd odebrania odpowiedzi!",
 * nothing handed out). */
LIBTERVIK_API int libTerviMbusInterfaceRecv(char* byte0, char* byte1, char* byte2, int* value);

/* Sends [selector, a, value] and checks the echo [echo, a, '=', value]. Returns 0 (text
 * "Zapis konfiguracji interfejsu " stays); 2 open; 3 failed or echo wrong (that prefix and
 * reason). */
LIBTERVIK_API int libTerviMbusInterfaceSend(int a, int value, int echo, int selector);

/* ---- Calibration station -------------------------------------------------------------- */

/* Forgets every station's points and table values (the pulse settings stay). Returns 0. */
LIBTERVIK_API int libTerviNew(void);

/* Records one measured point of a station (numbered from 0): the reference flow and the
 * meter's error there in percent. Returns 0; 1 a value that is not a finite number or an
 * error of -100 % ("Błąd parametrów."), or out of memory. */
LIBTERVIK_API int libTerviSetPoint(int station, double referenceFlow, double errorPercent);

/* The pulse settings that modes 1, 2 and 3 of libTerviDoCalibration write. Returns 0. */
LIBTERVIK_API int libTerviSetImp(int mode1, int mode2, int mode3);

/* One calibration step of a station on the serial port of libTerviPortSet. *text := a
 * 16-byte buffer of the library, holding the factory number after mode 0 (empty otherwise).
 * Mode 0 reads the factory number; modes 1 and 3 write pulse setting 1 or 3 into segment B2;
 * mode 2 computes the table from the station's points (tableValue is its value D), appends a
 * report to "Logi/_log5.txt" (when that folder exists), writes the table and pulse setting 2;
 * *value := the pulse setting written (-1 before). label (may be null) goes into the report
 * header. With verify the writes are read back. Returns 0 (text emptied); 1 null text, or
 * null value in modes 1 to 3 ("Błąd parametrów."); 2 open ("Błąd otwarcia portu."); 3 no
 * answer to the wake-up ("Błąd budzenia."); 4 "Błąd odczytu segmentu A."; 7 "Błąd odczytu
 * segmentu B2."; 8 "Wysłanie segmentu kalibracyjnego."; 9 "Wysłanie segmentu B2."; -1, -2
 * the verification of B2 or of the table failed (the verification's text). */
LIBTERVIK_API int libTerviDoCalibration(int station, char** text, int* value, int tableValue,
                                        int mode, const char* label, bool verify);

#endif /* LIBTERVIK_H */
