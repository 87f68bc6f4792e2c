#pragma once

// TElectricMeter: the session component that talks to one meter at a time over
// an optical probe, an RS-485 line, a modem call or a TCP connection. A program
// sets the connection, fills the job list, calls RunJobs or CheckMeter and learns
// what happens through the On... events, which always arrive from the event loop of
// the component's thread, never from inside a call of the program, in posting order.

#include "ElectricMeterJobs.h"
#include "ElectricMeterJobsCommands.h"
#include "StringList.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcSessionRaw)

// Session states (FMeterAction). 6 and 7 are never stored.
enum TMeterAction : int
{
    maIdle = 0,
    maJob = 1,
    maCheck = 2,
    maSignOn = 3,
    maPassword = 4,
    maOption = 5,
    maDial = 8,
    maEscape = 9,
    maHangup = 10,
    maHangupReply = 11,
    maModemInit = 12,
    maImei = 13,
    // The serial port was opened with DTR raised; the line settles before the sign-on.
    maSettle = 14,
};

// States of the meter dialogue itself (sign-on to break): frames sent in them carry the
// emulated parity.
bool IsDialogueState(TMeterAction state);

// Messages through which the component reports; each is queued and becomes one call of
// WndProc from the event loop of the component's thread.
enum TMeterMessage : int
{
    MM_LOG = 0x501,
    MM_STARTJOBS = 0x502,
    MM_RECEIVE = 0x503,
    MM_SEND = 0x504,
    MM_ENDJOBS = 0x505,
    MM_ERROR = 0x506,
    MM_PROGRESS = 0x507,
    MM_CHECKMETER = 0x508,
    MM_STOP = 0x50A,
    MM_MODEMCONNECT = 0x50B,
    MM_MODEMDISCONNECT = 0x50C,
};

// Settings read by the core (QSettings, organisation below, application name of the program).
namespace MeterSettings {
inline constexpr char Organization[] = "BRAVIK";
inline constexpr char GroupMain[] = "Main";
// Password sent when MeterPassword is empty.
inline constexpr char KeyDefaultPassword[] = "DefaultPassword";
inline constexpr char DefaultPassword[] = "11111111";
} // namespace MeterSettings

// Characters the receive buffer holds at most without a complete answer (-19 above it).
inline constexpr int METER_RECEIVE_LIMIT = 1024;

// The password sent when MeterPassword is empty: the setting Main/DefaultPassword.
QString DefaultMeterPassword();

// Device name of serial port number n on this platform (COM n on Windows, ttyS(n-1) on Linux).
QString SerialPortNameForNumber(int n);

class TElectricMeter : public QObject, public IMeterLogSource
{
    Q_OBJECT
    friend class TMeterJob;

public:
    // How a session ended: every session (RunJobs, CheckMeter, DialNumber, Hangup) ends with
    // exactly one finished signal.
    enum class TSessionResult
    {
        Done,      // ran to its end (ignored refusals included); a dial: the line is up
        Failed,    // an error ended it; the signal carries the first one
        Cancelled, // Cancel ended it
    };
    Q_ENUM(TSessionResult)

    explicit TElectricMeter(QObject* parent = nullptr);
    ~TElectricMeter() override;

    // --- job list (the component owns every job it holds) ---
    TMeterCmd* AddJob(TMeterCmd* Job);
    TMeterCmd* AddJob(std::unique_ptr<TMeterCmd> Job);
    void AddJobAt(int Index, TMeterCmd* Job); // a negative Index inserts at the head
    void RemoveJobAt(int Index);
    TMeterCmd* JobAt(int Index) const; // nullptr when out of range
    int JobIndexOf(const TMeterCmd* Job) const;
    bool IsFirstJob(const TMeterCmd* Job) const;
    bool IsLastJob(const TMeterCmd* Job) const;
    int JobCount() const { return int(FJobList.size()); }
    void ClearJobs();
    // Drops every job whose command the identified meter (MeterType entry) does not understand.
    void ClearUnusedJobs();

    // --- session ---
    // Opens the link and runs the whole dialogue with the queued jobs.
    void RunJobs(bool ResetRetry = true);
    // Signs on and reads the identification only; ends with OnCheckMeter. Not on a modem link.
    void CheckMeter(bool ResetRetry = true);
    // Stops now: no break frame; posts OnEndJobs (OnCheckMeter after CheckMeter).
    void StopJobs();
    // Ends the session (or starts the hang-up of a modem call that has not connected).
    void Cancel();

    // --- links ---
    void DialNumber();
    void Hangup();
    // Sends Str (with its block check character when Bcc); every frame re-arms the answer timer.
    void PortWrite(const QString& Str, bool Bcc);
    bool ClosePort();

    void SendToLog(const QString& Value);
    // Item Index (0 = first) of the comma-separated entry AName as a number, or Def.
    double GetIndicationValue(const QString& AName, int Index, int Def) const;

    // End of an answer by its first byte (parity already removed).
    static bool AnswerComplete(const QByteArray& Bytes);
    // Error code of a job result: -9 -> -10, -5..-1 -> -9..-5, JR_BAD_ANSWER -> -21,
    // JR_UNSAFE_VALUE -> -23, anything else -> -3.
    static int MapJobError(int Result);

    // --- published properties ---
    TMeterOptions Options() const { return FOptions; }
    void SetOptions(TMeterOptions value);
    int MaxRetryJobCount() const { return FMaxRetryJobCount; }
    void SetMaxRetryJobCount(int value);
    uint8_t Port() const { return FPort; }
    void SetPort(uint8_t value) { FPort = value; }
    QString PortPath() const { return FPortPath; }
    void SetPortPath(const QString& value) { FPortPath = value; }
    TConnectionType ConnectionType() const { return FConnectionType; }
    void SetConnectionType(TConnectionType value);
    QString MeterAddress() const { return FMeterAddress; }
    void SetMeterAddress(const QString& value) { FMeterAddress = value.left(8); }
    QString MeterPassword() const { return FMeterPassword; }
    void SetMeterPassword(const QString& value) { FMeterPassword = value.left(8); }
    QString ModemInitialization() const { return FModemInitialization; }
    void SetModemInitialization(const QString& value) { FModemInitialization = value; }
    QString Phone() const { return FPhone; }
    void SetPhone(const QString& value);
    QString IMEI() const { return FIMEI; }
    void SetIMEI(const QString& value) { FIMEI = value; }
    uint8_t MeterMode() const { return FMeterMode; }
    void SetMeterMode(uint8_t value) { FMeterMode = value; }
    TAutoDetectItems AutoDetectItems() const { return FAutoDetectItems; }
    void SetAutoDetectItems(TAutoDetectItems value) { FAutoDetectItems = value; }
    int Timeout() const { return FTimeout; }
    void SetTimeout(int value) { FTimeout = value; }
    uint8_t AnswerTimeout() const { return FAnswerTimeout; }
    void SetAnswerTimeout(uint8_t value) { FAnswerTimeout = value; }
    bool AutoClosePort() const { return FAutoClosePort; }
    void SetAutoClosePort(bool value) { FAutoClosePort = value; }
    QString TCPAddress() const { return FTCPAddress; }
    void SetTCPAddress(const QString& value);

signals:
    // The same events as the On... members, for any number of listeners, in the same order.
    void started();
    void finished(TElectricMeter::TSessionResult result, int errorCode);
    void meterError(int errorCode, bool ignore);
    void frameSent(const QString& frame);
    void frameReceived(const QString& frame);
    void logLine(const QString& text);
    void progress(int current, int max);
    void modemConnected();
    void modemDisconnected();
    void checkDone();
    // Emitted synchronously by the state machine: a slot must not call back into the session
    // directly (use a queued connection for that).
    void stateChanged(TMeterAction state);

public:
    // --- events (an unassigned handler drops its event) ---
    TMeterLogEvent OnMeterLogEvent;
    TMeterEvent OnStartJobs;
    TMeterEvent OnEndJobs;
    TMeterEvent OnCheckMeter;
    TMeterError OnMeterError;
    TMeterSendReceive OnMeterSend;
    TMeterSendReceive OnMeterReceive;
    TMeterProgress OnMeterProgress;
    TMeterEvent OnModemConnect;
    TMeterEvent OnModemDisconnect;

    // --- public properties ---
    QString MeterType() const { return FMeterType; }
    void SetMeterType(const QString& value) { FMeterType = value; }
    QString MeterNumber() const { return FMeterNumber; }
    void SetMeterNumber(const QString& value) { FMeterNumber = value; }
    QString AddInfo() const { return FAddInfo; }
    void SetAddInfo(const QString& value) { FAddInfo = value; }
    TStringList& Parameters() { return FParameters; }
    const TStringList& Parameters() const { return FParameters; }
    int Position() const { return FPosition; }
    bool MeterActive() const { return PortActive() && FMeterAction != maIdle; }
    // The serial port is open, or the socket is looking up, connecting or connected.
    bool PortActive() const;
    uint16_t PortError() const { return FPortError; }
    // The system's reason of the TCP socket's last error, empty when it reported none.
    QString SocketErrorText() const;
    uint8_t LCDFrames() const { return FLCDFrames; }
    void SetLCDFrames(uint8_t value) { FLCDFrames = value; }
    uint8_t SpecDays() const { return FSpecDays; }
    void SetSpecDays(uint8_t value) { FSpecDays = value; }
    uint8_t ScaleZones() const { return FScaleZones; }
    void SetScaleZones(uint8_t value) { FScaleZones = value; }
    uint8_t Scales() const { return FScales; }
    void SetScales(uint8_t value) { FScales = value; }
    uint8_t Phases() const { return FPhases; }
    const TBooleans& ScaleToRead() const { return FScaleToRead; }
    bool ModemConnected() const { return FModemConnected; }
    bool AutoClearUnusedJobs() const { return FAutoClearUnusedJobs; }
    void SetAutoClearUnusedJobs(bool value) { FAutoClearUnusedJobs = value; }
    TMeterModel MeterModel() const { return FMeterModel; }
    int IntError() const { return FIntError; }
    int64_t MeterID() const { return FMeterID; }
    void SetMeterID(int64_t value) { FMeterID = value; }
    int64_t DevPollID() const { return FDevPollID; }
    void SetDevPollID(int64_t value) { FDevPollID = value; }
    int64_t LogPollID() const { return FLogPollID; }
    void SetLogPollID(int64_t value) { FLogPollID = value; }
    QDateTime FirstJobStarted() const { return FFirstJobStarted; }
    void SetFirstJobStarted(const QDateTime& value) { FFirstJobStarted = value; }
    bool FullPoll() const { return FFullPoll; }
    void SetFullPoll(bool value) { FFullPoll = value; }
    uint32_t ThreadID() const { return FThreadID; }
    void SetThreadID(uint32_t value) { FThreadID = value; }
    uint8_t ModemRetries() const { return FModemRetries; }
    void SetModemRetries(uint8_t value) { FModemRetries = value; }
    TMeterCmd* LastCmd() const { return FLastCmd; }
    TMeterAction MeterAction() const { return FMeterAction; }

    bool DirectEvents() const { return FOptions.Contains(moDirectEvents); }
    void SetDirectEvents(bool value) { SetOptionBit(moDirectEvents, value); }
    bool CycleAction() const { return FOptions.Contains(moCycleAction); }
    void SetCycleAction(bool value) { SetOptionBit(moCycleAction, value); }
    bool IgnoreErrors() const { return FOptions.Contains(moIgnoreErrors); }
    void SetIgnoreErrors(bool value) { SetOptionBit(moIgnoreErrors, value); }
    bool B0Begin() const { return FOptions.Contains(moB0Begin); }
    void SetB0Begin(bool value) { SetOptionBit(moB0Begin, value); }
    bool DebugOutput() const { return FOptions.Contains(moDebugOutput); }
    void SetDebugOutput(bool value) { SetOptionBit(moDebugOutput, value); }
    bool Emulate7Bit() const { return FOptions.Contains(moEmulate7Bit); }
    void SetEmulate7Bit(bool value) { SetOptionBit(moEmulate7Bit, value); }
    // moImei set and the link is TCP; the setter changes only the option.
    bool ImeiMode() const { return FOptions.Contains(moImei) && FConnectionType == ctTCP; }
    void SetImeiMode(bool value) { SetOptionBit(moImei, value); }

    // The parts of TCPAddress as the socket uses them.
    QString TCPLocalAddress() const { return FLocalAddress; }
    QString TCPRemoteAddress() const { return FRemoteAddress; }
    QString TCPRemotePort() const { return FRemotePort; }
    // The device name the serial port opens (or last opened).
    QString SerialPortName() const;
    // Current speed of the serial port in Bd (0 on TCP).
    qint32 PortSpeed() const;

    // IMeterLogSource
    int LogPort() const override { return FPort; }
    TConnectionType LogConnectionType() const override { return FConnectionType; }
    QString LogTCPAddress() const override { return FTCPAddress; }

protected:
    // Runs on the component's thread for every posted message.
    void WndProc(int Msg, int WParam, int LParam, const QString& Text);
    void PostMeterMessage(int Msg, int WParam = 0, int LParam = 0, const QString& Text = QString());
    // Delivers the posted messages in posting order (FDispatchTimer's handler).
    void DispatchMessages();
    // Someone takes message Msg: its handler is assigned or its signal connected (always
    // true for the session's own).
    bool Listened(int Msg) const;
    void PostError(int Code, bool Ignore = false);
    // Posts MM_STOP unless one is already on its way, so that a session ends once.
    void PostStop();
    // The one place where the session state changes: logs it and emits stateChanged.
    void SetMeterAction(TMeterAction state);
    // A session asked for by the program starts: it will end with one finished signal.
    // Restarts from inside the session (a retry, the hang-up of a cancelled dial) are not new
    // sessions.
    void BeginSession();
    // After a terminal message (end, check done, line up) of session id: emits finished once.
    void FinishSession(quint64 id, TSessionResult result, int errorCode);
    void PostProgress();

    // Part of the link layer.
    void OpenPort();
    void AutoClose();
    void SetSessionFormat();
    void SetModemFormat();
    bool ParityActive() const;
    bool Write(const QByteArray& Bytes);
    // Sends the next write that waits for its pause (FWritePause).
    void WriteQueued();
    void CommReceive(const QByteArray& Data);
    void CommError(QSerialPort::SerialPortError Error);
    void SocketConnected();
    void SocketDataAvailable();
    void SocketError(QAbstractSocket::SocketError Error);
    void ConnectTimedOut();
    // A session waits for the socket to connect, with the connect time-out running.
    void WaitForConnection();
    void AppendReceived(const QString& Text);
    // The TCP peer closed the connection: a running session ends at once (-22).
    void PeerClosed();
    // Bytes written but not yet sent by the serial port or its driver.
    bool OutputPending() const;
    // Waits for the serial transmitter to send its last characters, once the driver has
    // nothing queued (with output still queued it returns at once).
    void DrainOutput();
    // Runs then once the serial output has drained, unless the session ended meanwhile.
    void WhenOutputDrained(quint64 session, std::function<void()> then,
                           QDeadlineTimer limit = QDeadlineTimer(QDeadlineTimer::Forever));
    void ApplyTCPAddress();
    void SetDTR(bool on);
    void SendSignOn();

    // The dialogue.
    // RunJobs after the port is open (and the line has settled).
    void ContinueRunJobs();
    // CheckMeter after the port is open (and the line has settled).
    void ContinueCheckMeter();
    // Runs step after the 200 ms the line needs once DTR is raised, unless the session ends.
    void AfterSettle(std::function<void()> step);
    void StartSession();
    // Before a session opens its link: every text from outside that it would send (the
    // address; with jobs also the password, the IMEI and each job's value) must pass
    // IsSafeFrameText. Otherwise the first failure is reported (-24, -25, -26 or -23), the
    // session stops without sending anything, and false.
    bool CheckOutgoingTexts(bool withJobs);
    // The password the password frame carries: MeterPassword, or the default one.
    QString SessionPassword() const;
    void InsertAutoDetectJobs();
    void ProcessAnswer(const QString& Answer);
    void ProcessAnswerInState(const QString& A);
    void ProcessModemAnswer(const QString& A);
    // Sends a modem command line (CR LF added) and remembers it to recognise its echo.
    void SendModemCommand(const QString& command);
    // Takes the echo of the last modem command off the front of the buffer; false while
    // the buffer may still be the beginning of that echo.
    bool StripModemEcho();
    void TimerExpired();
    int GetAnswerInterval() const;
    void CreateTimer();
    // Arms the answer timer for a new request and sets the deadline of its whole answer:
    // the time-out plus the time METER_RECEIVE_LIMIT characters take at the line's speed.
    void RestartTimer();
    // Re-arms the time-out without moving the deadline of the request.
    void RearmTimer();
    int MaxAnswerTransferMs() const;
    void KillTimer();
    TMeterCmd* NextJob() const;
    void DetectModel(const QString& Identification);
    void WaitAnswer();
    void Disconnect();
    void BeginSpeedSwitch(qint32 speed);
    // Posts the stop once the break frame has left the serial port.
    void StopWhenSent();
    void StartFirstJob();
    void RunNextJob();

    TAutoDetectItems FTempAutoDetect;
    bool FPhoneMode = false;
    int FIntError = 0;

private:
    void SetOptionBit(TMeterOption option, bool value);

    QSerialPort* FCommPort = nullptr; // child of the component
    QTcpSocket* FSocket = nullptr;    // child of the component
    QString FBuffer1;
    // The modem command last sent, until its echo (if any) has been taken off the buffer.
    QString FModemEcho;
    std::vector<std::unique_ptr<TMeterCmd>> FJobList;
    TMeterCmd* FCurrentJob = nullptr;
    mutable size_t FJobIndexHint = 0; // where JobIndexOf last found a job
    uint8_t FPort = 0;
    // The answer timer can be replaced from its own timeout handler (a retry starts
    // a new session), so the old one is stopped and deleted later, not at once.
    struct TTimerDeleter
    {
        void operator()(QTimer* timer) const;
    };
    std::unique_ptr<QTimer, TTimerDeleter> FTimer;
    QTimer* FConnectTimer = nullptr; // child; ends a TCP connect that never completes
    struct TPostedMessage
    {
        int Msg;
        int WParam;
        int LParam;
        QString Text;
        // A terminal message (end, check done, line up) carries the session it ends and
        // how, as they stood when it was posted; finished follows its delivery.
        bool Finishes = false;
        quint64 SessionId = 0;
        TSessionResult Result = TSessionResult::Done;
        int Error = 0;
    };
    std::deque<TPostedMessage> FMessages; // posted and not yet delivered
    QTimer* FDispatchTimer = nullptr;     // child; zero-time, delivers FMessages
    int FMaxRetryJobCount = 0;
    int FRetryCount = 0;
    QString FMeterAddress;
    QString FMeterPassword;
    QString FMeterType;
    QString FMeterNumber;
    TStringList FParameters;
    uint8_t FMeterMode = 1;
    TMeterAction FMeterAction = maIdle;
    uint16_t FPortError = 0;
    int FTimeout = 3;
    int FPosition = 0;
    TAutoDetectItems FAutoDetectItems;
    uint8_t FLCDFrames = 0;
    uint8_t FSpecDays = 0;
    uint8_t FScaleZones = 0;
    uint8_t FScales = 0;
    QString FPhone;
    TBooleans FScaleToRead;
    bool FModemConnected = false;
    TConnectionType FConnectionType = ctOptical;
    uint8_t FPhases = 0;
    bool FAutoClearUnusedJobs = false;
    uint8_t FAnswerTimeout = 60;
    QString FModemInitialization;
    TMeterModel FMeterModel;
    QString FPortPath;
    int64_t FMeterID = 0;
    int64_t FDevPollID = 0;
    int64_t FLogPollID = 0;
    QDateTime FFirstJobStarted;
    bool FFullPoll = false;
    QString FAddInfo;
    bool FAutoClosePort = true;
    uint32_t FThreadID = 0;
    uint8_t FModemRetries = 0;
    QString FTCPAddress;
    TMeterCmd* FLastCmd = nullptr;
    TMeterOptions FOptions;
    QString FIMEI;

    QString FLocalAddress = QStringLiteral("0.0.0.0");
    QString FRemoteAddress;
    QString FRemotePort;
    QString FPortName;   // device the serial port opens; kept when Port and PortPath are empty
    int FWritePause = 0; // ms before every serial write; 10 once a modem was dialled
    bool FStopPending = false;    // an MM_STOP is queued
    bool FSendingBreak = false;   // Disconnect sends the break: it carries the session's parity
    quint64 FSessionSerial = 0;   // counts session starts and stops; late deferred steps check it
    bool FConnectPending = false; // a session waits for the socket to connect
    bool FQuietPortErrors =
        false; // errors of an open or a control-signal change are handled inline
    bool FSwitchingSpeed = false;   // the port changes its speed after the option select
    bool FClosingPort = false;      // ClosePort runs: the socket's disconnect is our own
    QDeadlineTimer FAnswerDeadline; // the whole answer to the last request is due by then
    static constexpr int kDrainPollMs = 5;
    // Longest wait for the output to drain: 1024 characters at 9600 Bd and a margin.
    static constexpr int kDrainLimitMs = 2000;
    bool FSettleNeeded = false; // OpenPort raised DTR: the line settles 200 ms
    // Serial writes wait FWritePause ms each (modem), one after the other, on the event loop.
    QList<QByteArray> FWriteQueue;
    QTimer* FWriteTimer = nullptr; // child
    // Sessions that have not yet sent their finished signal; the current one's outcome so far.
    QSet<quint64> FOpenSessions;
    quint64 FSessionId = 0;
    int FSessionError = 0;
    bool FSessionCancelled = false;
    bool FInnerRestart = false; // a retry or a cancel's hang-up: no new session
};
