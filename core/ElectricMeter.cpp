#include "ElectricMeter.h"

#include "AnswerKeys.h"
#include "PortHolds.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSession, "sarn.session", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSessionRaw, "sarn.session.raw", QtWarningMsg)

QString DefaultMeterPassword()
{
    QSettings settings(QString::fromLatin1(MeterSettings::Organization),
                       QCoreApplication::applicationName());
    settings.beginGroup(QString::fromLatin1(MeterSettings::GroupMain));
    const QString value = settings
                              .value(QString::fromLatin1(MeterSettings::KeyDefaultPassword),
                                     QString::fromLatin1(MeterSettings::DefaultPassword))
                              .toString();
    return value.isEmpty() ? QString::fromLatin1(MeterSettings::DefaultPassword) : value;
}

QString SerialPortNameForNumber(int n)
{
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\COM%1").arg(n);
#else
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
}

bool IsDialogueState(TMeterAction state)
{
    switch (state) {
    case maJob:
    case maCheck:
    case maSignOn:
    case maPassword:
    case maOption:
        return true;
    default:
        return false;
    }
}

TElectricMeter::TElectricMeter(QObject* parent) : QObject(parent)
{
    // Sized from the start so that jobs run outside a session never index past it.
    FScaleToRead = TBooleans(METER_SCRIPT_COUNT, false);
    FCommPort = new QSerialPort(this);
    connect(FCommPort, &QSerialPort::readyRead, this,
            [this] { CommReceive(FCommPort->readAll()); });
    connect(FCommPort, &QSerialPort::errorOccurred, this, &TElectricMeter::CommError);
    // However the port closes, the device is free for the terminal again.
    connect(FCommPort, &QIODevice::aboutToClose, this, [this] { ReleasePort(this); });

    FSocket = new QTcpSocket(this);
    connect(FSocket, &QTcpSocket::connected, this, &TElectricMeter::SocketConnected);
    connect(FSocket, &QTcpSocket::readyRead, this, &TElectricMeter::SocketDataAvailable);
    connect(FSocket, &QTcpSocket::errorOccurred, this, &TElectricMeter::SocketError);
    connect(FSocket, &QTcpSocket::disconnected, this, &TElectricMeter::PeerClosed);

    FConnectTimer = new QTimer(this);
    FConnectTimer->setSingleShot(true);
    FConnectTimer->setTimerType(Qt::PreciseTimer);
    connect(FConnectTimer, &QTimer::timeout, this, &TElectricMeter::ConnectTimedOut);

    FDispatchTimer = new QTimer(this);
    FDispatchTimer->setSingleShot(true);
    FDispatchTimer->setInterval(0);
    FDispatchTimer->setTimerType(Qt::PreciseTimer);
    connect(FDispatchTimer, &QTimer::timeout, this, &TElectricMeter::DispatchMessages);

    FWriteTimer = new QTimer(this);
    FWriteTimer->setSingleShot(true);
    FWriteTimer->setTimerType(Qt::PreciseTimer);
    connect(FWriteTimer, &QTimer::timeout, this, &TElectricMeter::WriteQueued);
}

TElectricMeter::~TElectricMeter()
{
    // Handlers must not see a half-destroyed component through late socket signals.
    FCommPort->disconnect(this);
    FSocket->disconnect(this);
    ReleasePort(this);
    FCurrentJob = nullptr;
    FLastCmd = nullptr;
}

// --- job list ---

TMeterCmd* TElectricMeter::AddJob(TMeterCmd* Job)
{
    return AddJob(std::unique_ptr<TMeterCmd>(Job));
}

TMeterCmd* TElectricMeter::AddJob(std::unique_ptr<TMeterCmd> Job)
{
    TMeterCmd* raw = Job.get();
    if (raw)
        FJobList.push_back(std::move(Job));
    return raw;
}

void TElectricMeter::AddJobAt(int Index, TMeterCmd* Job)
{
    if (!Job)
        return;
    const auto at = size_t(std::clamp(Index, 0, JobCount()));
    FJobList.insert(FJobList.begin() + ptrdiff_t(at), std::unique_ptr<TMeterCmd>(Job));
}

void TElectricMeter::RemoveJobAt(int Index)
{
    if (Index < 0 || Index >= JobCount())
        return;
    TMeterCmd* job = FJobList[size_t(Index)].get();
    if (FCurrentJob == job)
        FCurrentJob = nullptr;
    if (FLastCmd == job)
        FLastCmd = nullptr;
    FJobList.erase(FJobList.begin() + Index);
}

TMeterCmd* TElectricMeter::JobAt(int Index) const
{
    return Index >= 0 && Index < JobCount() ? FJobList[size_t(Index)].get() : nullptr;
}

int TElectricMeter::JobIndexOf(const TMeterCmd* Job) const
{
    // A session asks for the current job's index several times per round, and the next
    // job follows the last one found: look there before searching the list.
    for (size_t i : {FJobIndexHint, FJobIndexHint + 1}) {
        if (i < FJobList.size() && FJobList[i].get() == Job)
            return int(FJobIndexHint = i);
    }
    for (size_t i = 0; i < FJobList.size(); ++i)
        if (FJobList[i].get() == Job)
            return int(FJobIndexHint = i);
    return -1;
}

bool TElectricMeter::IsFirstJob(const TMeterCmd* Job) const
{
    return !FJobList.empty() && FJobList.front().get() == Job;
}

bool TElectricMeter::IsLastJob(const TMeterCmd* Job) const
{
    return !FJobList.empty() && FJobList.back().get() == Job;
}

void TElectricMeter::ClearJobs()
{
    FCurrentJob = nullptr;
    FLastCmd = nullptr;
    FJobList.clear();
}

void TElectricMeter::ClearUnusedJobs()
{
    const uint8_t deviceClass = DetectMeterDevice(FParameters.Values(AnswerKey::MeterType));
    for (int i = JobCount() - 1; i >= 0; --i) {
        if (!FJobList[size_t(i)]->Command.Devices.Contains(deviceClass))
            RemoveJobAt(i);
    }
}

// --- properties ---

void TElectricMeter::SetOptionBit(TMeterOption option, bool value)
{
    if (value)
        FOptions.Include(option);
    else
        FOptions.Exclude(option);
}

void TElectricMeter::SetOptions(TMeterOptions value)
{
    // Qt's serial port always delivers on the component's thread, so moDirectEvents
    // has nothing to switch on the port; the bit is kept for the programs.
    FOptions = value;
}

void TElectricMeter::SetMaxRetryJobCount(int value)
{
    FMaxRetryJobCount = std::clamp(value, 0, 2);
}

void TElectricMeter::SetConnectionType(TConnectionType value)
{
    FConnectionType = value;
    switch (value) {
    case ctOptical:
    case ctRS:
        FTimeout = 3;
        break;
    case ctModem:
        FTimeout = 15;
        break;
    case ctTCP:
        FTimeout = 10;
        break;
    }
}

void TElectricMeter::SetPhone(const QString& value)
{
    // Kept as given: DialNumber refuses a number that IsValidPhoneNumber does not accept
    // rather than dial whatever digits are left of it.
    FPhone = value;
}

void TElectricMeter::SetTCPAddress(const QString& value)
{
    FTCPAddress = value;
    ApplyTCPAddress();
}

double TElectricMeter::GetIndicationValue(const QString& AName, int Index, int Def) const
{
    const QString entry = FParameters.Values(AName);
    if (entry.isEmpty() || Index < 0)
        return Def;
    if (Index >= 1 && !entry.contains(QLatin1Char(',')))
        return Def;
    const QStringList items = entry.split(QLatin1Char(','));
    if (Index >= items.size())
        return Def;
    QString item = items.at(Index);
    if (Index == items.size() - 1)
        item = item.left(255);
    bool ok = false;
    const double value = item.trimmed().toDouble(&ok); // "." whatever the locale
    return ok ? value : Def;
}

// --- events ---

void TElectricMeter::SendToLog(const QString& Value)
{
    if (!Value.isEmpty())
        PostMeterMessage(MM_LOG, 0, 0, Value);
}

bool TElectricMeter::Listened(int Msg) const
{
    // The texts, frames and progress of every round go only where a handler takes them.
    // The session's own messages and the rare ones always go.
    switch (Msg) {
    case MM_LOG:
        return bool(OnMeterLogEvent) || isSignalConnected(QMetaMethod::fromSignal(&TElectricMeter::logLine));
    case MM_SEND:
        return bool(OnMeterSend) || isSignalConnected(QMetaMethod::fromSignal(&TElectricMeter::frameSent));
    case MM_RECEIVE:
        return bool(OnMeterReceive) ||
               isSignalConnected(QMetaMethod::fromSignal(&TElectricMeter::frameReceived));
    case MM_PROGRESS:
        return bool(OnMeterProgress) || isSignalConnected(QMetaMethod::fromSignal(&TElectricMeter::progress));
    default:
        return true;
    }
}

void TElectricMeter::PostMeterMessage(int Msg, int WParam, int LParam, const QString& Text)
{
    // A message nobody would receive is not queued: an unassigned handler drops its event
    // anyway, and a session that nobody follows then costs the event loop nothing per round.
    if (!Listened(Msg))
        return;
    // A message waits in FMessages until the event loop runs the zero-time dispatch timer.
    // A whole burst of messages (a round posts half a dozen) thus costs the loop one timer
    // instead of one posted event each, and a timer needs no wake-up of the loop, which
    // under the GLib dispatcher is a system call per posted event.
    TPostedMessage m{Msg, WParam, LParam, Text};
    if (Msg == MM_ENDJOBS || Msg == MM_CHECKMETER || Msg == MM_MODEMCONNECT) {
        m.Finishes = true;
        m.SessionId = FSessionId;
        m.Result = FSessionCancelled    ? TSessionResult::Cancelled
                   : FSessionError != 0 ? TSessionResult::Failed
                                        : TSessionResult::Done;
        m.Error = FSessionError;
    }
    FMessages.push_back(std::move(m));
    if (!FDispatchTimer->isActive())
        FDispatchTimer->start();
}

void TElectricMeter::DispatchMessages()
{
    const QPointer<TElectricMeter> alive(this);
    while (!FMessages.empty()) {
        const TPostedMessage m = std::move(FMessages.front());
        FMessages.pop_front();
        // A handler may run a nested event loop (a modal dialog): the messages behind this
        // one are then delivered from there, as posted events would be.
        if (!FMessages.empty() && !FDispatchTimer->isActive())
            FDispatchTimer->start();
        WndProc(m.Msg, m.WParam, m.LParam, m.Text);
        if (!alive)
            return; // a handler deleted the component
        if (m.Finishes) {
            FinishSession(m.SessionId, m.Result, m.Error);
            if (!alive)
                return; // a listener of finished deleted the component
        }
    }
    FDispatchTimer->stop();
}

void TElectricMeter::PostError(int Code, bool Ignore)
{
    qCDebug(lcSession) << "error" << Code << "ignore" << Ignore << "state" << FMeterAction;
    if (!Ignore && FSessionError == 0)
        FSessionError = Code;
    PostMeterMessage(MM_ERROR, Ignore ? 1 : 0, Code);
}

void TElectricMeter::SetMeterAction(TMeterAction state)
{
    if (state == FMeterAction)
        return;
    qCDebug(lcSession) << "state" << int(FMeterAction) << "->" << int(state);
    FMeterAction = state;
    emit stateChanged(state);
}

void TElectricMeter::BeginSession()
{
    if (FInnerRestart)
        return;
    ++FSessionId;
    FOpenSessions.insert(FSessionId);
    FSessionError = 0;
    FSessionCancelled = false;
}

void TElectricMeter::FinishSession(quint64 id, TSessionResult result, int errorCode)
{
    if (!FOpenSessions.remove(id))
        return; // a second terminal message of a session that has already finished
    emit finished(result, errorCode);
}

void TElectricMeter::PostStop()
{
    if (FStopPending)
        return;
    FStopPending = true;
    PostMeterMessage(MM_STOP);
}

void TElectricMeter::PostProgress()
{
    const int max = JobCount() + 1;
    int current;
    if (FMeterAction == maCheck || FMeterAction == maSignOn || FMeterAction == maOption)
        current = 1;
    else if (FCurrentJob)
        current = JobIndexOf(FCurrentJob) + 2;
    else
        current = JobCount() + 1;
    PostMeterMessage(MM_PROGRESS, max, current);
}

void TElectricMeter::WndProc(int Msg, int WParam, int LParam, const QString& Text)
{
    switch (Msg) {
    case MM_LOG:
        if (OnMeterLogEvent)
            OnMeterLogEvent(this, Text);
        emit logLine(Text);
        break;
    case MM_STARTJOBS:
        if (OnStartJobs)
            OnStartJobs(this);
        emit started();
        break;
    case MM_RECEIVE:
        if (OnMeterReceive)
            OnMeterReceive(this, Text);
        emit frameReceived(Text);
        break;
    case MM_SEND:
        if (OnMeterSend)
            OnMeterSend(this, Text);
        emit frameSent(Text);
        break;
    case MM_ENDJOBS:
        if (OnEndJobs)
            OnEndJobs(this);
        break;
    case MM_ERROR: {
        int code = LParam;
        if (code == MERR_JOB && FCurrentJob) {
            const int r = FCurrentJob->Result();
            if (r == -9 || (r >= -5 && r <= -1))
                code = MapJobError(r);
        }
        // Without a handler IntError stays as it was.
        if (OnMeterError) {
            FIntError = code;
            OnMeterError(this, code, WParam != 0);
        }
        emit meterError(code, WParam != 0);
        break;
    }
    case MM_PROGRESS:
        if (OnMeterProgress)
            OnMeterProgress(this, LParam, WParam);
        emit progress(LParam, WParam);
        break;
    case MM_CHECKMETER:
        if (OnCheckMeter)
            OnCheckMeter(this);
        emit checkDone();
        break;
    case MM_STOP:
        // A stop that ran directly in the meantime (Cancel) has already ended the session.
        if (FStopPending)
            StopJobs();
        break;
    case MM_MODEMCONNECT:
        if (OnModemConnect)
            OnModemConnect(this);
        emit modemConnected();
        break;
    case MM_MODEMDISCONNECT:
        if (OnModemDisconnect)
            OnModemDisconnect(this);
        emit modemDisconnected();
        break;
    default:
        break;
    }
}

int TElectricMeter::MapJobError(int Result)
{
    switch (Result) {
    case -9:
        return MERR_CHECK;
    case -5:
        return MERR_PROGRAMMING;
    case -4:
        return MERR_WRITE_UNSUPPORTED;
    case -3:
        return MERR_PARAMS;
    case -2:
        return MERR_BCC;
    case -1:
        return MERR_UNSUPPORTED_CMD;
    case JR_BAD_ANSWER:
        return MERR_BAD_ANSWER;
    case JR_UNSAFE_VALUE:
        return MERR_UNSAFE_VALUE;
    default:
        return MERR_JOB;
    }
}
