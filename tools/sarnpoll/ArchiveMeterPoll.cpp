// One meter's poll of the round on the reader's windowless archive poll.

#include "MeterPoll.h"

#include "ArchivePoll.h"
#include "ReadDocument.h"

#include <QMetaObject>

namespace {

class TArchiveMeterPoll : public TMeterPoll
{
public:
    explicit TArchiveMeterPoll(const TMeterPollRequest& request) : FRequest(request)
    {
        TArchivePollOptions options;
        options.Info = request.Info;
        options.Password = request.Password;
        // The round never waits for an archive another program holds: the
        // event loop it would block carries every other line.
        options.LockWaitMs = 0;
        options.Log = [this](const QString& line) { Log(line); };
        options.Error = [this](const QString& line) { Log(line); };
        FPoll = std::make_unique<TArchivePoll>(request.Archive, std::move(options));
        TElectricMeter& meter = FPoll->Controller().Meter();
        connect(&meter, &TElectricMeter::frameSent, this,
                [this](const QString& frame) { FOutcome.BytesSent += frame.size(); });
        connect(&meter, &TElectricMeter::frameReceived, this,
                [this](const QString& frame) { FOutcome.BytesReceived += frame.size(); });
        connect(&meter, &TElectricMeter::meterError, this, [this](int code, bool ignore) {
            if (!ignore && FErrorCode == 0)
                FErrorCode = code;
        });
        connect(FPoll.get(), &TArchivePoll::finished, this,
                [this](int exitCode, const QString& error) { Ended(exitCode, error); });
    }

    void Start() override
    {
        FOpened = FPoll->Open();
        if (FOpened)
            FBefore = Counts();
        FPoll->Start();
    }

    // A session that reads ends after the answer to the request that is out,
    // with its closing break, and what it read is saved. A poll that is not
    // reading (not started, dialling) ends at once.
    void Cancel() override
    {
        if (FCancelled)
            return;
        FCancelled = true;
        TElectricMeter& meter = FPoll->Controller().Meter();
        if (FPoll->Controller().Action() == raReadAll && meter.JobCount() > 0) {
            int sent = -1;
            for (int i = 0; i < meter.JobCount(); ++i)
                if (meter.JobAt(i)->TimeTo(0).isValid())
                    sent = i;
            while (meter.JobCount() > sent + 1)
                meter.RemoveJobAt(meter.JobCount() - 1);
            return;
        }
        FPoll->Cancel();
    }

private:
    void Log(const QString& line)
    {
        if (FRequest.Log)
            FRequest.Log(line);
    }

    QMap<QString, int> Counts()
    {
        const TReaderData& d = FPoll->Controller().Data();
        return {{QStringLiteral("current"), d.memCurrent.RecordCount()},
                {QStringLiteral("day"), d.memDay.RecordCount()},
                {QStringLiteral("month"), d.memMonth.RecordCount()},
                {QStringLiteral("load"), d.memLoad.RecordCount()},
                {QStringLiteral("events"), d.memEvent.RecordCount()}};
    }

    void Ended(int exitCode, const QString& error)
    {
        FOutcome.Error = error;
        if (!FOpened) {
            // Held by another program (the poll fails), or not an archive it can open.
            FOutcome.Result = exitCode == ExitPollFailed ? TMeterResult::mrLocked
                                                         : TMeterResult::mrFailed;
        } else {
            const TArchivePollResult r = FPoll->Result();
            if (r.MeterSerial != 0)
                FOutcome.Serial = QString::number(r.MeterSerial);
            const QMap<QString, int> after = Counts();
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                FOutcome.Rows.insert(it.key(), it.value() - FBefore.value(it.key()));
            if (FCancelled)
                FOutcome.Result = TMeterResult::mrNotRead;
            else if (exitCode == ExitPollOk)
                FOutcome.Result = TMeterResult::mrOk;
            else {
                FOutcome.Result = TMeterResult::mrFailed;
                FOutcome.Retryable = RetryableSessionError(FErrorCode);
            }
        }
        emit finished(FOutcome);
    }

    TMeterPollRequest FRequest;
    std::unique_ptr<TArchivePoll> FPoll;
    QMap<QString, int> FBefore;
    TMeterOutcome FOutcome;
    bool FOpened = false;
    bool FCancelled = false;
    int FErrorCode = 0; // the first error that ended the session
};

} // namespace

std::unique_ptr<TMeterPoll> MakeArchivePoll(const TMeterPollRequest& request)
{
    return std::make_unique<TArchiveMeterPoll>(request);
}
