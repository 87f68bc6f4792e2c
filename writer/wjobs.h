#pragma once

// The writer's vocabulary of meter settings: one command builder per setting
// (each fills the description it is given: answer key, fixed caption, code,
// device classes and, for writes, the parameter text the meter receives) and
// the job builders that turn one action of the writer into an ordered series
// of jobs appended to a meter's job list. Neither clears the list nor starts
// the session.
//
// The builders live in namespace wjobs: some share their names with the
// session's auto-detection builders (GetLCDCmd, GetSpecDayCmd, GetScriptCmd),
// whose codes they reuse under the writer's own answer keys. Address, date,
// time, fixation and status come from the shared reading catalogue, with the
// writer's fixed captions.
//
// The answer keys are those of AnswerKeys.h. The job builders take the
// capabilities of the meter they build for as arguments; nothing here reads a
// process-wide value.

#include "ElectricMeterJobsCommands.h"
#include "sbnfile.h"

#include <QString>

#include <cstdint>
#include <functional>

class TElectricMeter;

namespace wjobs {

// --- Command builders ----------------------------------------------------------
// Each sets Name, Value, Param, Mcm, curMode, Cmd, Devices and ValueType
// (mvtEvent) of cmd; MaxParam and Timeout stay as the caller left them.
// A builder with a value returns false, and leaves Param empty, when the value
// is outside the range its setting allows: nothing is clamped, cut or taken
// modulo on its way to a frame. A read sends no Param and ignores the result.

void GetPassFullCmd(TMeterCommand& cmd, const QString& text);
void GetPassReadCmd(TMeterCommand& cmd, const QString& text);
void GetPassRemoteCmd(TMeterCommand& cmd, const QString& text);
// Script n (1..36): code 10.n.100.255.
void GetScriptCmd(TMeterCommand& cmd, int n, const QString& text);
void GetStatusInfoCmd(TMeterCommand& cmd);
void GetCalendarCmd(TMeterCommand& cmd, const QString& text);
void GetSpecDayCmd(TMeterCommand& cmd, const QString& text);
void GetLCDCmd(TMeterCommand& cmd, const QString& text);
// Minutes 1..60 as two decimal digits.
bool GetDemandCmd(TMeterCommand& cmd, int minutes);
// 0 not applied, 1 applied: two hex digits.
bool GetDSTCmd(TMeterCommand& cmd, int value);
// DD*100 + HH (day 1..31, hour 0..23) as four decimal digits.
bool GetFixCmd(TMeterCommand& cmd, int value);
void GetAdressCmd(TMeterCommand& cmd, const QString& text);
void GetTimeCmd(TMeterCommand& cmd, const QString& text);
void GetDateCmd(TMeterCommand& cmd, const QString& text);
// The value in hex, 2 x size digits (size 1..4, the value below 256^size; the
// session reverses the byte order, so the file's byte is the first one sent).
bool GetConfigCmd(TMeterCommand& cmd, qint64 value, uint8_t size);
// Volts: maximum 0 (off) or 253..420, minimum 0..207; 4 hex digits.
bool GetVoltageMaxLimit(TMeterCommand& cmd, int volts);
bool GetVoltageMinLimit(TMeterCommand& cmd, int volts);
// Watts 0..65000: 4 hex digits. oldCode: the power code of limit version 1
// (15.31.0.0) instead of 15.35.0.0.
bool GetActivePowerMaxLimit(TMeterCommand& cmd, int watts, bool oldCode);
// Seconds 1..3600: 4 hex digits.
bool GetVoltageMaxSeconds(TMeterCommand& cmd, int seconds);
bool GetVoltageMinSeconds(TMeterCommand& cmd, int seconds);
bool GetActivePowerMaxSeconds(TMeterCommand& cmd, int seconds);
// Percent 50..99: 2 hex digits.
bool GetActivePowerMaxCoef(TMeterCommand& cmd, int percent);
bool GetActiveEnergyCoef(TMeterCommand& cmd, int percent);
// kWh 0..65000: 8 decimal digits.
bool GetActiveEnergyMaxLimit(TMeterCommand& cmd, int kwh);

// The text of an empty script: eight "000000" entries joined by ",".
QString EmptyScriptData();

} // namespace wjobs

// Lines of a tariff script the meter holds (GetData with this size).
inline constexpr int ScriptLinesSent = 8;
// The special days and LCD entries the file uses: the number of the last used line.
int UsedSpecDays(const TSBNFile& file);
int UsedLCDEntries(const TSBNFile& file);

// The instant a date-time write sends: the user's fixed date-time (the same
// for every meter of a run), or the clock plus offset hours read once, when
// the date goes out, for both the date and the time.
struct TWriteClock
{
    TDateTime Fixed = 0;                 // not 0: this date-time
    std::function<TDateTime()> Clock;    // else: now (the computer's clock)
    int OffsetHours = 0;                 // added to the clock, -12..12
};

// The values sent for a switched-off limit: 0 with the shortest time and the
// lowest coefficient the meter takes (the texts 0000, 0001 and 32).
inline constexpr int LimitOffSeconds = 1;
inline constexpr int LimitOffCoef = 50;

// --- Job builders ------------------------------------------------------------------
// Reads are CM_R, writes CM_W; "IE" jobs ignore the meter's refusals (the
// refusal is stored as "ERROR-n" under the answer key and the session goes on).
// The capabilities are those of the meter the jobs are built for, given by the caller.

// Capability check: CfgMeter (IE), Scale36 (IE), SpecDays, LCD, VoltageMax (IE),
// VoltageMin (IE); with tolerant every job is IE (a refusal is then recorded,
// and the caller tells "unknown" from a count).
void GenerateCheckJobs(TElectricMeter& meter, bool tolerant = false);
// The meter's own address (IE), read after sign-on to compare with the one asked.
void GenerateReadAddressJob(TElectricMeter& meter);
// The scalar settings; the limits as far as limitVersion offers them.
void GenerateReadParametersCmd(TElectricMeter& meter, int limitVersion);
// Special days, calendar, then a script read for 1..36 that runs only for the
// scripts the two answers name.
void GenerateScalesJob1(TElectricMeter& meter);
void GenerateReadLCDJob(TElectricMeter& meter);

// The writing builders below append nothing and return false when a value
// does not fit its field on the wire or its meaning on the meter (an address
// of 1 to 8 characters, passwords of 8, DST 0 or 1, a fixation day 1..31 and
// hour 0..23, an averaging interval 1..60 minutes, a configuration of 1 to 4
// bytes, tariffs 1..4, scripts that the file holds, LCD codes 0..99, the
// limits' ranges above), or when the file uses more than the meter holds
// (scripts, special days, LCD entries).
bool GenerateAddressJob(TElectricMeter& meter, const QString& newAddress);
bool GenerateFillPasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateReadPasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateRemotePasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateDSTJob(TElectricMeter& meter, int value);
bool GenerateFixJob(TElectricMeter& meter, int value);
// Date, then time, from one instant (TWriteClock). Refused for an offset
// outside -12..12 or a fixed date-time outside the years 2000..2099.
bool GenerateDateTimeJob(TElectricMeter& meter, const TWriteClock& clock);
bool GenerateConfigJob(TElectricMeter& meter, qint64 value, int size);
bool GenerateWriteDemandJob(TElectricMeter& meter, int minutes);
// The scripts the special days or the calendar use (every script of the file
// and empty ones up to the meter's count with fullWrite), then special days
// and calendar, as many special days as the meter holds.
// Refused as a whole when a script line names a tariff outside 1..4, the
// calendar or a special day names a script the file does not hold, a script
// is beyond the meter's count, or a special day beyond the meter's list.
bool GenerateWriteScalesJob(TElectricMeter& meter, const TSBNFile& file, bool fullWrite,
                            const TMeterCapabilities& caps);
// As many entries as the meter holds; refused when the file uses more.
bool GenerateWriteLCDJob(TElectricMeter& meter, const TSBNFile& file,
                         const TMeterCapabilities& caps);
bool GenerateWriteVoltageMaxLimit(TElectricMeter& meter, int volts, int seconds);
bool GenerateWriteVoltageMinLimit(TElectricMeter& meter, int volts, int seconds);
bool GenerateWriteActivePowerMaxLimit(TElectricMeter& meter, int watts, int seconds, int coef,
                                      int limitVersion);
bool GenerateWriteActiveEnergyMaxLimit(TElectricMeter& meter, int kwh, int coef);
