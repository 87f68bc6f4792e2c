// The poll of one reading archive on the reader's read controller.

#include "MeterPoll.h"

#include "ReadController.h"
#include "sbdfile.h"

#include <QLockFile>
#include <QMetaObject>

namespace {

class TControllerPoll : public TMeterPoll
{
public:
    explicit TControllerPoll(TMeterPollRequest request) : FRequest(std::move(request)) {}

    void Start() override
    {
        QMetaObject::invokeMethod(this, [this] { Run(); }, Qt::QueuedConnection);
    }
    // The request that is out is answered; the jobs not yet sent are dropped,
    // and the session ends with its closing break.
    void Cancel() override
    {
        FCancelled = true;
        TElectricMeter& meter = FController.Meter();
        int sent = -1;
        for (int i = 0; i < meter.JobCount(); ++i)
            if (meter.JobAt(i)->TimeTo(0).isValid())
                sent = i;
        while (meter.JobCount() > sent + 1)
            meter.RemoveJobAt(meter.JobCount() - 1);
    }

private:
    void Log(const QString& line)
    {
        if (FRequest.Log)
            FRequest.Log(line);
    }

    void Run()
    {
        if (FCancelled)
            return Finish(TMeterResult::mrNotRead, QString(), false);
        QString error;
        FLock = LockArchive(FRequest.Archive, 0, error);
        if (!FLock)
            return Finish(TMeterResult::mrLocked, error, false);
        FController.FileRef() = OpenDocument(FRequest.Archive, FController.Data(), error);
        if (!FController.File())
            return Finish(TMeterResult::mrFailed, error, false);
        const TSBDFile& f = *FController.File();
        TElectricMeter& meter = FController.Meter();
        const TSBDConnection c = ConnectionFromFile(f, [](const QString& path) { return !path.isEmpty(); });
        meter.SetMeterAddress(f.Address());
        meter.SetMeterPassword(FRequest.Password.value_or(f.Password()));
        meter.SetTCPAddress(c.TCPAddress);
        meter.SetModemInitialization(c.ModemInit);
        meter.SetImeiMode(c.ImeiMode);
        meter.SetIMEI(c.Imei);
        meter.SetConnectionType(TConnectionType(std::clamp(c.ConnectionType, 0, 3)));
        meter.SetPort(uint8_t(std::max(c.PortNumber, 0)));
        meter.SetPortPath(c.PortRestored ? c.PortPath : f.PortPath());
        FBefore = Counts();
        FController.SetUnattended(true);
        connect(&meter, &TElectricMeter::frameSent, this,
                [this](const QString& frame) { FOutcome.BytesSent += frame.size(); });
        connect(&meter, &TElectricMeter::frameReceived, this,
                [this](const QString& frame) { FOutcome.BytesReceived += frame.size(); });
        connect(&meter, &TElectricMeter::logLine, this, [this](const QString& t) { Log(t); });
        connect(&meter, &TElectricMeter::meterError, this, [this](int code, bool ignore) {
            if (!ignore && FErrorCode == 0)
                FErrorCode = code;
        });
        connect(&FController, &TReadController::sessionError, this,
                [this](const QString& text, bool) { Log(text); });
        connect(&FController, &TReadController::meterRefused, this, [this](const QString& reason) {
            FRefused = reason;
            Log(reason);
        });
        connect(&FController, &TReadController::finished, this,
                [this](TReadAction, bool ok, const QString& error) { Ended(ok, error); });
        Log(QStringLiteral("%1 (%2)").arg(FRequest.Archive, f.TCPAddress()));
        if (!FController.ReadPoll(FRequest.Info))
            Finish(TMeterResult::mrFailed, QStringLiteral("the reading did not start"), false);
    }

    QMap<QString, int> Counts() const
    {
        const TReaderData& d = FController.Data();
        return {{QStringLiteral("current"), d.memCurrent.RecordCount()},
                {QStringLiteral("day"), d.memDay.RecordCount()},
                {QStringLiteral("month"), d.memMonth.RecordCount()},
                {QStringLiteral("load"), d.memLoad.RecordCount()},
                {QStringLiteral("events"), d.memEvent.RecordCount()}};
    }

    void Ended(bool ok, const QString& sessionError)
    {
        FOutcome.Serial = FController.Meter().MeterNumber();
        if (!FRefused.isEmpty())
            return Finish(TMeterResult::mrFailed, FRefused, false);
        const QMap<QString, int> after = Counts();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            FOutcome.Rows.insert(it.key(), it.value() - FBefore.value(it.key()));
        QString error;
        if (!SaveDocument(FController.Data(), *FController.File(), FRequest.Archive, error))
            return Finish(TMeterResult::mrFailed, error, false);
        if (FCancelled)
            return Finish(TMeterResult::mrNotRead, sessionError, false);
        if (!ok)
            return Finish(TMeterResult::mrFailed, sessionError,
                          !FCancelled && RetryableSessionError(FErrorCode));
        Finish(TMeterResult::mrOk, QString(), false);
    }

    void Finish(TMeterResult result, const QString& error, bool retryable)
    {
        FOutcome.Result = result;
        FOutcome.Error = error;
        FOutcome.Retryable = retryable;
        FLock.reset();
        QMetaObject::invokeMethod(this, [this] { emit finished(FOutcome); }, Qt::QueuedConnection);
    }

    TMeterPollRequest FRequest;
    TReadController FController;
    std::unique_ptr<QLockFile> FLock;
    QMap<QString, int> FBefore;
    TMeterOutcome FOutcome;
    QString FRefused;
    bool FCancelled = false;
    int FErrorCode = 0; // the first error that ended the session
};

} // namespace

std::unique_ptr<TMeterPoll> MakeArchivePoll(const TMeterPollRequest& request)
{
    return std::make_unique<TControllerPoll>(request);
}
