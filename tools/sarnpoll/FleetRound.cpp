/*
 * Runs a round of meter polls on one event loop. Start puts each meter in its line's queue and at
 * once ends, as failed, the meters whose link cannot be used. Schedule goes over the lines in turn
 * and starts, on each idle line whose gap has passed, the first queued meter whose retry time has
 * come, within the line cap and the per-host cap. StartMeter gets a poll from the factory and
 * keeps it in FRunning until MeterEnded ends the meter or queues it again with a doubled wait,
 * then schedules again. Stop and the deadline timer end the queued meters and cancel the running
 * polls; CheckFinished emits finished once every meter is Done and no poll runs.
 */
#include "FleetRound.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>

// Doubles the delay once for each attempt after the second: with 5000 ms, attempt 2 waits 5000,
// attempt 3 waits 10000 and attempt 4 waits 20000. Attempts 2 and below get the delay as it is,
// and a delay above the cap gives the cap.
int RetryWaitMs(int retryDelayMs, int attempt)
{
    qint64 wait = retryDelayMs;
    // The loop stops as soon as the wait reaches the cap, so the doubling never runs far past it.
    for (int i = 2; i < attempt && wait < RetryDelayCapMs; ++i)
        wait *= 2;
    return int(std::min<qint64>(wait, RetryDelayCapMs));
}

TFleetRound::TFleetRound(QList<TRoundMeter> meters, QStringList lineNames, TRoundOptions options,
                         TMeterPollFactory factory, QObject* parent)
    : QObject(parent), FMeters(std::move(meters)), FLineNames(std::move(lineNames)),
      FOptions(options), FFactory(std::move(factory))
{
    // Lines are sized from the names, so a meter's Line indexes FLines directly.
    FLines.resize(FLineNames.size());
    // Zero lets every meter start as soon as its line is free; only a retry sets a later time.
    FNotBeforeMs.fill(0, FMeters.size());
    FWake.setSingleShot(true);
    // FWake calls Schedule when the earliest line gap or retry wait that Schedule found runs out.
    connect(&FWake, &QTimer::timeout, this, &TFleetRound::Schedule);
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, [this] {
        // The reason is set before Stop, so Stop keeps it and does not put its general wording in
        // its place; it ends up in the error of every meter that was not read.
        FStopReason = QStringLiteral("the round's deadline passed");
        Stop();
    });
}

TFleetRound::~TFleetRound()
{
    // A round torn down early lets go of its polls without waiting for them.
    for (TMeterPoll* poll : std::as_const(FRunning))
        poll->disconnect(this);
    // The polls were disconnected first, so deleting them here sends no finished signal into
    // MeterEnded while the round is being torn down.
    qDeleteAll(FRunning);
}

void TFleetRound::Start()
{
    // A second Start is ignored, so no meter is queued twice.
    if (FStarted)
        return;
    FStarted = true;
    // NowMs, FreeAtMs and FNotBeforeMs all count from this clock.
    FClock.start();
    FStartedAt = QDateTime::currentDateTime();
    for (int i = 0; i < FMeters.size(); ++i) {
        TRoundMeter& m = FMeters[i];
        m.Queued = FStartedAt;
        // A meter with Line -1 is put in no queue; it is ended in the loop below.
        if (m.Line >= 0)
            FLines[m.Line].Queue << i;
    }
    // A DeadlineMs of 0 arms no deadline.
    if (FOptions.DeadlineMs > 0)
        FDeadline.start(FOptions.DeadlineMs);
    // Archives whose link cannot be used end at once, before any session.
    for (int i = 0; i < FMeters.size(); ++i) {
        if (FMeters[i].Line >= 0)
            continue;
        TMeterOutcome o;
        o.Result = TMeterResult::mrFailed;
        o.Error = FMeters[i].LinkError;
        // EndMeter emits meterFinished during Start itself, so the caller must connect before
        // calling Start.
        EndMeter(i, o);
    }
    // The first sessions start on the event loop, after the caller connected
    // to every signal.
    QMetaObject::invokeMethod(this, &TFleetRound::Schedule, Qt::QueuedConnection);
    // With no meters, or none with a usable link, the round finishes here; the queued Schedule
    // then returns at once because FFinished is set.
    CheckFinished();
}

void TFleetRound::Stop()
{
    // A stop after the end, or a second stop (for example a second signal), does nothing.
    if (FStopped || FFinished)
        return;
    FStopped = true;
    if (FStopReason.isEmpty())
        FStopReason = QStringLiteral("the round was stopped");
    FWake.stop();
    FDeadline.stop();
    // Queued meters end first. Running polls end later through MeterEnded, which sees FStopped set
    // and neither retries them nor schedules again.
    DropWaiting(FStopReason);
    // A copy is walked because Cancel may end a poll at once, and MeterEnded then takes it out of
    // FRunning.
    const QList<TMeterPoll*> running = FRunning.values();
    for (TMeterPoll* poll : running)
        poll->Cancel();
    // When no poll was running, every meter is now Done and the round finishes here.
    CheckFinished();
}

// Failed counts every Done meter whose result is not ok, so not-read and locked are included.
// Waiting is the rest: queued meters and meters waiting for a retry. For example, 40 meters with
// 12 done and 3 running leave 25 waiting.
TFleetRound::TCounts TFleetRound::Counts() const
{
    TCounts c;
    for (const TRoundMeter& m : FMeters) {
        if (m.Done) {
            ++c.Done;
            if (m.Outcome.Result != TMeterResult::mrOk)
                ++c.Failed;
        }
    }
    c.Running = int(FRunning.size());
    c.Waiting = int(FMeters.size()) - c.Done - c.Running;
    return c;
}

void TFleetRound::Schedule()
{
    if (FStopped || FFinished)
        return;
    const qint64 now = NowMs();
    qint64 wake = std::numeric_limits<qint64>::max();
    // Running sessions are counted per TCP host and the count grows as this pass starts sessions,
    // so the host cap also holds within one pass.
    QMap<QString, int> perHost;
    for (auto it = FRunning.cbegin(); it != FRunning.cend(); ++it)
        if (!FMeters[it.key()].Host.isEmpty())
            ++perHost[FMeters[it.key()].Host];
    const int lineCount = int(FLines.size());
    // The search begins after the line that started last. When MaxLines caps the round, the other
    // lines then get their turn first.
    const int first = FNextLine;
    for (int k = 0; k < lineCount; ++k) {
        // FRunning grows with each StartMeter in this loop, so the cap is checked again before
        // every line.
        if (FOptions.MaxLines > 0 && FRunning.size() >= FOptions.MaxLines)
            break;
        const int l = (first + k) % lineCount;
        TLine& line = FLines[l];
        // A line carries one session at a time.
        if (line.Running >= 0 || line.Queue.isEmpty())
            continue;
        // The line's gap has not passed; the wake timer is aimed at its end.
        if (line.FreeAtMs > now) {
            wake = std::min(wake, line.FreeAtMs);
            continue;
        }
        // The first meter of the queue that may start now; a meter waiting
        // for its retry lets the others of its line go first.
        int pick = -1;
        for (int q = 0; q < line.Queue.size(); ++q) {
            const int i = line.Queue[q];
            if (FNotBeforeMs[i] <= now) {
                pick = q;
                break;
            }
            // A meter still waiting for its retry sets the wake time and lets the next meter in
            // the queue go first.
            wake = std::min(wake, FNotBeforeMs[i]);
        }
        if (pick < 0)
            continue;
        const int index = line.Queue[pick];
        const QString& host = FMeters[index].Host;
        // A meter held back by the host cap stays queued and no wake is set for it; the end of
        // that host's running session calls Schedule again.
        if (!host.isEmpty() && FOptions.HostConnections > 0 &&
            perHost.value(host) >= FOptions.HostConnections)
            continue; // the host's session that ends schedules again
        line.Queue.removeAt(pick);
        if (!host.isEmpty())
            ++perHost[host];
        // The next search begins after this line.
        FNextLine = (l + 1) % lineCount;
        StartMeter(index);
        // A meterStarted handler or the poll's Start may stop or finish the round, so the loop
        // must not go on.
        if (FStopped || FFinished)
            return;
    }
    if (wake != std::numeric_limits<qint64>::max())
        FWake.start(int(std::clamp<qint64>(wake - now, 0, std::numeric_limits<int>::max())));
}

void TFleetRound::StartMeter(int index)
{
    TRoundMeter& m = FMeters[index];
    // Attempts counts the first attempt too, while Started keeps the time of the first attempt.
    ++m.Attempts;
    if (!m.Started.isValid())
        m.Started = QDateTime::currentDateTime();
    // The line is marked busy before the poll starts, so Schedule starts nothing else on it.
    FLines[m.Line].Running = index;
    TMeterPollRequest request;
    request.Archive = m.Archive;
    request.Info = m.Info;
    request.Password = m.Password;
    // The log lambda looks up the meter by index each time it is called.
    request.Log = [this, index](const QString& line) {
        if (Log)
            Log(FMeters[index], line);
    };
    std::unique_ptr<TMeterPoll> poll = FFactory(request);
    // The factory hands over ownership. The poll is parented to the round and tracked in FRunning
    // until MeterEnded or the destructor deletes it.
    TMeterPoll* p = poll.release();
    p->setParent(this);
    FRunning.insert(index, p);
    // The connection is made before Start, so a poll that ends early still reaches MeterEnded.
    connect(p, &TMeterPoll::finished, this,
            [this, index](const TMeterOutcome& outcome) { MeterEnded(index, outcome); });
    emit meterStarted(index);
    p->Start();
}

void TFleetRound::MeterEnded(int index, const TMeterOutcome& outcome)
{
    TMeterPoll* poll = FRunning.take(index);
    // take returns null for a meter that is not running, so a second finished from one poll is
    // ignored.
    if (!poll)
        return; // a second end of one poll is not taken
    poll->disconnect(this);
    // deleteLater is used because this runs inside the poll's own finished emission; deleting the
    // sender now would destroy it in the middle of the emit.
    poll->deleteLater();
    TRoundMeter& m = FMeters[index];
    // Bytes add up over all attempts; EndMeter copies the totals into the outcome.
    m.BytesSent += outcome.BytesSent;
    m.BytesReceived += outcome.BytesReceived;
    TLine& line = FLines[m.Line];
    line.Running = -1;
    // The gap counts from the end of this session, whatever its result.
    line.FreeAtMs = NowMs() + m.GapMs;
    if (outcome.Result == TMeterResult::mrOk) {
        EndMeter(index, outcome);
    } else if (FStopped) {
        // Ended by the deadline or a stop: what it read is saved, the meter is
        // not read.
        TMeterOutcome o = outcome;
        // Locked stays locked because nothing was touched. Any other result becomes not-read, and
        // the reason is appended, for example "timeout; the round's deadline passed".
        if (o.Result != TMeterResult::mrLocked)
            o.Result = TMeterResult::mrNotRead;
        o.Error = o.Error.isEmpty() ? FStopReason : QStringLiteral("%1; %2").arg(o.Error, FStopReason);
        EndMeter(index, o);
    } else if (outcome.Retryable && m.Attempts <= m.Retries) {
        m.Outcome = outcome; // the last error, should no other attempt be made
        // The wait is for attempt Attempts+1: after the first failure, attempt 2 waits
        // RetryDelayMs. The meter goes to the end of its line's queue, so the others on that line
        // go first.
        FNotBeforeMs[index] = NowMs() + RetryWaitMs(m.RetryDelayMs, m.Attempts + 1);
        line.Queue << index;
        if (Log)
            Log(m, QStringLiteral("attempt %1 of %2 failed; the next one in %3 s")
                       .arg(m.Attempts)
                       .arg(m.Retries + 1)
                       .arg(RetryWaitMs(m.RetryDelayMs, m.Attempts + 1) / 1000.0));
    } else {
        EndMeter(index, outcome);
    }
    // After a stop no session starts, so the only thing left to do is check for the end.
    if (!FStopped)
        Schedule();
    CheckFinished();
}

void TFleetRound::EndMeter(int index, const TMeterOutcome& outcome)
{
    TRoundMeter& m = FMeters[index];
    m.Outcome = outcome;
    // The totals over all attempts replace the byte counts of the last attempt.
    m.Outcome.BytesSent = m.BytesSent;
    m.Outcome.BytesReceived = m.BytesReceived;
    m.Ended = QDateTime::currentDateTime();
    m.Done = true;
    // meterFinished is emitted at once, while the caller is still in Start, Stop or MeterEnded.
    emit meterFinished(index);
}

void TFleetRound::DropWaiting(const QString& reason)
{
    for (TLine& line : FLines) {
        for (const int i : std::as_const(line.Queue)) {
            TMeterOutcome o;
            // A meter that was already tried sits in the queue only to wait for a retry. Its
            // Outcome holds that attempt's result and error, and the reason is appended to them.
            if (FMeters[i].Attempts > 0) {
                // Tried and failed, waiting for its retry: its last error stands.
                o = FMeters[i].Outcome;
                o.Error = QStringLiteral("%1; %2").arg(o.Error, reason);
            } else {
                o.Result = TMeterResult::mrNotRead;
                o.Error = reason;
            }
            EndMeter(i, o);
        }
        // Each queue is cleared only after it has been walked; EndMeter does not touch the queues.
        line.Queue.clear();
    }
}

void TFleetRound::CheckFinished()
{
    // The round is not over while any poll still has to report its end.
    if (FFinished || !FRunning.isEmpty())
        return;
    for (const TRoundMeter& m : std::as_const(FMeters))
        if (!m.Done)
            return;
    FFinished = true;
    FWake.stop();
    FDeadline.stop();
    // A round that was stopped or ran out of time did not run its course.
    bool allOk = !FStopped;
    for (const TRoundMeter& m : std::as_const(FMeters))
        allOk = allOk && m.Outcome.Result == TMeterResult::mrOk;
    const int code = allOk ? 0 : 1;
    // finished is queued, so it is emitted on the event loop after the current call (such as
    // Start) returns.
    QMetaObject::invokeMethod(this, [this, code] { emit finished(code); }, Qt::QueuedConnection);
}
