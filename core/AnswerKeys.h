#pragma once

// The answer keys: the names under which a session keeps the meter's answers
// in TElectricMeter::Parameters (key=value). The command builders write them,
// the parsers, the diagram and the writer's interpretation read them, and the
// reading archive keeps the information answers under them. Every spelling of
// a key lives here; the rest of the code names the constants, so that a
// misspelt key does not compile. Lookups ignore letter case.
//
// Keys that take an archive index or an event block number carry it in
// decimal at their end (Indexed(ActiveDay, 5) is "ActiveDay5").

#include <QLatin1StringView>
#include <QString>

namespace AnswerKey {

using namespace Qt::Literals::StringLiterals;

// Written by the session itself: the meter's identification line.
inline constexpr QLatin1StringView MeterType = "MeterType"_L1;

// The session's automatic detection of the writer's capabilities.
inline constexpr QLatin1StringView AutoLCD = "AutoLCD"_L1;
inline constexpr QLatin1StringView AutoSpecDays = "AutoSpecDays"_L1;
inline constexpr QLatin1StringView AutoScale = "AutoScale"_L1; // indexed by script number

// The reading catalogue (shared by both programs where the writer reads).
inline constexpr QLatin1StringView Fix = "Fix"_L1;
inline constexpr QLatin1StringView Address = "Address"_L1;
inline constexpr QLatin1StringView Model = "Model"_L1;
inline constexpr QLatin1StringView Status = "Status"_L1;
inline constexpr QLatin1StringView StatusInfo = "StatusInfo"_L1;
inline constexpr QLatin1StringView Time = "Time"_L1;
inline constexpr QLatin1StringView Date = "Date"_L1;
inline constexpr QLatin1StringView Number = "Number"_L1;
inline constexpr QLatin1StringView Relay = "Relay"_L1;

// Energy totals.
inline constexpr QLatin1StringView Active = "Active"_L1;
inline constexpr QLatin1StringView ReactivePlus = "ReactivePlus"_L1;
inline constexpr QLatin1StringView ReactiveMinus = "ReactiveMinus"_L1;

// Archives, indexed (index 0 is the latest day or month).
inline constexpr QLatin1StringView ActiveDay = "ActiveDay"_L1;
inline constexpr QLatin1StringView ReactivePlusDay = "Reactive+Day"_L1;
inline constexpr QLatin1StringView ReactiveMinusDay = "Reactive-Day"_L1;
inline constexpr QLatin1StringView LoadActive = "LoadActive"_L1;
inline constexpr QLatin1StringView LoadReactivePlus = "LoadReactive+"_L1;
inline constexpr QLatin1StringView LoadReactiveMinus = "LoadReactive-"_L1;
inline constexpr QLatin1StringView MonthActive = "MonthActive"_L1;
inline constexpr QLatin1StringView MonthReactivePlus = "MonthReactive+"_L1;
inline constexpr QLatin1StringView MonthReactiveMinus = "MonthReactive-"_L1;

// Event journals; the first three and the phase journals are indexed by block.
inline constexpr QLatin1StringView PowerFail = "PowerFail"_L1;
inline constexpr QLatin1StringView ParamWrite = "ParamWrite"_L1;
inline constexpr QLatin1StringView DataTimeWrite = "DataTimeWrite"_L1;
inline constexpr QLatin1StringView MeterRestart = "MeterRestart"_L1;
inline constexpr QLatin1StringView ClearLoad = "ClearLoad"_L1;
inline constexpr QLatin1StringView ClearMaxDemand = "ClearMaxDemand"_L1;
inline constexpr QLatin1StringView CoverRemove = "CoverRemove"_L1;
inline constexpr QLatin1StringView CaseRemove = "CaseRemove"_L1;
inline constexpr QLatin1StringView FailAnyPhase = "FailAnyPhase"_L1;
inline constexpr QLatin1StringView LossAnyPhase = "LossAnyPhase"_L1;
inline constexpr QLatin1StringView ChangeDirection = "ChangeDirection"_L1;

// Instantaneous network values: single-phase, then per phase 1..3.
inline constexpr QLatin1StringView Current = "Current"_L1;
inline constexpr QLatin1StringView Voltage = "Voltage"_L1;
inline constexpr QLatin1StringView Power = "Power"_L1;
inline constexpr QLatin1StringView Supply = "Supply"_L1;
inline constexpr QLatin1StringView Temperature = "Temperature"_L1;
inline constexpr QLatin1StringView CurActive = "CurActive"_L1;
inline constexpr QLatin1StringView CurActive1 = "CurActive1"_L1;
inline constexpr QLatin1StringView CurActive2 = "CurActive2"_L1;
inline constexpr QLatin1StringView CurActive3 = "CurActive3"_L1;
inline constexpr QLatin1StringView Current1 = "Current1"_L1;
inline constexpr QLatin1StringView Current2 = "Current2"_L1;
inline constexpr QLatin1StringView Current3 = "Current3"_L1;
inline constexpr QLatin1StringView Voltage1 = "Voltage1"_L1;
inline constexpr QLatin1StringView Voltage2 = "Voltage2"_L1;
inline constexpr QLatin1StringView Voltage3 = "Voltage3"_L1;
inline constexpr QLatin1StringView Power1 = "Power1"_L1;
inline constexpr QLatin1StringView Power2 = "Power2"_L1;
inline constexpr QLatin1StringView Power3 = "Power3"_L1;
inline constexpr QLatin1StringView ReactivePower1Plus = "ReactivePower1Plus"_L1;
inline constexpr QLatin1StringView ReactivePower1Minus = "ReactivePower1Minus"_L1;
inline constexpr QLatin1StringView ReactivePower2Plus = "ReactivePower2Plus"_L1;
inline constexpr QLatin1StringView ReactivePower2Minus = "ReactivePower2Minus"_L1;
inline constexpr QLatin1StringView ReactivePower3Plus = "ReactivePower3Plus"_L1;
inline constexpr QLatin1StringView ReactivePower3Minus = "ReactivePower3Minus"_L1;
inline constexpr QLatin1StringView UL1UL2 = "UL1UL2"_L1;
inline constexpr QLatin1StringView UL3UL1 = "UL3UL1"_L1;
inline constexpr QLatin1StringView UL2UL3 = "UL2UL3"_L1;

// The writer's settings (Address, Date, Time, Fix and StatusInfo above are shared).
inline constexpr QLatin1StringView FullPassword = "FullPassword"_L1;
inline constexpr QLatin1StringView ReadPassword = "ReadPassword"_L1;
inline constexpr QLatin1StringView RemotePassword = "RemotePassword"_L1;
inline constexpr QLatin1StringView Scale = "Scale"_L1; // indexed by script number
inline constexpr QLatin1StringView Calendar = "Calendar"_L1;
inline constexpr QLatin1StringView SpecDays = "SpecDays"_L1;
inline constexpr QLatin1StringView LCD = "LCD"_L1;
inline constexpr QLatin1StringView Demand = "Demand"_L1;
inline constexpr QLatin1StringView DST = "DST"_L1;
inline constexpr QLatin1StringView CfgMeter = "CfgMeter"_L1;
inline constexpr QLatin1StringView VoltageMax = "VoltageMax"_L1;
inline constexpr QLatin1StringView VoltageMaxSeconds = "VoltageMaxSeconds"_L1;
inline constexpr QLatin1StringView VoltageMin = "VoltageMin"_L1;
inline constexpr QLatin1StringView VoltageMinSeconds = "VoltageMinSeconds"_L1;
inline constexpr QLatin1StringView ActivePowerMax = "ActivePowerMax"_L1;
inline constexpr QLatin1StringView ActivePowerMaxCoef = "ActivePowerMaxCoef"_L1;
inline constexpr QLatin1StringView ActivePowerMaxSeconds = "ActivePowerMaxSeconds"_L1;
inline constexpr QLatin1StringView ActiveEnergyMax = "ActiveEnergyMax"_L1;
inline constexpr QLatin1StringView ActiveEnergyMaxCoef = "ActiveEnergyMaxCoef"_L1;

// Every key above, for checks over the whole vocabulary.
inline constexpr QLatin1StringView All[] = {
    MeterType,
    AutoLCD,
    AutoSpecDays,
    AutoScale,
    Fix,
    Address,
    Model,
    Status,
    StatusInfo,
    Time,
    Date,
    Number,
    Relay,
    Active,
    ReactivePlus,
    ReactiveMinus,
    ActiveDay,
    ReactivePlusDay,
    ReactiveMinusDay,
    LoadActive,
    LoadReactivePlus,
    LoadReactiveMinus,
    MonthActive,
    MonthReactivePlus,
    MonthReactiveMinus,
    PowerFail,
    ParamWrite,
    DataTimeWrite,
    MeterRestart,
    ClearLoad,
    ClearMaxDemand,
    CoverRemove,
    CaseRemove,
    FailAnyPhase,
    LossAnyPhase,
    ChangeDirection,
    Current,
    Voltage,
    Power,
    Supply,
    Temperature,
    CurActive,
    CurActive1,
    CurActive2,
    CurActive3,
    Current1,
    Current2,
    Current3,
    Voltage1,
    Voltage2,
    Voltage3,
    Power1,
    Power2,
    Power3,
    ReactivePower1Plus,
    ReactivePower1Minus,
    ReactivePower2Plus,
    ReactivePower2Minus,
    ReactivePower3Plus,
    ReactivePower3Minus,
    UL1UL2,
    UL3UL1,
    UL2UL3,
    FullPassword,
    ReadPassword,
    RemotePassword,
    Scale,
    Calendar,
    SpecDays,
    LCD,
    Demand,
    DST,
    CfgMeter,
    VoltageMax,
    VoltageMaxSeconds,
    VoltageMin,
    VoltageMinSeconds,
    ActivePowerMax,
    ActivePowerMaxCoef,
    ActivePowerMaxSeconds,
    ActiveEnergyMax,
    ActiveEnergyMaxCoef,
};

// key followed by n in decimal.
inline QString Indexed(QLatin1StringView key, int n)
{
    return QString(key) + QString::number(n);
}

} // namespace AnswerKey
