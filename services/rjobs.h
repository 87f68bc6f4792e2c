#pragma once

// The reading vocabulary shared by both programs: one builder per readable
// meter quantity (each returns a complete command description), the job
// builders that turn one reading action into an ordered series of jobs, the
// two short date/time conversions of the writer and the parameter text of an
// information reading.
//
// Every builder starts from a zeroed description: fields it does not name
// stay 0 (MaxParam 0, Timeout 0, Param empty, ValueType mvtEvent unless the
// quantity is a parameter).

#include "DateTimeUtil.h"
#include "ElectricMeterJobsCommands.h"
#include "StringList.h"

#include <cstdint>
#include <optional>

class TElectricMeter;

// Device sets derived from the core constants for the daily archives.
inline constexpr TMeterDevices DEVS_DAY_ACTIVE = DEVS_LINE - TMeterDevices{4};   // classes 1, 2
inline constexpr TMeterDevices DEVS_DAY_REACTIVE = DEVS_3PH - TMeterDevices{4};  // class 2
inline constexpr TMeterDevices DEVS_DAY_OLD{4};                                  // class 4

// --- Command builders --------------------------------------------------------
// Archive builders take the index n (archive index or event block number);
// indexed keys and captions carry n in decimal at their end.

TMeterCommand GetFixCmd(int param);
TMeterCommand GetAdressCmd(const QString& param);
TMeterCommand GetModelCmd();
TMeterCommand GetStatusCmd();
TMeterCommand GetStatusInfoCmd();
TMeterCommand GetTimeCmd(const QString& param);
TMeterCommand GetDateCmd(const QString& param);
TMeterCommand GetActiveCmd();
TMeterCommand GetReactivePlusCmd();
TMeterCommand GetReactiveMinusCmd();
TMeterCommand GetActiveDayCmd(uint8_t n);
TMeterCommand GetReactivePlusDayCmd(uint8_t n);
TMeterCommand GetReactiveMinusDayCmd(uint8_t n);
TMeterCommand GetActiveDayCmdOld(uint8_t n);
TMeterCommand GetReactivePlusDayCmdOld(uint8_t n);
TMeterCommand GetReactiveMinusDayCmdOld(uint8_t n);
TMeterCommand GetLoadActiveCmd(uint8_t n);
TMeterCommand GetLoadReactivePlusCmd(uint8_t n);
TMeterCommand GetLoadReactiveMinsCmd(uint8_t n);
TMeterCommand GetMonthActiveCmd(uint8_t n);
TMeterCommand GetMonthReactivePCmd(uint8_t n);
TMeterCommand GetMonthReactiveMCmd(uint8_t n);
TMeterCommand GetEventPowerFailCmd(uint8_t n);
TMeterCommand GetEventParamWriteCmd(uint8_t n);
TMeterCommand GetEventDataTimeWriteCmd(uint8_t n);
TMeterCommand GetEventMeterRestartCmd();
TMeterCommand GetEventClearLoadCmd();
TMeterCommand GetEventClearMaxDemandCmd();
// The block number goes into the code only; key and caption carry no index.
TMeterCommand GetEventCoverRemoveCmd(uint8_t n);
TMeterCommand GetEventCaseRemoveCmd(uint8_t n);
TMeterCommand GetCurrentCmd();
TMeterCommand GetVoltageCmd();
TMeterCommand GetPowerCmd();
TMeterCommand GetSupplyCmd();
TMeterCommand GetTemperatureCmd();
TMeterCommand GetCurActiveCmd();
TMeterCommand GetCurActive1Cmd();
TMeterCommand GetCurActive2Cmd();
TMeterCommand GetCurActive3Cmd();
TMeterCommand GetCurrent1Cmd();
TMeterCommand GetCurrent2Cmd();
TMeterCommand GetCurrent3Cmd();
TMeterCommand GetVoltage1Cmd();
TMeterCommand GetVoltage2Cmd();
TMeterCommand GetVoltage3Cmd();
TMeterCommand GetPower1Cmd();
TMeterCommand GetPower2Cmd();
TMeterCommand GetPower3Cmd();
TMeterCommand GetReactivePower1PlusCmd();
TMeterCommand GetReactivePower1MinusCmd();
TMeterCommand GetReactivePower2PlusCmd();
TMeterCommand GetReactivePower2MinusCmd();
TMeterCommand GetReactivePower3PlusCmd();
TMeterCommand GetReactivePower3MinusCmd();
// read: CM_R; otherwise CM_W writing state as two decimal digits.
TMeterCommand GetRelayCmd(bool read, uint8_t state);
TMeterCommand GetFailAnyPhase(uint8_t n);
TMeterCommand GetLossAnyPhase(uint8_t n);
TMeterCommand GetChangeDirection(uint8_t n);
TMeterCommand GetUL1UL2();
TMeterCommand GetUL3UL1();
TMeterCommand GetUL2UL3();
TMeterCommand GetNumberCmd(const QString& param);

// --- Job builders --------------------------------------------------------------
// Each appends read jobs (TMeterCmd) to the meter's job list and neither clears
// the list nor starts the session. Every variant for every device class is
// queued; the session drops what the identified meter does not understand.
//
// fromDate 0 reads the whole archive depth; otherwise the depth is limited to
// what reaches back to fromDate from `now` (the computer's clock).

// The information group: address, model, status, date, time, serial number and
// the instantaneous network values.
void GenerateReadParamsJob(TElectricMeter& meter);
// Total energy registers.
void GenerateReadCurrentJob(TElectricMeter& meter);
// Daily archive, new and old layout.
void GenerateReadDaysJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now = Now());
// Monthly archive.
void GenerateReadMonthJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now = Now());
// Load profile: the meter's date and time, then the days.
void GenerateReadLoadActiveJob(TElectricMeter& meter, TDateTime fromDate, TDateTime now = Now());
// Event journals.
void GenerateReadEventsJob(TElectricMeter& meter);
// Relay: read (followed by the status read that tells a single-phase meter's
// relay) or write state (0 open, 1 closed).
void GenerateRelayJob(TElectricMeter& meter, bool read, bool ignoreErrors, uint8_t state);

// --- Short conversions of the writer -----------------------------------------

// "MMDD" as a date of today's year; nullopt when month and day form no date.
std::optional<TDateTime> GetShortDate(const QString& text, TDateTime today = Today());
// "HHMM" as a time of day with seconds 0; nullopt when hour and minute form no time.
std::optional<TDateTime> GetShortTime(const QString& text);

// --- The information reading -------------------------------------------------

// The meter type followed by the answer of every queued job whose value type
// is mvtParameter, as name=value lines: the parameter text of an information
// reading, which the diagram shows and the archive keeps.
TStringList GetOnlyParameters(const TElectricMeter& meter);
