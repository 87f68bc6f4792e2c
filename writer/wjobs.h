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
// The answer keys are those of AnswerKeys.h. The job builders read the
// capabilities of the last checked meter from MeterCapabilities() (sbnfile.h).

#include "ElectricMeterJobsCommands.h"
#include "sbnfile.h"

#include <QString>

#include <cstdint>

class TElectricMeter;

namespace wjobs {

// --- Command builders ----------------------------------------------------------
// Each sets Name, Value, Param, Mcm, curMode, Cmd, Devices and ValueType
// (mvtEvent) of cmd; MaxParam and Timeout stay as the caller left them.

void GetPassFullCmd(TMeterCommand& cmd, const QString& text);
void GetPassReadCmd(TMeterCommand& cmd, const QString& text);
void GetPassRemoteCmd(TMeterCommand& cmd, const QString& text);
// Script n (1..36): code 10.n.100.255.
void GetScriptCmd(TMeterCommand& cmd, int n, const QString& text);
void GetStatusInfoCmd(TMeterCommand& cmd);
void GetCalendarCmd(TMeterCommand& cmd, const QString& text);
void GetSpecDayCmd(TMeterCommand& cmd, const QString& text);
void GetLCDCmd(TMeterCommand& cmd, const QString& text);
// Minutes as a byte, at least two decimal digits.
void GetDemandCmd(TMeterCommand& cmd, int minutes);
// Two hex digits of the low byte: 00 not applied, 01 applied.
void GetDSTCmd(TMeterCommand& cmd, int value);
// DD*100 + HH as four decimal digits.
void GetFixCmd(TMeterCommand& cmd, int value);
void GetAdressCmd(TMeterCommand& cmd, const QString& text);
void GetTimeCmd(TMeterCommand& cmd, const QString& text);
void GetDateCmd(TMeterCommand& cmd, const QString& text);
// The low byte of value in hex, 2 x size digits (the session reverses the byte order).
void GetConfigCmd(TMeterCommand& cmd, int value, uint8_t size);
// Volts and watts: 4 hex digits of the value modulo 65536.
void GetVoltageMaxLimit(TMeterCommand& cmd, int volts);
void GetVoltageMinLimit(TMeterCommand& cmd, int volts);
// oldCode: the power code of limit version 1 (15.31.0.0) instead of 15.35.0.0.
void GetActivePowerMaxLimit(TMeterCommand& cmd, int watts, bool oldCode);
// Seconds: 4 hex digits, clamped to 1..3600.
void GetVoltageMaxSeconds(TMeterCommand& cmd, int seconds);
void GetVoltageMinSeconds(TMeterCommand& cmd, int seconds);
void GetActivePowerMaxSeconds(TMeterCommand& cmd, int seconds);
// Percent: 2 hex digits, clamped to 50..99.
void GetActivePowerMaxCoef(TMeterCommand& cmd, int percent);
void GetActiveEnergyCoef(TMeterCommand& cmd, int percent);
// kWh: 8 decimal digits of the value modulo 65536.
void GetActiveEnergyMaxLimit(TMeterCommand& cmd, int kwh);

// The text of an empty script: eight "000000" entries joined by ",".
QString EmptyScriptData();

} // namespace wjobs

// --- Job builders ------------------------------------------------------------------
// Reads are CM_R, writes CM_W; "IE" jobs ignore the meter's refusals (the
// refusal is stored as "ERROR-n" under the answer key and the session goes on).

// Capability check: CfgMeter (IE), Scale36 (IE), SpecDays, LCD, VoltageMax (IE), VoltageMin (IE).
void GenerateCheckJobs(TElectricMeter& meter);
// The scalar settings; the limits as far as LimitVersion offers them.
void GenerateReadParametersCmd(TElectricMeter& meter);
// Special days, calendar, then a script read for 1..36 that runs only for the
// scripts the two answers name.
void GenerateScalesJob1(TElectricMeter& meter);
void GenerateReadLCDJob(TElectricMeter& meter);

// The writing builders below append nothing and return false when a value
// does not fit its field on the wire or its meaning on the meter (an address
// of 1 to 8 characters, passwords of 8, DST 0 or 1, a fixation day 1..31 and
// hour 0..23, an averaging interval 1..60 minutes, a configuration of 1 to 4
// bytes, tariffs 1..4, scripts that the file holds, LCD codes 0..99).
bool GenerateAddressJob(TElectricMeter& meter, const QString& newAddress);
bool GenerateFillPasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateReadPasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateRemotePasswordJob(TElectricMeter& meter, const QString& password);
bool GenerateDSTJob(TElectricMeter& meter, int value);
bool GenerateFixJob(TElectricMeter& meter, int value);
// dateTime 0: the session sends the PC clock plus ClockOffsetHours when the
// job runs; otherwise the date and time are fixed now, the same for every
// meter the job list is run for.
void GenerateDateTimeJob(TElectricMeter& meter, TDateTime dateTime);
bool GenerateConfigJob(TElectricMeter& meter, int value, int size);
bool GenerateWriteDemandJob(TElectricMeter& meter, int minutes);
// The scripts the special days or the calendar use (every script of the file
// and empty ones up to the meter's count with fullWrite), then special days
// and calendar.
// Refused as a whole when a script line names a tariff outside 1..4, or the
// calendar or a special day names a script the file does not hold.
bool GenerateWriteScalesJob(TElectricMeter& meter, const TSBNFile& file, bool fullWrite);
bool GenerateWriteLCDJob(TElectricMeter& meter, const TSBNFile& file);
void GenerateWriteVoltageMaxLimit(TElectricMeter& meter, int volts, int seconds);
void GenerateWriteVoltageMinLimit(TElectricMeter& meter, int volts, int seconds);
void GenerateWriteActivePowerMaxLimit(TElectricMeter& meter, int watts, int seconds, int coef);
void GenerateWriteActiveEnergyMaxLimit(TElectricMeter& meter, int kwh, int coef);
