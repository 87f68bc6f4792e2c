// The meter dialogue of TElectricMeter: sign-on, identification, option select,
// password, the jobs and the closing break, with the answer timer and retries.

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "wTrans.h"

#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <exception>

namespace {

const QString kBreakFrame = QStringLiteral("\001B0\003");

qint32 SpeedOfChar(QChar z)
{
    switch (z.unicode()) {
    case '0':
        return 300;
    case '1':
        return 600;
    case '2':
        return 1200;
    case '3':
        return 2400;
    case '4':
        return 4800;
    default:
        return 9600;
    }
}

} // namespace

// --- program side ---

void TElectricMeter::RunJobs(bool ResetRetry)
{
    BeginSession();
    FMeterModel.ModelType = mmtNotDetected;
    FMeterModel.Version.clear();
    FParameters.Clear();
    FOptions.Exclude(moDirectEvents);
    FLastCmd = nullptr;
    if (!CheckOutgoingTexts(true))
        return;

    if (FConnectionType == ctTCP)
        ApplyTCPAddress();

    bool opened = false;
    if (!PortActive()) {
        OpenPort();
        if (!PortActive()) {
            PostMeterMessage(MM_ENDJOBS);
            return;
        }
        FPhoneMode = false;
        opened = true;
    }

    FIntError = 0;
    SetSessionFormat();
    if (ResetRetry)
        FRetryCount = 0;

    if (opened && FSettleNeeded) {
        SetMeterAction(maSettle);
        AfterSettle([this] { ContinueRunJobs(); });
        return;
    }
    ContinueRunJobs();
}

void TElectricMeter::ContinueRunJobs()
{
    if (FConnectionType != ctTCP || FSocket->state() == QAbstractSocket::ConnectedState)
        StartSession();
    else
        WaitForConnection(); // the socket's connected event starts the session
}

void TElectricMeter::AfterSettle(std::function<void()> step)
{
    // The optical head draws its power from DTR and needs this long to settle. The pause
    // runs on the event loop; a session that ends meanwhile drops the step.
    FSettleNeeded = false;
    const quint64 session = ++FSessionSerial;
    QTimer::singleShot(200, Qt::PreciseTimer, this, [this, session, step = std::move(step)] {
        if (session == FSessionSerial)
            step();
    });
}

void TElectricMeter::CheckMeter(bool ResetRetry)
{
    if (FConnectionType == ctModem)
        return;
    BeginSession();
    if (FConnectionType == ctTCP && !PortActive())
        ApplyTCPAddress();

    FBuffer1.clear();
    FPosition = 0;
    FPortError = 0;
    FCurrentJob = nullptr;
    if (ResetRetry)
        FRetryCount = 0;
    SetMeterAction(maCheck);
    ++FSessionSerial;
    if (!CheckOutgoingTexts(false))
        return;

    if (PortActive())
        AutoClose();
    OpenPort();

    if (PortActive()) {
        if (FSettleNeeded) {
            AfterSettle([this] { ContinueCheckMeter(); });
            return;
        }
        ContinueCheckMeter();
    } else {
        PostMeterMessage(MM_ENDJOBS);
        StopJobs();
    }
}

void TElectricMeter::ContinueCheckMeter()
{
    SetSessionFormat();
    CreateTimer();
    SendToLog(Translate(QStringLiteral("LogConnecting"), QStringLiteral("Подключение...")));
    if (FConnectionType == ctTCP) {
        // A socket left connected (AutoClosePort off) reports no new connection.
        if (FSocket->state() == QAbstractSocket::ConnectedState)
            SendSignOn();
        else
            WaitForConnection();
        return;
    }
    SendSignOn();
}

void TElectricMeter::StopJobs()
{
    FStopPending = false; // a queued stop finds the session ended
    FSwitchingSpeed = false;
    ++FSessionSerial;
    FOptions.Exclude(moDirectEvents);
    KillTimer();
    FConnectPending = false;
    // An ended session has no current job; one left here would lend its answer time-out
    // to the modem steps and the connect that come next.
    FCurrentJob = nullptr;
    if (!FModemConnected)
        AutoClose();
    PostMeterMessage(FMeterAction == maCheck ? MM_CHECKMETER : MM_ENDJOBS);
    SetMeterAction(maIdle);
}

void TElectricMeter::Cancel()
{
    FSessionCancelled = true;
    if (FConnectionType == ctModem && !FModemConnected) {
        // The hang-up ends the dial it cancels: the same session.
        const QScopedValueRollback inner(FInnerRestart, true);
        Hangup();
        return;
    }
    FLastCmd = FCurrentJob;
    StopJobs();
}

// --- session steps ---

QString TElectricMeter::SessionPassword() const
{
    return (FMeterPassword.isEmpty() ? DefaultMeterPassword() : FMeterPassword).left(8);
}

bool TElectricMeter::CheckOutgoingTexts(bool withJobs)
{
    int error = 0;
    if (!IsSafeFrameText(FMeterAddress)) {
        error = MERR_UNSAFE_ADDRESS;
    } else if (withJobs && !IsSafeFrameText(SessionPassword())) {
        error = MERR_UNSAFE_PASSWORD;
    } else if (withJobs && ImeiMode() && !IsSafeFrameText(FIMEI)) {
        error = MERR_UNSAFE_IMEI;
    } else if (withJobs) {
        for (const auto& job : FJobList) {
            if (IsSafeFrameText(job->RequestValue()))
                continue;
            // The job learns why it did not run, and the program which job it was.
            job->Init(this);
            job->CheckRequestText();
            FLastCmd = job.get();
            error = MERR_UNSAFE_VALUE;
            break;
        }
    }
    if (error == 0)
        return true;
    qCDebug(lcSession) << "refused to send an unsafe text, error" << error;
    PostError(error);
    StopJobs();
    return false;
}

void TElectricMeter::StartSession()
{
    ++FSessionSerial;
    FScaleToRead = TBooleans(METER_SCRIPT_COUNT, false);
    PostMeterMessage(MM_STARTJOBS);
    FPosition = 0;
    FBuffer1.clear();
    FPortError = 0;
    FCurrentJob = nullptr;

    if (!PortActive()) {
        PostMeterMessage(MM_ENDJOBS);
        StopJobs();
        return;
    }

    InsertAutoDetectJobs();
    SendToLog(Translate(QStringLiteral("LogConnecting"), QStringLiteral("Подключение...")));
    CreateTimer();

    if (ImeiMode()) {
        SetMeterAction(maImei);
        const bool emulate = FOptions.Contains(moEmulate7Bit);
        FOptions.Exclude(moEmulate7Bit);
        PortWrite(FIMEI, false);
        if (emulate)
            FOptions.Include(moEmulate7Bit);
        return;
    }

    SetMeterAction(maSignOn);
    if (FOptions.Contains(moB0Begin) && FConnectionType != ctOptical) {
        PortWrite(kBreakFrame, true);
        // Let the break leave before the sign-on follows it, 50 ms later, on the event loop.
        if (FConnectionType == ctTCP)
            FSocket->flush();
        else
            FCommPort->flush();
        const quint64 session = FSessionSerial;
        QTimer::singleShot(50, Qt::PreciseTimer, this, [this, session] {
            if (session == FSessionSerial)
                SendSignOn();
        });
        return;
    }
    SendSignOn();
}

void TElectricMeter::InsertAutoDetectJobs()
{
    if (FAutoDetectItems.IsEmpty())
        return;
    FTempAutoDetect = FAutoDetectItems;
    const auto insert = [this](const TMeterCommand& cmd) { AddJobAt(0, new TMeterCmd(cmd)); };
    TMeterCommand cmd;
    if (FAutoDetectItems.Contains(adiScaleZones) && !FAutoDetectItems.Contains(adiScales)) {
        cmd = TMeterCommand();
        GetScriptCmd(cmd, 32, QString());
        insert(cmd);
    }
    if (FAutoDetectItems.Contains(adiScales)) {
        cmd = TMeterCommand();
        GetScriptCmd(cmd, 36, QString());
        insert(cmd);
        cmd = TMeterCommand();
        GetScriptCmd(cmd, 32, QString());
        insert(cmd);
    }
    if (FAutoDetectItems.Contains(adiSpecDays)) {
        cmd = TMeterCommand();
        GetSpecDayCmd(cmd, QString());
        insert(cmd);
    }
    if (FAutoDetectItems.Contains(adiLCDFrames)) {
        cmd = TMeterCommand();
        GetLCDCmd(cmd, QString());
        insert(cmd);
    }
}

void TElectricMeter::ProcessAnswer(const QString& Answer)
{
    if (FTimer)
        FTimer->stop();
    const QString A = FromBytes(RemoveParity(ToBytes(Answer)));
    PostMeterMessage(MM_RECEIVE, 0, 0, A);
    try {
        ProcessAnswerInState(A);
    } catch (const std::exception& e) {
        // Nothing may leave a session waiting without its timer.
        qCWarning(lcSession) << "answer processing failed:" << e.what();
        FCurrentJob = nullptr;
        KillTimer();
        PostError(MERR_JOB);
        PostStop();
    } catch (...) {
        FCurrentJob = nullptr;
        KillTimer();
        PostError(MERR_JOB);
        PostStop();
    }
}

void TElectricMeter::ProcessAnswerInState(const QString& A)
{
    if (FModemConnected && IsDialogueState(FMeterAction) && A.startsWith(QLatin1String("\r\n")) &&
        A.contains(QLatin1String("NO CARRIER"))) {
        // The modem lost the line during the meter dialogue: the session ends at once.
        FModemConnected = false;
        FPhoneMode = false;
        FCurrentJob = nullptr;
        KillTimer();
        PostError(MERR_NO_CARRIER);
        PostStop();
        PostMeterMessage(MM_MODEMDISCONNECT);
        return;
    }
    switch (FMeterAction) {
    case maSignOn:
    case maCheck: {
        PostProgress();
        DetectModel(TrimControls(A));
        const QChar z = A.size() > 4 ? A.at(4) : QChar();
        const qsizetype cr = A.indexOf(QLatin1Char('\r'));
        const QString type = cr >= 5 ? A.mid(5, cr - 5) : A.mid(5);
        FParameters.SetValue(AnswerKey::MeterType, type);
        const QChar phaseChar = type.size() > 6 ? type.at(6) : QChar();
        FPhases = phaseChar.isDigit() ? uint8_t(phaseChar.digitValue()) : 1;

        if (FMeterModel.ModelType == mmtOther) {
            PostError(MERR_UNSUPPORTED_METER);
            PostStop();
            return;
        }
        if (FMeterAction == maCheck) {
            Disconnect();
            return;
        }
        if (z < QLatin1Char('0') || z > QLatin1Char('9')) {
            // The option select echoes Z as a number; a meter that sends anything
            // else cannot be answered.
            qCDebug(lcSession) << "speed character is not a digit:" << z;
            PostError(MERR_JOB);
            PostStop();
            return;
        }
        const qint32 speed = SpeedOfChar(z);
        PortWrite(QStringLiteral("\0060%1%2\r\n").arg(z.digitValue()).arg(FMeterMode), false);
        if (FConnectionType != ctTCP && speed != FCommPort->baudRate())
            BeginSpeedSwitch(speed);
        SetMeterAction(maOption);
        if (FAutoClearUnusedJobs)
            ClearUnusedJobs();
        WaitAnswer();
        return;
    }
    case maOption:
        if (A.mid(1, 2) == QLatin1String("P0") && CheckBcc(A)) {
            SendToLog(Translate(QStringLiteral("LogIdentifying"), QStringLiteral("Идентификация...")));
            PortWrite(QStringLiteral("\001P1\002(%1)\003").arg(SessionPassword()), true);
            SetMeterAction(maPassword);
            WaitAnswer();
        } else {
            // An ACK, a break or a damaged request: no password went out, and the session
            // must say so rather than end as if it had done its jobs.
            SendToLog(Translate(QStringLiteral("LogPasswordRequest"), QStringLiteral("Ошибка! Неверный запрос счетчика на пароль.")));
            PostError(MERR_PASSWORD_REQUEST);
            PostStop();
        }
        return;
    case maPassword:
        if (A.startsWith(QLatin1Char(MeterChars::ACK))) {
            FRetryCount = 0;
            SendToLog(Translate(QStringLiteral("LogSuccess"), QStringLiteral("Успешно.")));
            StartFirstJob();
        } else {
            PostError(MERR_PASSWORD);
            SetMeterAction(maIdle);
            Disconnect();
        }
        return;
    case maJob: {
        // Characters that complete after a disconnect, before the stop has run, or the
        // answer to a job that the program removed: no job sees them. The timer keeps
        // running (after a disconnect there is none) so that the session still ends.
        if (!FCurrentJob) {
            RearmTimer();
            return;
        }
        if (A.size() > 4 && !CheckBcc(A)) {
            FCurrentJob = nullptr;
            PostError(MERR_BCC);
            PostStop();
            return;
        }
        TMeterCmd* job = FCurrentJob;
        const int r = job->ParseAnswer(A);
        // Every negative result ends the job: the meter's refusals with any code, a compare
        // mismatch and an answer that does not answer the request.
        if (r == JR_DONE || r < 0) {
            FRetryCount = 0;
            job->Done();
            if (r == JR_DONE) {
                RunNextJob();
                return;
            }
            const int e = MapJobError(r);
            const bool ignorable = r == -1 || r == -3 || r == -4;
            if (ignorable && (FOptions.Contains(moIgnoreErrors) || job->IgnoreErrors())) {
                PostError(e, true);
                RunNextJob();
            } else {
                PostError(e, false);
                Disconnect();
            }
            return;
        }
        if (r == JR_REPEAT) {
            // A repeat request costs a retry. With none left nothing is sent, and the
            // answer time-out of the last request runs on: further "F"s do not extend it.
            if (FRetryCount < FMaxRetryJobCount) {
                ++FRetryCount;
                job->Init(this);
                job->Run();
            }
            WaitAnswer();
            return;
        }
        if (r == JR_NEXT_STEP) {
            WaitAnswer();
            return;
        }
        // No usable result: never taken for success.
        FCurrentJob = nullptr;
        if (FOptions.Contains(moCycleAction)) {
            PostError(MERR_JOB, true);
            StartFirstJob();
        } else {
            PostError(MERR_JOB);
            Disconnect();
        }
        return;
    }
    case maModemInit:
    case maDial:
    case maEscape:
    case maHangup:
    case maHangupReply:
        ProcessModemAnswer(A);
        return;
    default:
        WaitAnswer();
        return;
    }
}

void TElectricMeter::WaitAnswer()
{
    FPosition = FCurrentJob ? std::max(0, JobIndexOf(FCurrentJob)) : 0;
    RearmTimer();
}

void TElectricMeter::Disconnect()
{
    FOptions.Exclude(moDirectEvents);
    FCurrentJob = nullptr;
    SendToLog(Translate(QStringLiteral("LogDisconnecting"), QStringLiteral("Отключение.")));
    {
        // The break belongs to the dialogue in whatever state the session ends (after a
        // refused password it is already idle): it carries the session's parity, or a meter
        // on a 7E1 line may never see it.
        const QScopedValueRollback breakFrame(FSendingBreak, true);
        PortWrite(kBreakFrame, true);
    }
    KillTimer();
    StopWhenSent();
}

void TElectricMeter::BeginSpeedSwitch(qint32 speed)
{
    // The option select leaves at the old speed, whole; the port follows the meter 200 ms
    // later, once its output has drained. Until then nothing is sent and no answer is
    // processed (a fast meter's password request waits in the buffer). The pause runs on
    // the event loop; a switch whose session has ended is dropped.
    FSwitchingSpeed = true;
    const quint64 session = FSessionSerial;
    QTimer::singleShot(200, Qt::PreciseTimer, this, [this, session, speed] {
        WhenOutputDrained(session, [this, speed] {
            FCommPort->setBaudRate(speed);
            FSwitchingSpeed = false;
            qCDebug(lcSession) << "speed" << speed;
            if (!FBuffer1.isEmpty())
                AppendReceived(QString());
        });
    });
}

void TElectricMeter::StopWhenSent()
{
    if (FConnectionType == ctTCP || !FCommPort->isOpen()) {
        PostStop();
        return;
    }
    // The break frame must leave whole at the session's speed before the stop closes the
    // port (closing restores the port's old settings). Later stop requests join this one.
    FStopPending = true;
    WhenOutputDrained(FSessionSerial, [this] { PostMeterMessage(MM_STOP); });
}

void TElectricMeter::WhenOutputDrained(quint64 session, std::function<void()> then,
                                       QDeadlineTimer limit)
{
    if (session != FSessionSerial)
        return;
    // A port whose output never drains (a stalled adapter) must not hold the session: after
    // the limit the step goes on regardless.
    if (limit.isForever())
        limit = QDeadlineTimer(kDrainLimitMs, Qt::PreciseTimer);
    if (!FCommPort->isOpen() || !OutputPending() || limit.hasExpired()) {
        if (FCommPort->isOpen())
            DrainOutput();
        then();
        return;
    }
    QTimer::singleShot(kDrainPollMs, Qt::PreciseTimer, this,
                       [this, session, then = std::move(then), limit]() mutable {
                           WhenOutputDrained(session, std::move(then), limit);
                       });
}

void TElectricMeter::StartFirstJob()
{
    FCurrentJob = JobAt(0);
    PostProgress();
    if (FCurrentJob) {
        FLastCmd = FCurrentJob;
        FFirstJobStarted = LocalClock();
        FCurrentJob->Init(this);
        const int r = FCurrentJob->Run();
        if (r == RUN_SENT) {
            SetMeterAction(maJob);
            WaitAnswer();
            return;
        }
        if (r == RUN_REFUSED)
            PostError(MERR_UNSAFE_VALUE);
    }
    SetMeterAction(maIdle);
    Disconnect();
}

void TElectricMeter::RunNextJob()
{
    int r = 0;
    for (;;) {
        TMeterCmd* next = NextJob();
        FCurrentJob = next;
        if (!next)
            break;
        PostProgress();
        next->Init(this);
        FLastCmd = next;
        r = next->Run();
        if (r == RUN_SENT) {
            PostProgress();
            WaitAnswer();
            return;
        }
        if (r == RUN_REFUSED) {
            // Its value changed since the session started; nothing of it was sent.
            PostError(MERR_UNSAFE_VALUE);
            Disconnect();
            return;
        }
    }
    if (r == RUN_SKIPPED) {
        FCurrentJob = JobAt(JobCount() - 1);
        PostProgress();
        Disconnect();
        return;
    }
    PostProgress();
    if (FOptions.Contains(moCycleAction))
        StartFirstJob();
    else
        Disconnect();
}

TMeterCmd* TElectricMeter::NextJob() const
{
    const int index = JobIndexOf(FCurrentJob);
    if (FJobList.empty() || index < 0 || index >= JobCount() - 1)
        return nullptr;
    return JobAt(index + 1);
}

void TElectricMeter::DetectModel(const QString& Identification)
{
    const QString& t = Identification;
    if (t.contains(QLatin1String("SARNKT")) && t.size() == 19) {
        FMeterModel.ModelType = mmtSarnKT;
        FMeterModel.Version = t.right(8);
    } else if (!t.contains(QLatin1String("SARN"))) {
        FMeterModel.ModelType = mmtOther;
        FMeterModel.Version.clear();
    } else {
        FMeterModel.ModelType = mmtSarn;
        FMeterModel.Version = t.right(8);
    }
}

// --- answer timer ---

void TElectricMeter::TTimerDeleter::operator()(QTimer* timer) const
{
    timer->stop();
    timer->disconnect();
    timer->deleteLater();
}

void TElectricMeter::CreateTimer()
{
    FTimer.reset(new QTimer(this));
    FTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a meter's time to answer, and the
    // pauses the dialogue prescribes, are never cut short.
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer.get(), &QTimer::timeout, this, &TElectricMeter::TimerExpired);
}

void TElectricMeter::RestartTimer()
{
    if (!FTimer)
        return;
    const int interval = GetAnswerInterval();
    FAnswerDeadline = QDeadlineTimer(qint64(interval) + MaxAnswerTransferMs(), Qt::PreciseTimer);
    FTimer->stop();
    FTimer->setInterval(interval);
    FTimer->start();
}

void TElectricMeter::RearmTimer()
{
    if (!FTimer)
        return;
    const qint64 left = std::max<qint64>(0, FAnswerDeadline.remainingTime());
    FTimer->stop();
    FTimer->setInterval(int(std::min<qint64>(GetAnswerInterval(), left)));
    FTimer->start();
}

int TElectricMeter::MaxAnswerTransferMs() const
{
    // Ten bits a character (start, seven data bits and parity or eight data bits, stop).
    qint64 speed = FConnectionType == ctTCP ? 9600 : FCommPort->baudRate();
    if (speed <= 0)
        speed = 9600;
    return int((qint64(METER_RECEIVE_LIMIT) * 10 * 1000 + speed - 1) / speed);
}

void TElectricMeter::KillTimer()
{
    FTimer.reset();
}

int TElectricMeter::GetAnswerInterval() const
{
    if (FMeterAction == maEscape || FMeterAction == maHangup)
        return 1500;
    int t = FCurrentJob ? FCurrentJob->Timeout() : 0;
    if (t == 0) {
        if (FMeterAction == maDial)
            return int(FAnswerTimeout) * 1000;
        if (FMeterAction == maImei)
            return 3000;
        t = FTimeout * 1000;
    }
    if (FConnectionType == ctModem)
        t += 3000;
    else if (FConnectionType == ctTCP)
        t += 7000;
    return t;
}

void TElectricMeter::TimerExpired()
{
    qCDebug(lcSession) << "timer expired in state" << FMeterAction;
    if (FOptions.Contains(moDebugOutput) && !FBuffer1.isEmpty())
        PostMeterMessage(MM_RECEIVE, 0, 0, FBuffer1);

    switch (FMeterAction) {
    case maEscape:
    case maHangup:
    case maHangupReply:
        ProcessAnswer(QString());
        return;
    case maImei:
        SetMeterAction(maSignOn);
        SendSignOn();
        return;
    case maPassword:
        PostError(MERR_PASSWORD);
        PostStop();
        return;
    case maSignOn:
    case maCheck:
        if (FRetryCount < FMaxRetryJobCount) {
            ++FRetryCount;
            const QScopedValueRollback inner(FInnerRestart, true);
            if (FMeterAction == maSignOn)
                RunJobs(false);
            else
                CheckMeter(false);
            return;
        }
        break;
    default:
        break;
    }
    PostError(MERR_TIMEOUT);
    PostStop();
}
