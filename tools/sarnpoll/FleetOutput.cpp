/*
 * Renders a finished or running TFleetRound as output. MeterJson and SummaryJson build one JSON
 * object per meter and one for the whole round, and ResultTable gives the same data as fixed-width
 * text. ProgressLine gives a one-line status. Totals counts results once for both the summary and
 * the table, so the two agree.
 */
#include "FleetOutput.h"

#include "ToolCommandLine.h"

#include <QJsonValue>

QString IsoTime(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    // The time is shifted to a fixed offset equal to its own, and the offset is appended as
    // ±HH:MM. For example, 10800 s gives "+03:00", and -12600 s gives a = 12600, that is 3 h 30
    // min, so "-03:30".
    const int offset = time.offsetFromUtc();
    const QDateTime fixed = time.toOffsetFromUtc(offset);
    QString text = fixed.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int a = std::abs(offset);
    text += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                .arg(a / 3600, 2, 10, QLatin1Char('0'))
                .arg(a % 3600 / 60, 2, 10, QLatin1Char('0'));
    return text;
}

namespace {

QJsonValue TimeValue(const QDateTime& time)
{
    // An unset time, such as a meter not yet started, becomes JSON null rather than an empty
    // string.
    return time.isValid() ? QJsonValue(IsoTime(time)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject MeterJson(const TFleetRound& round, const TRoundMeter& m)
{
    QJsonObject rows;
    for (auto it = m.Outcome.Rows.cbegin(); it != m.Outcome.Rows.cend(); ++it)
        rows.insert(it.key(), it.value());
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("meter"));
    o.insert(QStringLiteral("archive"), m.Archive);
    o.insert(QStringLiteral("line"), round.LineName(m));
    o.insert(QStringLiteral("address"), m.Address);
    o.insert(QStringLiteral("serial"), m.Outcome.Serial);
    o.insert(QStringLiteral("result"), MeterResultWord(m.Outcome.Result));
    o.insert(QStringLiteral("error"), ToolOneLine(m.Outcome.Error));
    o.insert(QStringLiteral("rows"), rows);
    o.insert(QStringLiteral("queued"), TimeValue(m.Queued));
    o.insert(QStringLiteral("started"), TimeValue(m.Started));
    o.insert(QStringLiteral("ended"), TimeValue(m.Ended));
    o.insert(QStringLiteral("attempts"), m.Attempts);
    // JSON numbers are doubles, so byte counts are converted explicitly.
    o.insert(QStringLiteral("bytes_sent"), double(m.Outcome.BytesSent));
    o.insert(QStringLiteral("bytes_received"), double(m.Outcome.BytesReceived));
    return o;
}

namespace {

struct TTotals
{
    int Ok = 0, Failed = 0, NotRead = 0, Locked = 0;
};

TTotals Totals(const TFleetRound& round)
{
    TTotals t;
    // Each meter is counted under exactly one of the four results the switch names.
    for (const TRoundMeter& m : round.Meters()) {
        switch (m.Outcome.Result) {
        case TMeterResult::mrOk:
            ++t.Ok;
            break;
        case TMeterResult::mrFailed:
            ++t.Failed;
            break;
        case TMeterResult::mrNotRead:
            ++t.NotRead;
            break;
        case TMeterResult::mrLocked:
            ++t.Locked;
            break;
        }
    }
    return t;
}

} // namespace

QJsonObject SummaryJson(const TFleetRound& round, int exitCode)
{
    const TTotals t = Totals(round);
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("summary"));
    o.insert(QStringLiteral("meters"), int(round.Meters().size()));
    o.insert(QStringLiteral("ok"), t.Ok);
    o.insert(QStringLiteral("failed"), t.Failed);
    o.insert(QStringLiteral("not-read"), t.NotRead);
    o.insert(QStringLiteral("locked"), t.Locked);
    o.insert(QStringLiteral("lines"), int(round.LineNames().size()));
    o.insert(QStringLiteral("started"), TimeValue(round.StartedAt()));
    // "ended" is the moment the summary is built, not a time kept by the round.
    o.insert(QStringLiteral("ended"), TimeValue(QDateTime::currentDateTime()));
    o.insert(QStringLiteral("stopped"), round.Stopped());
    o.insert(QStringLiteral("exit"), exitCode);
    return o;
}

QString ResultTable(const TFleetRound& round, int exitCode)
{
    // A negative field width left-aligns and a positive one right-aligns, so result words and
    // archive paths line up on the left and counts on the right.
    QString text = QStringLiteral("%1  %2  %3  %4  %5\n")
                       .arg(QStringLiteral("RESULT"), -8)
                       .arg(QStringLiteral("TRIES"), 5)
                       .arg(QStringLiteral("ROWS"), 6)
                       .arg(QStringLiteral("ARCHIVE"), -30)
                       .arg(QStringLiteral("LINE / ERROR"));
    for (const TRoundMeter& m : round.Meters()) {
        int rows = 0;
        // ROWS is the sum of every row count the meter's outcome holds.
        for (const int n : m.Outcome.Rows)
            rows += n;
        // The line name is always shown, with the error appended after a colon when there is one.
        QString tail = round.LineName(m);
        if (!m.Outcome.Error.isEmpty())
            tail += QStringLiteral(": ") + ToolOneLine(m.Outcome.Error);
        text += QStringLiteral("%1  %2  %3  %4  %5\n")
                    .arg(MeterResultWord(m.Outcome.Result), -8)
                    .arg(m.Attempts, 5)
                    .arg(rows, 6)
                    .arg(m.Archive, -30)
                    .arg(tail);
    }
    const TTotals t = Totals(round);
    text += QStringLiteral("%1 meters on %2 lines: %3 ok, %4 failed, %5 not read, %6 locked%7; "
                           "exit %8\n")
                .arg(round.Meters().size())
                .arg(round.LineNames().size())
                .arg(t.Ok)
                .arg(t.Failed)
                .arg(t.NotRead)
                .arg(t.Locked)
                .arg(round.Stopped() ? QStringLiteral(" (stopped)") : QString())
                .arg(exitCode);
    return text;
}

QString ProgressLine(const TFleetRound& round)
{
    // The total is the round's meter count, while the done, failed, running and waiting figures
    // come from the round's own counts.
    const TFleetRound::TCounts c = round.Counts();
    QString text = QStringLiteral("sarnpoll: %1/%2 done, %3 failed, %4 reading, %5 waiting")
                       .arg(c.Done)
                       .arg(round.Meters().size())
                       .arg(c.Failed)
                       .arg(c.Running)
                       .arg(c.Waiting);
    return text;
}
