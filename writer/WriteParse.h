#pragma once

// The interpretation of the writer's reading sessions, as pure functions of
// the answers (key=value, "ERROR-..." for a refusal): the capabilities a
// check shows, the settings of a parameters read, the meter's clock, the
// scripts with calendar and special days, and the LCD sequence. A read keeps
// only what the meter answered well: every refused or unparsable answer a
// read asked for is named in Failed, and the caller then stores nothing.

#include "DateTimeUtil.h"
#include "ElectricMeterJobsCommands.h"
#include "StringList.h"
#include "sbnfile.h"

#include <QString>
#include <QStringList>

#include <optional>

// --- the check -----------------------------------------------------------------------

struct TCheckAnswers
{
    // A meter of a supported kind answered (the product line, or the family's older kind).
    bool Checked = false;
    bool ProductLine = false;
    // The capabilities; a value the session did not ask for keeps that of base.
    TMeterCapabilities Caps;
    // The configuration: present, its size in bytes and its value (the
    // session's byte order, so the low byte is the configuration byte).
    bool ConfigAvail = false;
    int ConfigSize = 0;
    qint64 ConfigValue = 0;
    // The special-day and LCD lists answered (a count), not refused.
    bool SpecDaysKnown = false;
    bool LCDKnown = false;
    // The meter's own address, when it was asked and answered.
    std::optional<QString> Address;
    // The capability reads the meter refused or answered with junk (answer keys).
    QStringList Unknown;
};
// DetectParams: the answers of GenerateCheckJobs (and of a parameters read).
TCheckAnswers ParseCheckAnswers(const TStringList& answers, TMeterModelType model,
                                const TMeterCapabilities& base);

// --- the clock -----------------------------------------------------------------------

struct TMeterClock
{
    TDateTime DateTime = 0; // the meter's date and time
    int OffsetHours = 0;    // from now's date, hour and minute, rounded (halves to even)
};
// ParseDateTime: "YYMMDD" and "HHNNSS"; nullopt when either is not a valid date or time.
std::optional<TMeterClock> ParseDateTime(const QString& date, const QString& time, TDateTime now);

// --- a parameters read ----------------------------------------------------------------

struct TParameterAnswers
{
    QString Address;
    bool Dst = false;
    TFixDate Fix;
    uint8_t Demand = 0;
    std::optional<TMeterClock> Clock;
    // Present when the meter has a configuration: its byte and the whole value.
    std::optional<uint8_t> ConfigByte;
    qint64 ConfigValue = 0;
    // The limits the limit version asks for (UpdateLimits); a record's
    // coefficient or seconds that the meter has no command for is 0. Without
    // limit commands the maximum voltage and the power limit are off.
    std::optional<TLimitRecord> VoltageMax, VoltageMin, ActivePower, ActiveEnergy;
    // The answer keys refused or unparsable.
    QStringList Failed;
};
// The answers of GenerateReadParametersCmd with limitVersion; configAvail:
// the check found a configuration (its refusal is then a failure).
TParameterAnswers ParseParameterAnswers(const TStringList& answers, int limitVersion,
                                        bool configAvail, TDateTime now);
// UpdateLimits alone: the four limits (as above) into answers.
void ParseLimitAnswers(const TStringList& answers, int limitVersion, TParameterAnswers& out);

// --- scripts, calendar, special days; LCD -----------------------------------------------

// ParseScalesAnswer: clears the scripts, calendar and special days of file
// and fills them from the answers (dates in the year of today); the scripts
// are stored under their numbers and then packed. Returns the keys that
// failed (an entry that is neither empty nor a valid entry, a refusal, a
// script named but not answered); the file is then incomplete.
QStringList ParseScalesAnswer(const TStringList& answers, TDateTime today, TSBNFile& file);
// ParseLCDAnswer: clears the LCD lines of file and fills them; the keys that failed.
QStringList ParseLCDAnswer(const TStringList& answers, TSBNFile& file);

// The answer is a refusal ("ERROR" in it).
bool IsRefusalAnswer(const QString& answer);
