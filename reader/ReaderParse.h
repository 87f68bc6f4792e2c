#pragma once

// Interpretation of a reading session's answers (the meter's Parameters list)
// into the reader's document: the five tables, the latest dates, MaxLoad, the
// relay state, the parameter text and the unsupported-model warning.
//
// One run shares a context: the answers, the computer's clock at the start of
// the run and the meter date derived from the Date answer. The tables' phase
// count (TReaderData::Phases) decides whether reactive columns are filled.

#include "DateTimeUtil.h"
#include "MeterModelCheck.h"
#include "StringList.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class TElectricMeter;
class TReaderData;

struct TParseContext
{
    const TStringList& Answers;
    TDateTime Now = 0;        // the computer's clock when the run started
    TDateTime MeterDate = 0;  // the meter's date at midnight (today when it gave none)
    // The answers by lower-case key (first entry of a key wins), so that a
    // run over hundreds of archive answers does not scan the list per key.
    QHash<QString, QString> ByKey;

    // The answer under key (letter case ignored); empty when there is none.
    QString Answer(const QString& key) const { return ByKey.value(key.toLower()); }
};

// The meter date: GetShortDateTime of the Date answer truncated to the day, or
// the date of `now` when that gives 0.
TParseContext MakeParseContext(const TStringList& answers, TDateTime now = Now());

// --- Conversions -------------------------------------------------------------

// An answer's list: split at ",", empty elements kept; an empty answer has none.
QStringList SplitAnswer(const QString& answer);
// Element index read with "." as decimal point; def when missing or not a number.
double GetDefValueFromArray(const QStringList& values, int index, double def);
// Character 11 of a phase-journal element: "0" false, another digit true, else false.
bool GetBoolForEvent(const QString& text);
// Character 12 as a phase mask: the letters A, B, C of its bits 0..2, blank-separated.
QString GetPhasesForEvent(const QString& text);

// --- Parsers -----------------------------------------------------------------
// Each leaves the position of the tables it updates where it was, notifies the
// tables' views once, and sets the file-changed flag when a row count changed.

// Appends one row of the energy totals at the computer's clock (always marks the file changed).
void ParseCurrent(const TParseContext& ctx, TReaderData& data);
// Daily archive: edits the row of a day that is already held, else appends it.
void ParseDay(const TParseContext& ctx, TReaderData& data);
// Monthly archive: months already held are never overwritten.
void ParseMonth(const TParseContext& ctx, TReaderData& data);
// Load profile; values in watt-hours are scaled to kilowatt-hours.
void ParseLoad(const TParseContext& ctx, TReaderData& data);
// Event journals; an event already held (same time and code) is not added again.
void ParseEvents(const TParseContext& ctx, TReaderData& data);
// Relay state from the Relay answer; for a single-phase meter from bit 2 of the status byte.
void ParseRelay(const TParseContext& ctx, TReaderData& data);

struct TParamsInfo
{
    TStringList Parameters;  // for the diagram and the archive file's parameter text
    QString StatusText;      // the status bar's meter line
};
TParamsInfo ParseParams(const TElectricMeter& meter);
