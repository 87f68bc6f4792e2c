/*
 * Turns one meter session's key=value answers into rows of the reader's tables. MakeParseContext
 * must run first: it fixes the meter date and clock and builds a lowercase key lookup that every
 * parser reads through. ParseCurrent, ParseDay, ParseMonth, ParseLoad and ParseEvents each write
 * one table inside a TTableUpdate scope and set the file-changed flag after that scope closes;
 * ParseRelay sets only the relay state. Answers that are present but unusable are recorded with
 * ReportBad, and BadAnswerTexts turns them into messages naming the job's wire code. FitMeter
 * judges from the meter type whether the answers suit the document.
 */
#include "ReaderParse.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "ReaderData.h"
#include "rjobs.h"
#include "wTrans.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Updates one table with its views notified once at the end and its cursor
// put back where it was.
class TTableUpdate
{
public:
    // The bookmark and row count are taken before controls are disabled. The destructor returns to
    // the bookmark only if that row still exists, then re-enables the views once.
    explicit TTableUpdate(TMemTable& table)
        : FTable(table), FMark(table.GetBookmark()), FCount(table.RecordCount())
    {
        FTable.DisableControls();
    }
    ~TTableUpdate()
    {
        if (FTable.BookmarkValid(FMark))
            FTable.GotoBookmark(FMark);
        FTable.EnableControls();
    }
    // Compares row counts only: edits of rows already held leave it false, so re-reading known
    // days does not mark the document changed.
    bool CountChanged() const { return FTable.RecordCount() != FCount; }

private:
    TMemTable& FTable;
    TBookmark FMark;
    int FCount;
};

QString Answer(const TParseContext& ctx, const QString& key)
{
    return ctx.Answer(key);
}

using AnswerKey::Indexed;

// The values of one energy row: the total and tariffs 1..4 of each group.
struct TEnergyRow
{
    // Index 0 is the total and 1..4 are the tariffs, matching efActive(i) and its siblings.
    double Active[5] = {};
    double Plus[5] = {};
    double Minus[5] = {};
};

// The group of one answer; an answer that is there but cannot be used is
// reported when its job may not fail.
bool TakeGroup(const TParseContext& ctx, const QString& key, bool mayFail, double (&values)[5])
{
    // An absent answer is empty, gives an empty list and fails quietly; only a present answer that
    // fails is reported, and only when mayFail is false.
    const QString answer = ctx.Answer(key);
    if (GetEnergyGroup(SplitAnswer(answer), values))
        return true;
    if (!answer.isEmpty() && !mayFail)
        ctx.ReportBad(key);
    return false;
}

// The row of three answers (the reactive ones for three-phase meters only);
// false when a value the row needs is missing or unusable.
bool TakeEnergyRow(const TParseContext& ctx, bool threePhase, const QString& active,
                   const QString& plus, const QString& minus, bool reactiveMayFail, TEnergyRow& row)
{
    bool ok = TakeGroup(ctx, active, false, row.Active);
    if (threePhase) {
        // TakeGroup is called before the &&, so both reactive groups are still read, and reported,
        // after the active group has failed.
        ok = TakeGroup(ctx, plus, reactiveMayFail, row.Plus) && ok;
        ok = TakeGroup(ctx, minus, reactiveMayFail, row.Minus) && ok;
    }
    return ok;
}

void SetGroup(TMemTable& t, int firstField, const double (&values)[5])
{
    // For example, efREACTIVEP (6) plus 4 is field 10, efREACTIVEP4.
    for (int i = 0; i < 5; ++i)
        t.SetFloat(firstField + i, values[i]);
}

// Values of one energy row: active always, reactive for three-phase meters.
void SetEnergyRow(TMemTable& t, bool threePhase, const TEnergyRow& row)
{
    // On a single-phase meter this function never sets the reactive fields.
    SetGroup(t, efACTIVE, row.Active);
    if (threePhase) {
        SetGroup(t, efREACTIVEP, row.Plus);
        SetGroup(t, efREACTIVEM, row.Minus);
    }
}

double RoundFixed(double v)
{
    // Rounds to four decimals, the tables' 0.0000 format: 1.23456 becomes 12345.6, then 12346,
    // then 1.2346.
    return std::round(v * 10000.0) / 10000.0;
}

}  // namespace

TParseContext MakeParseContext(const TStringList& answers, TDateTime now)
{
    // The date is cut to whole days. When it reads as 0, the day of now is used and the clock
    // stays 0, which the load parser treats as unknown.
    TDateTime meterDate = std::trunc(GetShortDateTime(answers.Values(AnswerKey::Date), now));
    TDateTime meterClock = 0;
    if (meterDate == 0) {
        meterDate = std::trunc(now);
    } else {
        const QString time = answers.Values(AnswerKey::Time);
        static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
        // Only exactly six digits hhmmss count: 143005 adds 52205 seconds, about 0.6042 of a day.
        // An out-of-range part, as in 246000, leaves the clock at 0.
        if (sixDigits.match(time).hasMatch()) {
            const int h = time.mid(0, 2).toInt(), m = time.mid(2, 2).toInt(),
                      sec = time.mid(4, 2).toInt();
            if (h < 24 && m < 60 && sec < 60)
                meterClock = meterDate + (h * 3600 + m * 60 + sec) / 86400.0;
        }
    }
    TParseContext ctx{answers, now, meterDate, meterClock, {}, {}};
    // Keys are lowercased, and the first of any duplicate keys wins.
    ctx.ByKey.reserve(answers.Count());
    for (int i = 0; i < answers.Count(); ++i) {
        const QString key = answers.Names(i).toLower();
        if (!ctx.ByKey.contains(key))
            ctx.ByKey.insert(key, answers.ValueFromIndex(i));
    }
    return ctx;
}

QStringList SplitAnswer(const QString& answer)
{
    if (answer.isEmpty())
        return {};
    // An empty answer gives no elements rather than one empty element. Empty parts are kept so
    // positions hold: 1,,3 gives three elements.
    return answer.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

double GetDefValueFromArray(const QStringList& values, int index, double def)
{
    // An index outside the list, or a value that does not parse, yields def.
    if (index < 0 || index >= values.size())
        return def;
    double v = def;
    return TryGetFloat(values.at(index), v) ? v : def;
}

bool GetEnergyValue(const QString& text, double& value)
{
    // Only digits and dots pass, so signs, exponents and spaces are refused: 12.5 passes, while
    // -1, 1e3 and a lone dot do not. The value must also be finite and not above MaxFixedValue.
    int digits = 0, dots = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else
            return false;
    }
    if (digits == 0 || dots > 1)
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v > MaxFixedValue)
        return false;
    value = v;
    return true;
}

bool GetEnergyGroup(const QStringList& list, double (&values)[5])
{
    // Only the first five elements are checked. Fewer leave the rest at 0, more are ignored, and
    // one bad element refuses the group with values untouched.
    if (list.isEmpty())
        return false;
    double v[5] = {};
    for (int i = 0; i < 5 && i < list.size(); ++i)
        if (!GetEnergyValue(list.at(i), v[i]))
            return false;
    std::copy(std::begin(v), std::end(v), std::begin(values));
    return true;
}

bool GetBoolForEvent(const QString& text)
{
    // The first ten characters are the YYMMDDhhmm stamp and the eleventh is the direction digit;
    // any non-zero digit counts as on.
    if (text.size() < 11)
        return false;
    const QChar c = text.at(10);
    return c.isDigit() && c != QLatin1Char('0');
}

QString GetPhasesForEvent(const QString& text)
{
    bool ok = false;
    // The twelfth character is a mask of bits 0..2 for phases A, B and C: 5 gives A C, and a
    // non-digit gives an empty text.
    const int mask = text.mid(11, 1).toInt(&ok);
    QStringList letters;
    if (ok) {
        const char* names[3] = {"A", "B", "C"};
        for (int bit = 0; bit < 3; ++bit)
            if (mask & (1 << bit))
                letters << QString::fromLatin1(names[bit]);
    }
    return letters.join(QLatin1Char(' '));
}

void ParseCurrent(const TParseContext& ctx, TReaderData& data)
{
    // Without an active answer, no row is added and the flag is left alone.
    if (Answer(ctx, AnswerKey::Active).isEmpty())
        return;
    TEnergyRow row;
    if (!TakeEnergyRow(ctx, data.ThreePhase(), AnswerKey::Active, AnswerKey::ReactivePlus,
                       AnswerKey::ReactiveMinus, false, row))
        return;
    TMemTable& t = data.memCurrent;
    {
        TTableUpdate update(t);
        t.Append();
        // Stamped with the poll time, not the meter clock.
        t.SetDateTime(efDT, ctx.Now);
        SetEnergyRow(t, data.ThreePhase(), row);
        if (!t.Post())
            t.Cancel();
    }
    data.SetFileChanged(true);
}

void ParseDay(const TParseContext& ctx, TReaderData& data)
{
    TMemTable& t = data.memDay;
    const bool three = data.ThreePhase();
    bool changed = false;
    {
        TTableUpdate update(t);
        // Counting down processes the oldest day first, so LastDay ends on the newest day present.
        // With the meter date on the 10th, n 0 is the 9th and n 2 the 7th.
        for (int n = 127; n >= 0; --n) {
            const QString active = Indexed(AnswerKey::ActiveDay, n);
            if (Answer(ctx, active).isEmpty())
                continue;
            // Index 0 is the day before the meter date.
            const TDateTime day = IncDay(ctx.MeterDate, -(n + 1));
            // Set before the values are checked, so a day whose values are refused still advances
            // LastDay.
            data.SetLastDay(day);
            // A refused reactive day (the jobs may fail) leaves the day out.
            TEnergyRow row;
            if (!TakeEnergyRow(ctx, three, active, Indexed(AnswerKey::ReactivePlusDay, n),
                               Indexed(AnswerKey::ReactiveMinusDay, n), true, row))
                continue;
            // A day already held is edited in place; otherwise it is appended.
            const bool ok = t.Locate(day) ? t.Edit() : t.Append();
            if (!ok)
                continue;
            t.SetDateTime(efDT, day);
            SetEnergyRow(t, three, row);
            if (!t.Post())
                t.Cancel();  // a row that cannot be written is left out; the rest go on
        }
        changed = update.CountChanged();
    }
    if (changed)
        data.SetFileChanged(true);
}

void ParseMonth(const TParseContext& ctx, TReaderData& data)
{
    TMemTable& t = data.memMonth;
    const bool three = data.ThreePhase();
    bool changed = false;
    {
        TTableUpdate update(t);
        const TDateTime thisMonth = StartOfMonth(ctx.MeterDate);
        // Here n 0 is the meter date's own month, unlike days, and n 11 is the start of the month
        // eleven months earlier.
        for (int n = 11; n >= 0; --n) {
            const QString active = Indexed(AnswerKey::MonthActive, n);
            if (Answer(ctx, active).isEmpty())
                continue;
            const TDateTime month = IncMonth(thisMonth, -n);
            data.SetLastMonth(month);
            TEnergyRow row;
            if (!TakeEnergyRow(ctx, three, active, Indexed(AnswerKey::MonthReactivePlus, n),
                               Indexed(AnswerKey::MonthReactiveMinus, n), false, row))
                continue;
            // A month once read keeps its first values.
            TRowId existing = NoRow;
            if (t.FindKey(month, existing))
                continue;
            t.Append();
            t.SetDateTime(efDT, month);
            SetEnergyRow(t, three, row);
            if (!t.Post())
                t.Cancel();
        }
        changed = update.CountChanged();
    }
    if (changed)
        data.SetFileChanged(true);
}

void ParseLoad(const TParseContext& ctx, TReaderData& data)
{
    TMemTable& t = data.memLoad;
    const bool three = data.ThreePhase();
    bool changed = false;
    {
        TTableUpdate update(t);
        // Days after the last row held become new rows at the end: make room for
        // them at once rather than growing a large archive step by step.
        const TDateTime lastHeld = t.IsEmpty() ? 0 : t.FloatAt(t.RowAt(t.RecordCount() - 1), lfDT);
        size_t newRows = 0;
        // lastHeld is the last row's DT, the latest held since rows run in ascending DT, or 0 for
        // an empty table. A day counts when its end, the start of the following day, lies after
        // lastHeld; its value count is only an estimate for Reserve, and days without an answer
        // add nothing.
        for (int n = 127; n >= 0; --n)
            if (IncDay(ctx.MeterDate, -n + 1) > lastHeld)
                newRows +=
                    size_t(SplitAnswer(Answer(ctx, Indexed(AnswerKey::LoadActive, n))).size());
        if (newRows > 0)
            t.Reserve(newRows);

        for (int n = 127; n >= 0; --n) {
            const QString activeKey = Indexed(AnswerKey::LoadActive, n);
            const QStringList a = SplitAnswer(Answer(ctx, activeKey));
            if (a.isEmpty())
                continue;
            // The job refuses any other number of values; a day of them would be laid out on
            // a clock of its own making.
            if (a.size() != 24 && a.size() != 48) {
                ctx.ReportBad(activeKey);
                continue;
            }
            // Index 0 is the meter date itself.
            const TDateTime day = IncDay(ctx.MeterDate, -n);
            // Set before the checks below, so on the meter date LastLoad still advances even when
            // a missing clock lets none of its values be written.
            data.SetLastLoad(day);
            // Half-hours after the meter's clock are not measured yet (the meter
            // answers them as 0); without its clock the meter date's own values
            // cannot be told apart from them.
            if (n == 0 && ctx.MeterClock == 0)
                continue;
            QStringList p, m;
            if (three) {
                p = SplitAnswer(Answer(ctx, Indexed(AnswerKey::LoadReactivePlus, n)));
                m = SplitAnswer(Answer(ctx, Indexed(AnswerKey::LoadReactiveMinus, n)));
                // On a three-phase meter, a day lacking either reactive answer is left out
                // entirely.
                if (p.isEmpty() || m.isEmpty())
                    continue;
            }
            // 48 values give 30 minutes, 24 give 60 (rounded half to even).
            const int64_t interval = int64_t(std::nearbyint(24.0 / double(a.size()) * 60.0));
            // Values such as 0.123 or 12.345 are kilowatt-hours; anything else
            // (1234, 123.4, 1234.5) came in watt-hours.
            const int dot = int(a.at(0).indexOf(QLatin1Char('.')));
            // The first value's dot decides the scale for the whole day: 0.123 has its dot at 1
            // and stays as is, while 1234 has none and becomes 1.234.
            const double scale = (dot == 1 || dot == 2) ? 1.0 : 1000.0;

            bool wrote = false;
            double lastActive = 0, lastPlus = 0, lastMinus = 0;
            // With 30-minute intervals, i 0 ends at 00:30 and i 47 at 1440 minutes, midnight of
            // the following day.
            for (int i = 0; i < a.size(); ++i) {
                // The first value closes the first interval: a day of 48 runs 00:30 .. 24:00.
                const TDateTime at = IncMinute(day, (i + 1) * interval);
                // This stops at the meter's clock: with the clock at 14:10 and 30-minute
                // intervals, the last value written ends at 14:00.
                if (ctx.MeterClock != 0 && at > ctx.MeterClock)
                    break;
                double active = 0, plus = 0, minus = 0;
                // A bad active value is reported, and only that interval is skipped.
                if (!GetEnergyValue(a.at(i), active)) {
                    ctx.ReportBad(activeKey);
                    continue;
                }
                // The reactive jobs may fail: a value they do not give leaves the interval out.
                if (three && (i >= p.size() || i >= m.size() || !GetEnergyValue(p.at(i), plus) ||
                              !GetEnergyValue(m.at(i), minus)))
                    continue;
                const bool ok = t.Locate(at) ? t.Edit() : t.Append();
                if (!ok)
                    continue;
                t.SetDateTime(lfDT, at);
                // The last values keep the last interval written in the day.
                lastActive = active / scale;
                lastPlus = plus / scale;
                lastMinus = minus / scale;
                t.SetFloat(lfACTIVE, lastActive);
                t.SetFloat(lfREACTIVEPLUS, lastPlus);
                t.SetFloat(lfREACTIVEMINUS, lastMinus);
                if (t.Post())
                    wrote = true;
                else
                    t.Cancel();
            }
            // A day with nothing written leaves MaxLoad alone; otherwise MaxLoad is raised from
            // the last interval written, each value rounded to four decimals.
            if (!wrote)
                continue;
            if (three) {
                data.RaiseMaxLoad(RoundFixed(lastPlus));
                data.RaiseMaxLoad(RoundFixed(lastMinus));
            }
            data.RaiseMaxLoad(RoundFixed(lastActive));
        }
        changed = update.CountChanged();
    }
    if (changed)
        data.SetFileChanged(true);
}

namespace {

class TEventWriter
{
public:
    TEventWriter(const TParseContext& ctx, TMemTable& table) : FCtx(ctx), FTable(table) {}

    // A journal's elements, or none when it has fewer than three.
    QStringList Journal(const QString& key) const
    {
        QStringList list = SplitAnswer(FCtx.Answer(key));
        if (list.size() < 3)
            list.clear();
        return list;
    }

    bool Exists(TDateTime dt, int code) const
    {
        TRowId row = NoRow;
        // Looks the pair up through memEvent's DT, EVENT index.
        return FTable.FindKey(dt, code, row);
    }

    void Add(TDateTime dt, int code, const QString& note = QString())
    {
        FTable.Append();
        FTable.SetDateTime(evDT, dt);
        FTable.SetInteger(evEVENT, code);
        FTable.SetString(evNOTE, note);
        if (!FTable.Post())
            FTable.Cancel();
    }

    void AddNew(TDateTime dt, int code, const QString& note = QString())
    {
        // A stamp that reads as 0 is dropped, and a pair of time and code already held is skipped,
        // so reading the same journal again adds nothing.
        if (dt != 0 && !Exists(dt, code))
            Add(dt, code, note);
    }

    TDateTime Stamp(const QString& element) const { return GetShortDateTime(element, FCtx.Now); }

    // A phase journal: YYMMDDhhmm, the direction digit and the phase mask.
    void PhaseJournal(QLatin1StringView key, int onCode, int offCode)
    {
        // Block 2 comes first and each block is read from its last element, the same order every
        // journal in this file is read in.
        for (int n = 2; n >= 1; --n) {
            const QStringList list = Journal(Indexed(key, n));
            for (qsizetype j = list.size() - 1; j >= 0; --j) {
                const QString& e = list.at(j);
                const TDateTime dt = GetShortDateTime2(e, 0, FCtx.Now);
                AddNew(dt, GetBoolForEvent(e) ? onCode : offCode, GetPhasesForEvent(e));
            }
        }
    }

    void Plain(const QString& key, int code)
    {
        const QStringList list = Journal(key);
        for (qsizetype j = list.size() - 1; j >= 0; --j)
            AddNew(Stamp(list.at(j)), code);
    }

    // Removal and fitting alternate by position: even elements removal, odd fitting.
    void Alternating(QLatin1StringView key, int evenCode, int oddCode)
    {
        const QStringList list = Journal(key);
        // Position, not reading order, decides the code: element 0 takes evenCode and element 1
        // takes oddCode.
        for (qsizetype j = list.size() - 1; j >= 0; --j)
            AddNew(Stamp(list.at(j)), (j % 2) ? oddCode : evenCode);
    }

private:
    const TParseContext& FCtx;
    TMemTable& FTable;
};

}  // namespace

void ParseEvents(const TParseContext& ctx, TReaderData& data)
{
    TMemTable& t = data.memEvent;
    bool changed = false;
    {
        TTableUpdate update(t);
        TEventWriter w(ctx, t);

        // Power off and on alternate; the count runs on across both blocks,
        // counting elements without a date too.
        int counter = 0;
        // The first element counted, the last of block 2, is odd and gives 100; the next gives 0.
        // A time already held under either code is skipped.
        for (int n = 2; n >= 1; --n) {
            const QStringList list = w.Journal(Indexed(AnswerKey::PowerFail, n));
            for (qsizetype j = list.size() - 1; j >= 0; --j) {
                ++counter;
                const TDateTime dt = w.Stamp(list.at(j));
                if (dt != 0 && !w.Exists(dt, 100) && !w.Exists(dt, 0))
                    w.Add(dt, (counter % 2) ? 100 : 0);
            }
        }

        // Each pair is the on and off code picked by the direction digit: 9 or 8, 11 or 10, 13 or
        // 12.
        w.PhaseJournal(AnswerKey::FailAnyPhase, 9, 8);
        w.PhaseJournal(AnswerKey::LossAnyPhase, 11, 10);
        w.PhaseJournal(AnswerKey::ChangeDirection, 13, 12);

        for (int n = 2; n >= 1; --n)
            w.Plain(Indexed(AnswerKey::ParamWrite, n), 1);

        // Pairs (when written, the date-time written); an unpaired last element is dropped.
        for (int n = 2; n >= 1; --n) {
            const QStringList list = w.Journal(Indexed(AnswerKey::DataTimeWrite, n));
            // Pairs are taken from the last: five elements give k 1 then 0, that is pairs 2,3 and
            // 0,1, and element 4 is dropped.
            for (qsizetype k = list.size() / 2 - 1; k >= 0; --k) {
                const TDateTime dt = w.Stamp(list.at(2 * k));
                // The first element of a pair is the event time; the second goes into the note as
                // text.
                const QString note =
                    FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), w.Stamp(list.at(2 * k + 1)));
                w.AddNew(dt, 2, note);
            }
        }

        w.Plain(AnswerKey::MeterRestart, 3);
        w.Plain(AnswerKey::ClearLoad, 4);
        w.Plain(AnswerKey::ClearMaxDemand, 5);
        w.Alternating(AnswerKey::CoverRemove, 6, 7);
        w.Alternating(AnswerKey::CaseRemove, 14, 15);
        changed = update.CountChanged();
    }
    if (changed)
        data.SetFileChanged(true);
}

void ParseRelay(const TParseContext& ctx, TReaderData& data)
{
    bool ok = false;
    // Characters 3 and 4 of the status answer are read as hex: 05 gives 5, with bit 2 set. An
    // unreadable byte counts as 0.
    int status = Answer(ctx, AnswerKey::Status).mid(2, 2).toInt(&ok, 16);
    if (!ok)
        status = 0;
    // A relay answer that is not an integer means no relay. Only 0 or 1 are replaced below, so -1
    // and any other number stay as read.
    int state = Answer(ctx, AnswerKey::Relay).trimmed().toInt(&ok);
    if (!ok)
        state = RelayNone;
    // A single-phase meter tells its relay by bit 2 of the status byte.
    if ((state == RelayOpen || state == RelayClosed) && !data.ThreePhase())
        state = (status & 0x04) ? RelayClosed : RelayOpen;
    data.SetRelayEnabled(state);
}

QString FormatS(QString pattern, const QStringList& args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Each %s takes the next argument in turn: "%s, %s" with the one argument A gives "A, ".
        // Extra arguments are unused, and any other % is copied.
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('s')) {
            out += next < args.size() ? args.at(next) : QString();
            ++next;
            ++i;
        } else {
            out += pattern.at(i);
        }
    }
    return out;
}

TParamsInfo ParseParams(const TElectricMeter& meter)
{
    TParamsInfo info;
    info.Parameters = GetOnlyParameters(meter);
    const TStringList& a = meter.Parameters();
    // The translated pattern gets type, address and model, in that order.
    info.StatusText = FormatS(
        Translate(QStringLiteral("AboutMeter"), QStringLiteral("%s, Адр: %s, Вер.ПО %s")),
        {a.Values(AnswerKey::MeterType), a.Values(AnswerKey::Address), a.Values(AnswerKey::Model)});
    return info;
}

namespace {

// The identification for a log line: control characters shown as \xNN.
QString Printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // Codes below 0x20 and DEL become \xNN with two uppercase hex digits, so a tab becomes
        // \x09.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(QString::number(c.unicode(), 16).toUpper(), 2,
                                                QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

TMeterFit FitMeter(const TElectricMeter& meter, int documentPhases, bool documentHasReadings)
{
    TMeterFit fit;
    const QString type = meter.Parameters().Values(AnswerKey::MeterType);
    if (type.isEmpty() && meter.MeterModel().ModelType == mmtNotDetected)
        return fit; // the session ended before an identification: nothing was read
    bool control = false;
    for (const QChar c : type)
        control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
    // An empty type with a detected model is unusable too, as is any model that is other or not
    // detected.
    if (control || type.isEmpty() || meter.MeterModel().ModelType == mmtOther ||
        meter.MeterModel().ModelType == mmtNotDetected) {
        fit.Kind = TMeterFit::mfUnusable;
        fit.Reason = FormatS(Translate(QStringLiteral("MeterIdUnusable"),
                                       QStringLiteral("Идентификация счетчика \"%s\" не "
                                                      "поддерживается: его ответы не записаны.")),
                             {Printable(type)});
        return fit;
    }
    // Character 7 of the type is the phase count; meters that do not tell it
    // (the family's other lines) leave the document's.
    const QChar phaseChar = type.size() > 6 ? type.at(6) : QChar();
    // A type whose seventh character is 3 gives three phases; any other character returns the fit
    // without setting Phases.
    if (phaseChar != QLatin1Char('1') && phaseChar != QLatin1Char('3'))
        return fit;
    fit.Phases = phaseChar.digitValue();
    // A document with no readings takes any phase count; only one holding readings refuses a
    // mismatch.
    if (documentHasReadings && fit.Phases != documentPhases) {
        fit.Kind = TMeterFit::mfOtherPhases;
        fit.Reason = FormatS(
            Translate(QStringLiteral("MeterOtherPhases"),
                      QStringLiteral("Счетчик \"%s\" (фаз: %s) не соответствует файлу данных "
                                     "(фаз: %s): его ответы не записаны.")),
            {type, QString::number(fit.Phases), QString::number(documentPhases)});
    }
    return fit;
}

QString AnswerCode(const TElectricMeter& meter, const QString& key)
{
    // The first job whose command name matches the key, ignoring case, gives its wire code; no
    // match gives an empty text.
    for (int i = 0; i < meter.JobCount(); ++i) {
        const TMeterCmd* job = meter.JobAt(i);
        if (job && job->Command.Name.compare(key, Qt::CaseInsensitive) == 0)
            return job->WireCode();
    }
    return QString();
}

QStringList BadAnswerTexts(const TParseContext& ctx, const TElectricMeter& meter)
{
    QStringList texts;
    for (const QString& key : ctx.BadAnswers) {
        QString answer = Printable(ctx.Answer(key));
        // The cut comes after escaping, so each \xNN counts as four of the 64 characters.
        if (answer.size() > 64)
            answer = answer.left(64) + QStringLiteral("...");
        texts << FormatS(Translate(QStringLiteral("BadAnswer"),
                                   QStringLiteral("Ответ счетчика на команду %s (%s) не является "
                                                  "показанием: \"%s\"; строки с ним не записаны.")),
                         {AnswerCode(meter, key), key, answer});
    }
    return texts;
}

