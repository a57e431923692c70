/*
 * The library's messages as compile-time Windows-1250 constants built by Cp1250, so a Polish
 * letter without a Windows-1250 byte stops the build instead of producing wrong bytes. Each
 * constant is a Text1250 whose array has the UTF-8 literal's length and whose size counts the
 * converted bytes, so ł takes two array places but one byte. Callers turn them into std::string
 * through the string_view conversion, as WholeFile.cpp does. The groups follow the parts of the
 * library that report: reasons, file errors, segments, calibration, meter commands, exported
 * operations and the calibration station.
 */
#pragma once

// The library's own texts, in Windows-1250.

#include "libtervik/Text1250.h"

namespace tervik::texts {

// Reasons put behind a prefix.
inline constexpr auto kBadParameter = Cp1250("Błędny parametr!");
// These reasons end without a trailing space, unlike most prefixes below, which end in ": " or a
// space so that what is put after them reads on.
inline constexpr auto kSendFailed = Cp1250("Błąd wysłania polecenia!");
inline constexpr auto kReceiveFailed = Cp1250("Błąd odebrania odpowiedzi!");
inline constexpr auto kOtherCommand = Cp1250("Odebrano odpowiedz innego polecenia!");
inline constexpr auto kJumper = Cp1250("Brak dostępu do licznika, dane zabezpieczone zworką!");
inline constexpr auto kBadFrame = Cp1250("Zła ramka odpowiedzi!");
inline constexpr auto kFlashFailed = Cp1250("Błąd zapisu do Flash!");
inline constexpr auto kVerifyFailed = Cp1250("Błąd weryfikacji danych");
inline constexpr auto kPortOpenFailed = Cp1250("Błąd otwarcia portu COM!");
inline constexpr auto kTcpOpenFailed = Cp1250("Błąd otwarcia połączenia TCP/IP");
inline constexpr auto kWriteFailed = Cp1250("Błąd zapisu");
inline constexpr auto kCheckFailed = Cp1250("Weryfikacja zakończyła się niepowodzeniem.");
// CR LF as two bytes; both escapes are below 0x80 and pass through Cp1250 unchanged.
inline constexpr auto kLineBreak = Cp1250("\r\n");
// Starts with a space and opens a quotation mark that the text itself does not close.
inline constexpr auto kFileNamed = Cp1250(" pliku \"");
// kFileReadOnly, kFileIsFolder and kFileNotRegular are the fixed reasons WriteWholeFile gives for
// filewrite's ReadOnly, Folder and NotRegular refusals; kFileIsFolder also serves EISDIR in
// FileErrorReason.
inline constexpr auto kFileReadOnly = Cp1250("plik tylko do odczytu");
inline constexpr auto kFileIsFolder = Cp1250("to jest folder");
inline constexpr auto kFileNotRegular = Cp1250("to nie jest zwykły plik");
inline constexpr auto kOutOfMemory = Cp1250("Brak pamięci!");
inline constexpr auto kInternalError = Cp1250("Błąd wewnętrzny biblioteki!");

// Why a file could not be written: the system's error in the library's words.
inline constexpr auto kFileNoPermission = Cp1250("brak uprawnień");
// Each of these answers one or two errno values in FileErrorReason; they are lower-case, unlike
// the reasons above.
inline constexpr auto kFileNotPermitted = Cp1250("operacja niedozwolona");
inline constexpr auto kFileNoSuchFile = Cp1250("nie ma takiego pliku ani folderu");
inline constexpr auto kFileNotAFolder = Cp1250("element ścieżki nie jest folderem");
inline constexpr auto kFileDiskFull = Cp1250("brak miejsca na dysku");
inline constexpr auto kFileQuotaExceeded = Cp1250("przekroczony przydział miejsca na dysku");
inline constexpr auto kFileTooLarge = Cp1250("plik jest za duży");
inline constexpr auto kFileReadOnlySystem = Cp1250("system plików tylko do odczytu");
inline constexpr auto kFileInputOutput = Cp1250("błąd wejścia/wyjścia");
inline constexpr auto kFileNameTooLong = Cp1250("za długa nazwa pliku");
inline constexpr auto kFileTooManyLinks = Cp1250("za dużo dowiązań symbolicznych");
inline constexpr auto kFileTooManyOpen = Cp1250("za dużo otwartych plików");
inline constexpr auto kFileNoMemory = Cp1250("brak pamięci");
inline constexpr auto kFileBusy = Cp1250("plik jest zajęty");
inline constexpr auto kFileExists = Cp1250("plik już istnieje");
// Ends in a space because FileErrorReason appends the decimal error number to it.
inline constexpr auto kFileSystemError = Cp1250("błąd systemu nr ");

// Segments.
inline constexpr auto kReadSegment = Cp1250("Pobranie segmentu: ");
// Like kReadSegment, ends in a space so the text put after it stands apart; kVerifySegment ends in
// a space as well.
inline constexpr auto kWriteSegment = Cp1250("Zapis danych konfiguracyjnych: ");
inline constexpr auto kVerifySegment = Cp1250("Weryfikacja danych zapisanych do segmentu ");

// Calibration table and regulation segment.
inline constexpr auto kReadCalibration = Cp1250("Odczyt danych kalibracyjnych: ");
inline constexpr auto kWriteCalibration = Cp1250("Zapis danych kalibracyjnych dla wodomierza: ");
// Unlike the other calibration texts, this one ends without a colon or space.
inline constexpr auto kVerifyCalibration = Cp1250("Weryfikacja segmentu kalibarcyjnego");
inline constexpr auto kReadRegulation = Cp1250("Odczyt danych z segm. regulacyjnego: ");
inline constexpr auto kWriteRegulation = Cp1250("Zapis danych w seg. regulacyjnym: ");

// Meter commands.
inline constexpr auto kReadVersion = Cp1250("Odczyt wersji licznika: ");
// Ends in a space with no colon, unlike the other command prefixes.
inline constexpr auto kReadDateTime = Cp1250("Odczyt daty i czasu ");
inline constexpr auto kWriteSummerWinter =
    Cp1250("Zapis konfiguracji automatycznej zmiany czasu letni/zimowy: ");
inline constexpr auto kReadSummerWinter =
    Cp1250("Odczyt konfiguracji automatycznej zmiany czasu letni/zimowy: ");
inline constexpr auto kReadClientNumber = Cp1250("Odczyt nr klienta na podstawie nr fabrycznego: ");
inline constexpr auto kWriteClientNumber = Cp1250("Zapis nr klienta na podstawie nr fabrycznego: ");
inline constexpr auto kWriteHeatStart = Cp1250("Zapis wartości ciepła: ");
inline constexpr auto kWriteVolumeStart = Cp1250("Zapis wartości objętości: ");
inline constexpr auto kStartAveraged = Cp1250("Wprowadzenie do trybu regulacji z uśrednieniem: ");
inline constexpr auto kReadAveraged =
    Cp1250("Odczyt uśrednionej wartości współczynników regulacji: ");
inline constexpr auto kStartHeatTestVolume =
    Cp1250("Wprowadzenie do trybu testu ciepła dla określonej objętości testowej: ");
inline constexpr auto kRestoreFactory = Cp1250("Przywrócenie domyślnego nr fabrycznego: ");
inline constexpr auto kReadMbus = Cp1250("Odczyt konfiguracji interfejsu ");
inline constexpr auto kWriteMbus = Cp1250("Zapis konfiguracji interfejsu ");

// Exported operations.
inline constexpr auto kSegmentRecv = Cp1250("Odczyt segmentu danych:\r\n");
inline constexpr auto kSegmentSend = Cp1250("Zapis segmentu danych:\r\n");
inline constexpr auto kDateTimeSend = Cp1250("Zapis daty i czasu: \r\n");
inline constexpr auto kStartValues = Cp1250("Zapis wartości początkowych ");
// Both gate texts end after a space, ready for the meter's version to follow on the same line.
inline constexpr auto kGate101 =
    Cp1250("Licznik nie obsługuje tej funkcji! Wymagana jest wersja 1.01 lub nowsza, a Tervi ma ");
inline constexpr auto kGate102 =
    Cp1250("Licznik nie obsługuje tej funkcji! Wymagana jest wersja 1.02 lub nowsza, a Tervi ma ");
// The two adjacent literals join into one before Cp1250 sees them, so the conversion works on a
// single array.
inline constexpr auto kAveragedStartFailed =
    Cp1250("Błąd wprowadzenia do trybu regulacji temperatury z uśrednieniem! Problem z "
           "komunikacją. Sprawdź zworkę.");
// The supply and return texts end in a lone LF, unlike the CR LF of the headings above.
inline constexpr auto kSupplyOpen =
    Cp1250("Rozwarcie wejścia czujnika zasilania w co najmniej jednym pomiarze.\n");
inline constexpr auto kSupplyShort =
    Cp1250("Zwarcie wejścia czujnika zasilania w co najmniej jednym pomiarze.\n");
inline constexpr auto kSupplyUnfinished =
    Cp1250("Nie zakończono trybu regulacji. Wszystkie pomiary regulacyjne nie zostały wykonane i "
           "wartość średnia z przetwornika zasilania nie jest dostępna.\n");
inline constexpr auto kReturnOpen =
    Cp1250("Rozwarcie wejścia czujnika powrotu w co najmniej jednym pomiarze.\n");
inline constexpr auto kReturnShort =
    Cp1250("Zwarcie wejścia czujnika powrotu w co najmniej jednym pomiarze.\n");
inline constexpr auto kReturnUnfinished =
    Cp1250("Nie zakończono trybu regulacji. Wszystkie pomiary regulacyjne nie zostały wykonane i "
           "wartość średnia z przetwornika powrotu nie jest dostępna.\n");

// Calibration station.
inline constexpr auto kStationParameters = Cp1250("Błąd parametrów.");
// The station texts are whole sentences ending in a full stop, with no space or line break after
// it.
inline constexpr auto kStationPort = Cp1250("Błąd otwarcia portu.");
inline constexpr auto kStationWakeUp = Cp1250("Błąd budzenia.");
inline constexpr auto kStationSegmentA = Cp1250("Błąd odczytu segmentu A.");
inline constexpr auto kStationSegmentB2 = Cp1250("Błąd odczytu segmentu B2.");
inline constexpr auto kStationTable = Cp1250("Wysłanie segmentu kalibracyjnego.");
inline constexpr auto kStationWriteB2 = Cp1250("Wysłanie segmentu B2.");

} // namespace tervik::texts
