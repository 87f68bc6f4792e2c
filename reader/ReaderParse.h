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
    // The meter's clock (its Date and Time answers); 0 when it is not known.
    TDateTime MeterClock = 0;
    // The answers by lower-case key (first entry of a key wins), so that a
    // run over hundreds of archive answers does not scan the list per key.
    QHash<QString, QString> ByKey;
    // Keys of answers to jobs that may not fail whose values could not be
    // used (a refusal, a text that is no number, a value out of range): the
    // rows that needed them were left out. Each key once, in parsing order.
    mutable QStringList BadAnswers;

    // The answer under key (letter case ignored); empty when there is none.
    QString Answer(const QString& key) const { return ByKey.value(key.toLower()); }
    void ReportBad(const QString& key) const
    {
        if (!BadAnswers.contains(key))
            BadAnswers.append(key);
    }
};

// The meter date: GetShortDateTime of the Date answer truncated to the day, or
// the date of `now` when that gives 0. The meter clock: that date with the
// Time answer (six digits hhmmss), when both were given and valid.
TParseContext MakeParseContext(const TStringList& answers, TDateTime now = Now());

// --- Conversions -------------------------------------------------------------

// An answer's list: split at ",", empty elements kept; an empty answer has none.
QStringList SplitAnswer(const QString& answer);
// Element index read with "." as decimal point; def when missing or not a number.
double GetDefValueFromArray(const QStringList& values, int index, double def);
// An energy value of an answer: digits with at most one "." (no sign, no
// exponent, no "NaN" or "inf"), no larger than a register of the tables holds.
bool GetEnergyValue(const QString& text, double& value);
// Elements 0..4 of an energy list (total, tariffs 1..4); an element the list
// lacks (a meter with fewer tariffs) is 0. False when the list is empty or an
// element it has is not a usable value.
bool GetEnergyGroup(const QStringList& list, double (&values)[5]);
// Character 11 of a phase-journal element: "0" false, another digit true, else false.
bool GetBoolForEvent(const QString& text);
// Character 12 as a phase mask: the letters A, B, C of its bits 0..2, blank-separated.
QString GetPhasesForEvent(const QString& text);

// A translated pattern with its "%s" replaced by args, in order.
QString FormatS(QString pattern, const QStringList& args);

// --- Parsers -----------------------------------------------------------------
// Each leaves the position of the tables it updates where it was, notifies the
// tables' views once, and sets the file-changed flag when a row count changed.

// A row is stored only when every value it needs is usable; an unusable
// answer of a job that may not fail is listed in ctx.BadAnswers.

// Appends one row of the energy totals at the computer's clock (marks the file changed).
void ParseCurrent(const TParseContext& ctx, TReaderData& data);
// Daily archive: edits the row of a day that is already held, else appends it.
void ParseDay(const TParseContext& ctx, TReaderData& data);
// Monthly archive: months already held are never overwritten.
void ParseMonth(const TParseContext& ctx, TReaderData& data);
// Load profile; values in watt-hours are scaled to kilowatt-hours. A value
// whose interval ends after the meter's clock is not measured yet and is not
// stored; without a known clock no value of the meter date itself is.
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

// How the meter of a session fits the document it is read into.
struct TMeterFit
{
    enum TKind
    {
        mfFits,        // read into the document; Phases 0 keeps the document's
        mfOtherPhases, // a meter of another phase count than the readings held
        mfUnusable,    // an identification the reader cannot use
    };
    TKind Kind = mfFits;
    int Phases = 0; // 1 or 3 when the identification tells it, else 0
    QString Reason; // why the meter does not fit (not mfFits)
};
// A document that holds readings never changes its phase count; a document
// without readings takes the meter's.
TMeterFit FitMeter(const TElectricMeter& meter, int documentPhases, bool documentHasReadings);

// The wire code of the job that answered under key ("" when none is listed).
QString AnswerCode(const TElectricMeter& meter, const QString& key);
// One log line for each of ctx.BadAnswers: the command's code, the key and the answer.
QStringList BadAnswerTexts(const TParseContext& ctx, const TElectricMeter& meter);

