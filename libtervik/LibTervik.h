#pragma once

// The C interface of the meter service library LibTervik: service work on the Tervi heat
// meter over a serial line (the segment read also over TCP). Every function returns an int;
// texts are 8-bit Windows-1250 and belong to the library. One call at a time.

#if defined(__GNUC__)
#define LIBTERVIK_API extern "C" __attribute__((visibility("default")))
#else
#define LIBTERVIK_API extern "C"
#endif

// Settings and texts.
LIBTERVIK_API int libTerviPortSet(int comNumber, int baudRate, char parity, int wake,
                                  int meterAddress, int scramble, int headerCrc, int timeoutMs);
LIBTERVIK_API int libTerviTcpipSet(const char* address, int meterAddress, int scramble, int wake,
                                   int headerCrc, int timeoutMs);
LIBTERVIK_API int libTerviGetVersion(char** text);
LIBTERVIK_API int libTerviGetLastError(char** text);
LIBTERVIK_API int libTerviGetLastFrameSent(char** text);
LIBTERVIK_API int libTerviGetLastFrameReceived(char** text);

// Parameter segments A (9 ints), B1 and B2 (16 ints each); a null segment is left alone.
LIBTERVIK_API int libTerviSegmentRecv(int* segmentA, int* segmentB1, int* segmentB2);
LIBTERVIK_API int libTerviSegmentSend(int* segmentA, int* segmentB1, int* segmentB2, bool verify);

// Calibration table (256 ints) and its file.
LIBTERVIK_API int libTerviCalibRecv(const char* fileName);
LIBTERVIK_API int libTerviCalibRecvTab(int* table);
LIBTERVIK_API int libTerviCalibSend(const char* fileName);
LIBTERVIK_API int libTerviCalibSendTab(const int* table);

// Clock (six ints: full year, then five clock values) and summer/winter switch.
LIBTERVIK_API int libTerviDateTimeRecv(int* time);
LIBTERVIK_API int libTerviDateTimeSend(const int* time, bool verify);
LIBTERVIK_API int libTerviTimeSendAutoSetSummerWinter(char mode, bool verify);
LIBTERVIK_API int libTerviTimeRecvAutoSetSummerWinter(char* mode);

// Version, network and client numbers.
LIBTERVIK_API int libTerviVersionNrRecv(char* major, char* minor);
LIBTERVIK_API int libTerviNetworkNrRecv(int factoryNumber, char* networkNumber);
LIBTERVIK_API int libTerviNetworkNrSend(int factoryNumber, int networkNumber);
LIBTERVIK_API int libTerviClientNrRecv(int factoryNumber, char* clientNumber);
LIBTERVIK_API int libTerviClientNrSend(int factoryNumber, const char* clientNumber);

// Start values (14 ints), work time, counters.
LIBTERVIK_API int libTerviStartValueSend(const int* values);
LIBTERVIK_API int libTerviWorkTimeZeroSend();
LIBTERVIK_API int libTerviGetRecvByteCount(int* count);
LIBTERVIK_API int libTerviGetCRC(char* value);
LIBTERVIK_API int libTerviGetCewki(char* bytes, int* value);

// Regulation segment (38 ints in a file), regulation and heat-test modes.
LIBTERVIK_API int libTerviRegSegmentRecv(const char* fileName);
LIBTERVIK_API int libTerviRegSegmentSend(const char* fileName);
LIBTERVIK_API int libTerviRegStart();
LIBTERVIK_API int libTerviRegStop();
LIBTERVIK_API int libTerviRegTempAverStart();
LIBTERVIK_API int libTerviRegTempAverRead(int* supply, int* returnValue);
LIBTERVIK_API int libTerviTestCieplo();
LIBTERVIK_API int libTerviTestCieploZobjetoscia(int testVolume);
LIBTERVIK_API int libTerviSerialNrRestore();

// M-Bus interface of the meter (always meter address 255).
LIBTERVIK_API int libTerviMbusInterfaceRecv(char* byte0, char* byte1, char* byte2, int* value);
LIBTERVIK_API int libTerviMbusInterfaceSend(int a, int value, int echo, int selector);

// Calibration station.
LIBTERVIK_API int libTerviNew();
LIBTERVIK_API int libTerviSetPoint(int station, double referenceFlow, double errorPercent);
LIBTERVIK_API int libTerviSetImp(int mode1, int mode2, int mode3);
LIBTERVIK_API int libTerviDoCalibration(int station, char** text, int* value, int tableValue,
                                        int mode, const char* label, bool verify);
