// Link layer of TElectricMeter: serial port (optical probe, RS-485, modem) and
// TCP socket, frame writing with software parity, answer assembly, the modem's
// dialling and hang-up steps.

#include "ElectricMeter.h"
#include "PortHolds.h"
#include "wTrans.h"

#include <QHostAddress>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace {

// System error number for a serial port failure, so that the -11 text can name it.
uint16_t SystemErrorOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::NotOpenError:
        return EBADF;
    case QSerialPort::UnsupportedOperationError:
        return ENOTTY;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    case QSerialPort::NoError:
        return 0;
    default:
        return EIO;
    }
}

// The password of a password frame (P1, or W1 of a password command) replaced by
// asterisks of the same length, with the block check of the masked text, so that
// no exchange log ever holds a password. Other frames are returned unchanged.
QString MaskPasswordFrame(const QString& frame)
{
    static const QString p1 = QStringLiteral("\001P1\002(");
    static const QStringList passwordWrites = {QStringLiteral("\001W1\002600102FF("),
                                               QStringLiteral("\001W1\002600103FF("),
                                               QStringLiteral("\001W1\002600106FF(")};
    qsizetype open = -1;
    if (frame.startsWith(p1)) {
        open = p1.size() - 1;
    } else {
        for (const QString& head : passwordWrites)
            if (frame.startsWith(head))
                open = head.size() - 1;
    }
    if (open < 0)
        return frame;
    const qsizetype close = frame.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return frame;
    QString masked = frame;
    for (qsizetype i = open + 1; i < close; ++i)
        masked[i] = QLatin1Char('*');
    const qsizetype etx = masked.indexOf(QLatin1Char(MeterChars::ETX), close);
    if (etx >= 0 && etx == masked.size() - 2)
        masked[masked.size() - 1] = QChar(CalcBcc(masked.left(etx + 1)));
    return masked;
}

} // namespace

QString TElectricMeter::SerialPortName() const
{
    return FPortName;
}

qint32 TElectricMeter::PortSpeed() const
{
    return FConnectionType == ctTCP ? 0 : FCommPort->baudRate();
}

bool TElectricMeter::PortActive() const
{
    if (FConnectionType == ctTCP) {
        const auto state = FSocket->state();
        return state == QAbstractSocket::HostLookupState ||
               state == QAbstractSocket::ConnectingState ||
               state == QAbstractSocket::ConnectedState;
    }
    return FCommPort->isOpen();
}

void TElectricMeter::SetDTR(bool on)
{
    // A line without the signal (a pseudo-terminal has no DTR) is not an error.
    FQuietPortErrors = true;
    FCommPort->setDataTerminalReady(on);
    FQuietPortErrors = false;
    FCommPort->clearError();
}

void TElectricMeter::OpenPort()
{
    if (FConnectionType == ctTCP) {
        if (FSocket->state() == QAbstractSocket::ClosingState) {
            const QScopedValueRollback closing(FClosingPort, true);
            FSocket->abort();
        }
        if (FSocket->state() != QAbstractSocket::UnconnectedState)
            return;
        if (FLocalAddress != QLatin1String("0.0.0.0") && !FLocalAddress.isEmpty())
            FSocket->bind(QHostAddress(FLocalAddress));
        qCDebug(lcSession) << "connect" << FRemoteAddress << FRemotePort;
        // Unbuffered: a frame goes to the system in the write call itself, where the
        // buffered socket would wait for the event loop (and switch its write notifier on
        // and off for every frame).
        FSocket->connectToHost(FRemoteAddress, FRemotePort.toUShort(),
                               QIODevice::ReadWrite | QIODevice::Unbuffered);
        // The socket may report neither the connection nor an error; the answer
        // time-out ends such an attempt (-18).
        FConnectTimer->start(GetAnswerInterval());
        return;
    }

    if (FPort != 0)
        FPortName = SerialPortNameForNumber(FPort);
    else if (!FPortPath.isEmpty())
        FPortName = FPortPath;
    FCommPort->setPortName(FPortName);

    if (!FCommPort->isOpen()) {
        // The serial terminal may have this device open; the port stays untouched then.
        if (!ClaimPort(FPortName, TPortHolder::MeterSession, this)) {
            qCDebug(lcSession) << "port held by the terminal" << FPortName;
            FPortError = 0;
            PostError(MERR_PORT_HELD);
            return;
        }
        FCommPort->setBaudRate(FConnectionType == ctOptical ? 300 : 9600);
        FQuietPortErrors = true;
        const bool opened = FCommPort->open(QIODevice::ReadWrite);
        FQuietPortErrors = false;
        if (!opened) {
            ReleasePort(this);
            FPortError = SystemErrorOf(FCommPort->error());
            qCDebug(lcSession) << "open failed" << FCommPort->portName()
                               << FCommPort->errorString();
            FCommPort->clearError();
            PostError(MERR_PORT);
            return;
        }
        qCDebug(lcSession) << "opened" << FCommPort->portName();
    }

    if (FConnectionType == ctOptical || FConnectionType == ctRS) {
        if (FOptions.Contains(moSetDTR)) {
            SetDTR(true);
            FSettleNeeded = true; // the caller goes on 200 ms later (AfterSettle)
        } else {
            SetDTR(false);
        }
    }
}

void TElectricMeter::AutoClose()
{
    if (FAutoClosePort)
        ClosePort();
}

bool TElectricMeter::OutputPending() const
{
    if (!FWriteQueue.isEmpty() || FCommPort->bytesToWrite() > 0)
        return true;
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    if (FCommPort->handle() >= 0 && ::ioctl(FCommPort->handle(), TIOCOUTQ, &queued) == 0)
        return queued > 0;
#endif
    return false;
}

void TElectricMeter::DrainOutput()
{
#ifdef Q_OS_UNIX
    // Only once the driver's queue is empty: then it waits at most for the characters still
    // in the transmitter, never for a queue that may not move.
    if (FCommPort->handle() >= 0 && !OutputPending())
        ::tcdrain(FCommPort->handle());
#endif
}

bool TElectricMeter::ClosePort()
{
    FModemConnected = false;
    FConnectTimer->stop();
    const QScopedValueRollback closing(FClosingPort, true);
    if (FConnectionType == ctTCP) {
        if (FSocket->state() == QAbstractSocket::ConnectedState) {
            FSocket->flush();
            FSocket->disconnectFromHost();
        }
        if (FSocket->state() != QAbstractSocket::UnconnectedState)
            FSocket->abort();
    } else if (FCommPort->isOpen()) {
        // Written frames wait in the port's buffer until the event loop runs; hand them to
        // the driver and let them leave before closing restores the port's old settings.
        FWriteQueue.clear();
        FWriteTimer->stop();
        FCommPort->flush();
        DrainOutput();
        FCommPort->close();
    }
    return true;
}

void TElectricMeter::SetSessionFormat()
{
    if (FConnectionType == ctTCP)
        return;
    FCommPort->setStopBits(QSerialPort::OneStop);
    if (FOptions.Contains(moEmulate7Bit)) {
        FCommPort->setDataBits(QSerialPort::Data8);
        FCommPort->setParity(QSerialPort::NoParity);
    } else {
        FCommPort->setDataBits(QSerialPort::Data7);
        FCommPort->setParity(QSerialPort::EvenParity);
    }
    FCommPort->setFlowControl(QSerialPort::NoFlowControl);
}

void TElectricMeter::SetModemFormat()
{
    if (FConnectionType == ctTCP)
        return;
    if (FCommPort->dataBits() == QSerialPort::Data8 && FCommPort->parity() == QSerialPort::NoParity)
        return;
    FCommPort->setParity(QSerialPort::NoParity);
    FCommPort->setStopBits(QSerialPort::OneStop);
    FCommPort->setDataBits(QSerialPort::Data8);
    FCommPort->setFlowControl(QSerialPort::NoFlowControl);
}

bool TElectricMeter::ParityActive() const
{
    return FOptions.Contains(moEmulate7Bit) && (IsDialogueState(FMeterAction) || FSendingBreak);
}

bool TElectricMeter::Write(const QByteArray& Bytes)
{
    if (FConnectionType == ctTCP)
        return FSocket->state() == QAbstractSocket::ConnectedState &&
               FSocket->write(Bytes) == Bytes.size();
    if (!FCommPort->isOpen())
        return false;
    if (FWritePause > 0) {
        // Each write leaves FWritePause ms after the one before it (a modem needs the
        // gap), waited for on the event loop.
        FWriteQueue.append(Bytes);
        if (!FWriteTimer->isActive())
            FWriteTimer->start(FWritePause);
        return true;
    }
    return FCommPort->write(Bytes) == Bytes.size();
}

void TElectricMeter::WriteQueued()
{
    if (FWriteQueue.isEmpty())
        return;
    const QByteArray bytes = FWriteQueue.takeFirst();
    if (FCommPort->isOpen() && FCommPort->write(bytes) != bytes.size())
        SendToLog(Translate(QStringLiteral("LogWriteError"), QStringLiteral(": Ошибка записи в порт: %1")).arg(FCommPort->errorString()));
    if (!FWriteQueue.isEmpty())
        FWriteTimer->start(FWritePause);
}

void TElectricMeter::PortWrite(const QString& Str, bool Bcc)
{
    try {
        QString frame = Str;
        if (Bcc)
            frame.append(QChar(CalcBcc(Str)));
        const QString shown = MaskPasswordFrame(frame);
        PostMeterMessage(MM_SEND, 0, 0, shown);
        const auto onWire = [this](const QString& text) {
            const QByteArray b = ToBytes(text);
            return ParityActive() ? AddEvenParity(b) : b;
        };
        const QByteArray bytes = onWire(frame);
        // The raw bytes as they go out, but a password masked as in the exchange log.
        qCDebug(lcSessionRaw) << ">>" << onWire(shown).toHex(' ');
        // A link that is not open has no system error to report; the answer timer
        // ends such a session.
        const bool open = FConnectionType == ctTCP
                              ? FSocket->state() == QAbstractSocket::ConnectedState
                              : FCommPort->isOpen();
        if (!Write(bytes) && open) {
            const QString reason =
                FConnectionType == ctTCP ? FSocket->errorString() : FCommPort->errorString();
            SendToLog(Translate(QStringLiteral("LogWriteError"), QStringLiteral(": Ошибка записи в порт: %1")).arg(reason));
        }
    } catch (...) {
        PostStop();
    }
    RestartTimer();
}

void TElectricMeter::CommReceive(const QByteArray& Data)
{
    if (Data.isEmpty())
        return;
    qCDebug(lcSessionRaw) << "<<" << Data.toHex(' ');
    AppendReceived(FromBytes(Data));
}

void TElectricMeter::SocketDataAvailable()
{
    // One read takes what the system holds (more comes with the next readyRead). The
    // unbuffered socket only records an error its read meets (the peer's close among them)
    // and emits nothing for it, so the read's failure is taken up here.
    char chunk[4096];
    const qint64 n = FSocket->read(chunk, sizeof chunk);
    if (n < 0) {
        SocketError(FSocket->error() == QAbstractSocket::UnknownSocketError
                        ? QAbstractSocket::RemoteHostClosedError
                        : FSocket->error());
        return;
    }
    if (n == 0)
        return;
    const QByteArray data = QByteArray::fromRawData(chunk, n);
    qCDebug(lcSessionRaw) << "<<" << data.toHex(' ');
    AppendReceived(FromBytes(data));
}

void TElectricMeter::AppendReceived(const QString& Text)
{
    FBuffer1 += Text;
    if (FBuffer1.size() <= METER_RECEIVE_LIMIT) {
        // What arrives during a speed switch waits for it (BeginSpeedSwitch).
        if (FSwitchingSpeed)
            return;
        const bool modemCommand = FMeterAction == maModemInit || FMeterAction == maDial ||
                                  FMeterAction == maHangupReply;
        if (modemCommand && !StripModemEcho()) {
            RearmTimer();
            return;
        }
        if (AnswerComplete(ToBytes(FBuffer1))) {
            const QString answer = FBuffer1;
            FBuffer1.clear();
            ProcessAnswer(answer);
        } else if (!Text.isEmpty()) {
            // The time-out counts from the last chunk, but the whole answer must be in
            // before the deadline its request set: a trickle cannot hold the session.
            RearmTimer();
        }
        return;
    }
    PostError(MERR_OVERFLOW);
    PostMeterMessage(MM_RECEIVE, 0, 0, FBuffer1);
    // The reported characters are dropped so that what follows is not a second overflow.
    FBuffer1.clear();
    PostStop();
}

bool TElectricMeter::AnswerComplete(const QByteArray& Bytes)
{
    const QByteArray b = RemoveParity(Bytes);
    if (b.isEmpty())
        return false;
    const char first = b.at(0);
    if (first == MeterChars::SOH || first == MeterChars::STX) {
        if (b.size() < 4)
            return false;
        // A full block ends with ETX and its check character, a partial block with EOT
        // and its check character; either check character may itself be ETX or EOT.
        const qsizetype lastButOne = b.size() - 2;
        return b.indexOf(MeterChars::ETX) == lastButOne || b.indexOf(MeterChars::EOT) == lastButOne;
    }
    if (first == MeterChars::ACK || first == 'F')
        return true;
    if (first == MeterChars::CR)
        return b.startsWith("\r\n") && b.indexOf("\r\n", 2) >= 2;
    if (first == '/')
        return b.indexOf("\r\n", 1) >= 1;
    return false;
}

void TElectricMeter::CommError(QSerialPort::SerialPortError Error)
{
    if (Error == QSerialPort::NoError || FQuietPortErrors)
        return;
    // Refused control signals and read time-outs are not failures of the line.
    if (Error == QSerialPort::UnsupportedOperationError || Error == QSerialPort::TimeoutError) {
        FCommPort->clearError();
        return;
    }
    qCDebug(lcSession) << "serial error" << Error << FCommPort->errorString();
    FPortError = SystemErrorOf(Error);
    FCommPort->clearError();
    if (Error == QSerialPort::ResourceError && FCommPort->isOpen())
        FCommPort->close(); // the device is gone; keeping it open would repeat the error
    PostError(MERR_PORT);
    PostStop();
}

void TElectricMeter::ApplyTCPAddress()
{
    FLocalAddress = QStringLiteral("0.0.0.0");
    const qsizetype colon = FTCPAddress.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        FRemoteAddress.clear();
        FRemotePort.clear();
        return;
    }
    const qsizetype at = FTCPAddress.indexOf(QLatin1Char('@'));
    qsizetype hostStart = 0;
    if (at >= 0) {
        FLocalAddress = FTCPAddress.left(at);
        hostStart = at + 1;
    }
    const qsizetype hostEnd = FTCPAddress.indexOf(QLatin1Char(':'), hostStart);
    FRemoteAddress =
        hostEnd >= 0 ? FTCPAddress.mid(hostStart, hostEnd - hostStart) : FTCPAddress.mid(hostStart);
    FRemotePort = FTCPAddress.mid(colon + 1, 100);
}

void TElectricMeter::SendSignOn()
{
    PortWrite(QStringLiteral("/?%1!\r\n").arg(FMeterAddress.left(8)), false);
}

void TElectricMeter::WaitForConnection()
{
    FConnectPending = true;
    // A connect started by an earlier, cancelled session (AutoClosePort off) may still be
    // under way with its time-out already spent; this session gets one of its own.
    if (!FConnectTimer->isActive())
        FConnectTimer->start(GetAnswerInterval());
}

void TElectricMeter::SocketConnected()
{
    FConnectTimer->stop();
    // A connection that completes after the session was stopped starts nothing.
    if (!FConnectPending)
        return;
    FConnectPending = false;
    qCDebug(lcSession) << "connected";
    if (FMeterAction == maCheck)
        SendSignOn();
    else
        StartSession();
}

void TElectricMeter::PeerClosed()
{
    // Our own close, a session already ending, or no session: nothing to report.
    if (FClosingPort || FStopPending || (FMeterAction == maIdle && !FConnectPending))
        return;
    qCDebug(lcSession) << "the peer closed the connection";
    FConnectTimer->stop();
    FConnectPending = false;
    FCurrentJob = nullptr;
    KillTimer();
    PostError(MERR_CONNECTION_CLOSED);
    PostStop();
}

QString TElectricMeter::SocketErrorText() const
{
    return FSocket->error() == QAbstractSocket::UnknownSocketError ? QString()
                                                                   : FSocket->errorString();
}

void TElectricMeter::SocketError(QAbstractSocket::SocketError Error)
{
    qCDebug(lcSession) << "socket error" << Error << FSocket->errorString();
    if (Error == QAbstractSocket::RemoteHostClosedError) {
        PeerClosed();
        return;
    }
    if (!FConnectPending && FMeterAction == maIdle)
        return;
    FConnectTimer->stop();
    FConnectPending = false;
    PostError(MERR_SOCKET);
    PostStop();
}

void TElectricMeter::ConnectTimedOut()
{
    if (!FConnectPending)
        return;
    qCDebug(lcSession) << "connect timed out";
    FConnectPending = false;
    {
        const QScopedValueRollback closing(FClosingPort, true);
        FSocket->abort();
    }
    PostError(MERR_SOCKET);
    PostStop();
}

// --- modem ---

void TElectricMeter::DialNumber()
{
    if (FConnectionType != ctModem)
        return;
    BeginSession();
    // Checked again where the commands are built: a number or an initialisation string
    // that would make the modem do anything but dial that number never reaches it.
    int unsafe = 0;
    const bool hasDigit =
        std::any_of(FPhone.begin(), FPhone.end(), [](QChar c) { return c.isDigit(); });
    if (!IsValidPhoneNumber(FPhone) || !hasDigit) {
        unsafe = MERR_UNSAFE_PHONE;
        SendToLog(PhoneNumberError());
    } else if (!IsValidModemInit(FModemInitialization)) {
        unsafe = MERR_UNSAFE_MODEM_INIT;
        SendToLog(ModemInitError());
    }
    if (unsafe != 0) {
        PostError(unsafe);
        PostMeterMessage(MM_ENDJOBS);
        return;
    }
    FPhoneMode = true;
    FWritePause = 10;
    OpenPort();
    if (!PortActive()) {
        PostError(MERR_OPEN_PORT);
        PostMeterMessage(MM_ENDJOBS);
        return;
    }
    SetModemFormat();
    CreateTimer();
    SetMeterAction(maModemInit);
    SendToLog(Translate(QStringLiteral("LogModemInit"), QStringLiteral("Инициализация модема")));
    const QString init =
        FModemInitialization.isEmpty() ? QStringLiteral("AT") : FModemInitialization;
    SendModemCommand(init);
}

void TElectricMeter::Hangup()
{
    if (!FPhoneMode)
        return;
    BeginSession();
    SetModemFormat();
    SetMeterAction(FModemConnected ? maEscape : maHangupReply);
    CreateTimer();
    RestartTimer();
}

void TElectricMeter::SendModemCommand(const QString& command)
{
    FModemEcho = command;
    PortWrite(command + QStringLiteral("\r\n"), false);
}

bool TElectricMeter::StripModemEcho()
{
    // A modem with echo on (the Hayes default; the command that turns it off is itself
    // echoed) sends the command line back before its result. The echo is the command,
    // its CR and possibly our LF; the result then starts with its own CR LF.
    if (FModemEcho.isEmpty())
        return true;
    if (FBuffer1.startsWith(QLatin1Char('\r'))) {
        FModemEcho.clear(); // no echo: the result itself
        return true;
    }
    if (FModemEcho.startsWith(FBuffer1, Qt::CaseInsensitive))
        return false; // the echo has begun; wait for the rest
    if (!FBuffer1.startsWith(FModemEcho, Qt::CaseInsensitive)) {
        FModemEcho.clear(); // not an echo: left to the usual rules
        return true;
    }
    qsizetype end = FModemEcho.size();
    if (end == FBuffer1.size())
        return false; // the echoed CR is still to come
    if (FBuffer1.at(end) != QLatin1Char('\r')) {
        FModemEcho.clear(); // the command followed by something else: not an echo
        return true;
    }
    ++end;
    if (end == FBuffer1.size())
        return false; // an echoed LF or the result's CR is still to come
    if (FBuffer1.at(end) == QLatin1Char('\n'))
        ++end;
    FBuffer1.remove(0, end);
    FModemEcho.clear();
    return true;
}

void TElectricMeter::ProcessModemAnswer(const QString& A)
{
    switch (FMeterAction) {
    case maModemInit:
        SetMeterAction(maDial);
        SendToLog(Translate(QStringLiteral("LogDialing"), QStringLiteral("Набор номера %1...")).arg(FPhone));
        SendModemCommand(QStringLiteral("ATD") + FPhone);
        break;
    case maDial: {
        SetMeterAction(maIdle);
        static const char* const connected[] = {"CONNECT", "1", "9", "10", "11", "12"};
        for (const char* word : connected) {
            if (A.contains(QLatin1String(word))) {
                FModemConnected = true;
                PostMeterMessage(MM_MODEMCONNECT);
                SetDTR(true);
                KillTimer();
                return;
            }
        }
        struct Row
        {
            const char* word;
            const char* digit;
            const char* key;
            const char* text;
            int error;
        };
        static const Row rows[] = {
            {"BUSY", "7", "ModemBusy", "Сигнал: занято", MERR_BUSY},
            {"CARRIER", "3", "ModemNoCarrier", "Отсутствует несущий сигнал", MERR_NO_CARRIER},
            {"DIAL", "6", "ModemNoDialtone", "Отсутствует сигнал на линии", MERR_NO_DIALTONE},
            {"ANSWER", "8", "ModemNoAnswer", "Устройство не отвечает", MERR_NO_ANSWER},
        };
        QString text;
        int error = MERR_MODEM;
        for (const Row& row : rows) {
            if (A.contains(QLatin1String(row.word)) || A.contains(QLatin1String(row.digit))) {
                text = Translate(QString::fromLatin1(row.key), QString::fromUtf8(row.text));
                error = row.error;
                break;
            }
        }
        if (text.isEmpty())
            text = Translate(QStringLiteral("ModemError"), QStringLiteral("Ошибка удаленного подключения. Ответ модема: %1"))
                       .arg(TrimControls(A));
        SendToLog(text);
        PostError(error);
        PostStop();
        break;
    }
    case maEscape:
        SetMeterAction(maHangup);
        PortWrite(QStringLiteral("+++"), false);
        break;
    case maHangup:
        SetMeterAction(maHangupReply);
        SendModemCommand(QStringLiteral("ATH"));
        break;
    case maHangupReply:
        FModemConnected = false;
        SetMeterAction(maIdle);
        FPhoneMode = false;
        if (FCommPort->isOpen())
            SetDTR(false);
        if (!A.contains(QLatin1String("OK")) && !A.contains(QLatin1Char('0'))) {
            SendToLog(Translate(QStringLiteral("ModemHangupError"), QStringLiteral("Ошибка отключения удаленного модема. Ответ модема: %1"))
                          .arg(TrimControls(A)));
            PostError(MERR_MODEM);
        }
        KillTimer();
        PostStop();
        PostMeterMessage(MM_MODEMDISCONNECT);
        break;
    default:
        break;
    }
}
