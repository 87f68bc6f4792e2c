#pragma once

// A round over a fleet of meters on one event loop: one session per line at a
// time, the next one on a line only after the previous has ended and the line's
// gap has passed; lines in parallel up to a cap; a failed meter tried again
// after a delay that doubles with each attempt, while its line goes on with the
// others; a deadline after which nothing starts and what runs is ended; a stop
// (SIGINT, SIGTERM) that ends the running sessions with their closing break.
// A meter's failure never stops the others.

#include "MeterPoll.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

// One meter of the round with the settings that apply to it, and how it went.
struct TRoundMeter
{
    QString Archive;
    QString Name;     // how the log names it: its file name, or its path when two share one
    int Line = -1;    // index into the round's lines; -1: its link cannot be used
    QString Host;     // TCP host (for the per-host cap), empty otherwise
    QString Address;  // as saved in the archive
    int Info = 0;
    int Retries = 0;
    int RetryDelayMs = 0;
    int GapMs = 0;
    std::optional<QString> Password;
    // An archive whose link cannot be used ends failed without a session.
    QString LinkError;

    // How it went.
    int Attempts = 0;
    QDateTime Queued;
    QDateTime Started; // of the first attempt; null when none started
    QDateTime Ended;
    bool Done = false;
    TMeterOutcome Outcome;
    qint64 BytesSent = 0; // over all attempts
    qint64 BytesReceived = 0;
};

struct TRoundOptions
{
    int MaxLines = 0;        // lines in dialogue at once; 0: all
    int DeadlineMs = 0;      // 0: none
    int HostConnections = 0; // sessions at once to one TCP host; 0: no cap
};

// The longest wait before a retry, however many attempts failed before.
inline constexpr int RetryDelayCapMs = 15 * 60 * 1000;
// The wait before attempt n (2 for the first retry): the delay doubled for each
// retry before, capped by RetryDelayCapMs.
int RetryWaitMs(int retryDelayMs, int attempt);

class TFleetRound : public QObject
{
    Q_OBJECT

public:
    TFleetRound(QList<TRoundMeter> meters, QStringList lineNames, TRoundOptions options,
                TMeterPollFactory factory, QObject* parent = nullptr);
    ~TFleetRound() override;

    const QList<TRoundMeter>& Meters() const { return FMeters; }
    const QStringList& LineNames() const { return FLineNames; }
    QString LineName(const TRoundMeter& m) const
    {
        return m.Line >= 0 ? FLineNames[m.Line] : QString();
    }

    // Starts the round; it ends with finished, also when it holds no meter.
    void Start();
    // No new session starts; the running ones end with their closing break and
    // what they read is saved; the meters not read are reported as not read.
    void Stop();

    bool Stopped() const { return FStopped; }
    QDateTime StartedAt() const { return FStartedAt; }

    struct TCounts
    {
        int Done = 0;
        int Failed = 0; // failed, not read or locked
        int Running = 0;
        int Waiting = 0;
    };
    TCounts Counts() const;

    // A log line of a meter's poll, prefixed by the round with the archive.
    std::function<void(const TRoundMeter& meter, const QString& line)> Log;

signals:
    void meterStarted(int index);
    void meterFinished(int index);
    // The round's end: 0 when every meter was read, 1 otherwise.
    void finished(int exitCode);

private:
    struct TLine
    {
        QList<int> Queue; // meters waiting, in order
        int Running = -1; // the meter in dialogue
        qint64 FreeAtMs = 0; // the gap after the last session ends here
    };

    void Schedule();
    void StartMeter(int index);
    void MeterEnded(int index, const TMeterOutcome& outcome);
    void EndMeter(int index, const TMeterOutcome& outcome);
    // Ends the meters that are not running as not read with reason.
    void DropWaiting(const QString& reason);
    void CheckFinished();
    qint64 NowMs() const { return FClock.elapsed(); }

    QList<TRoundMeter> FMeters;
    QStringList FLineNames;
    TRoundOptions FOptions;
    TMeterPollFactory FFactory;
    QList<TLine> FLines;
    QList<qint64> FNotBeforeMs; // per meter: the earliest start of its next attempt
    QMap<int, TMeterPoll*> FRunning; // meter -> its poll (owned by this object)
    QElapsedTimer FClock;
    QDateTime FStartedAt;
    QTimer FWake;
    QTimer FDeadline;
    int FNextLine = 0; // where the next search for a free line begins
    bool FStarted = false;
    bool FStopped = false;
    QString FStopReason;
    bool FFinished = false;
};
