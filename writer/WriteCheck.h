#pragma once

// The values a write would send, checked before any session starts: every
// value of the parameter file and of the window's boxes against the range
// its editor allows. A file with such a value still opens and can be edited;
// it is only not written. Nothing here clamps or cuts a value: the job
// builders refuse the same values once more where the frame is built.

#include <QList>
#include <QString>

class TSBNFile;
struct TWriteInputs;

// The parts of the settings that an action sends (or-ed together).
enum TWriteParts : unsigned
{
    wpAddress = 1u << 0,      // the new address of the current meter
    wpPasswords = 1u << 1,    // the three new passwords (checked when not empty)
    wpDst = 1u << 2,          // daylight-saving rule
    wpDateTime = 1u << 3,     // date and time, or the clock offset
    wpFix = 1u << 4,          // fixation day and hour
    wpConfig = 1u << 5,       // configuration byte
    wpDemand = 1u << 6,       // averaging interval
    wpVoltage = 1u << 7,      // voltage limits with their time
    wpPower = 1u << 8,        // active-power limit, time, coefficient
    wpEnergy = 1u << 9,       // active-energy limit and coefficient
    wpScales = 1u << 10,      // scripts, calendar, special days
    wpLCD = 1u << 11,         // LCD sequence
    wpAddressList = 1u << 12, // the addresses a write goes to
    wpLimits = wpVoltage | wpPower | wpEnergy,
    wpAll = 0x1FFFu,
};

// One value that would not be written as it stands.
struct TWriteProblem
{
    QString Field; // the field as the window names it (translated)
    QString Text;  // a whole sentence: the field, the value and the allowed range (translated)
};
using TWriteProblems = QList<TWriteProblem>;

// The limits of the editors.
namespace WriteRange {
inline constexpr int VoltageMaxLow = 253, VoltageMaxHigh = 420;
inline constexpr int VoltageMinLow = 0, VoltageMinHigh = 207;
inline constexpr int PowerLow = 0, PowerHigh = 65000;   // W
inline constexpr int EnergyLow = 0, EnergyHigh = 65000; // kWh
inline constexpr int SecondsLow = 1, SecondsHigh = 3600;
inline constexpr int CoefLow = 50, CoefHigh = 99; // percent
inline constexpr int TimeZoneLow = -12, TimeZoneHigh = 12;
inline constexpr int FixDayLow = 1, FixDayHigh = 31;
inline constexpr int FixHourLow = 0, FixHourHigh = 23;
inline constexpr int DemandLow = 1, DemandHigh = 60; // minutes
inline constexpr int TariffLow = 1, TariffHigh = 4;
inline constexpr int YearLow = 2000, YearHigh = 2099; // the meter's date holds two digits
inline constexpr int AddressMaxLength = 8;
inline constexpr int PasswordLength = 8;
inline constexpr int LCDCodeHigh = 99; // menu, frame and seconds: two decimal digits
inline constexpr int ScriptLines = 8;  // lines of a script the meter holds
} // namespace WriteRange

// The file's values that the parts send. A switched-off limit is sent as
// "off" and its stored value, time and coefficient are not checked.
TWriteProblems CheckParameterFile(const TSBNFile& file, unsigned parts = wpAll);
// The window's boxes: the new address (digits, 8 characters when not empty),
// the passwords (8 characters when not empty), the active-power coefficient.
TWriteProblems CheckWriteInputs(const TWriteInputs& inputs, unsigned parts = wpAll);
// The addresses of a write: each 1 to 8 characters (an empty one means the
// meter on the line and is allowed only as the list's single entry).
TWriteProblems CheckAddressList(const QStringList& addresses);
// Both above in one: file, inputs and, with wpAddressList, the addresses.
TWriteProblems CheckWrite(const TSBNFile& file, const TWriteInputs& inputs,
                          const QStringList& addresses, unsigned parts = wpAll);
// The problems as one message: a heading line and one line per problem.
QString WriteProblemsText(const TWriteProblems& problems);
