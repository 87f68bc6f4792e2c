/*
 * Names models and modem result words, parses and prints fault specifications, formats transcript
 * lines, and drives a pseudo-terminal, all on behalf of MeterSim, which opens the links a client
 * can use. Each link (TCP connection, plain terminal, attached connection) gets a Session, and the
 * modem terminal gets a Modem, all sharing the one Core that holds the options, the meter data and
 * the transcript. Servers and terminals are kept in Core::links and deleted by closeLinks, which
 * also takes down the sessions parented to them. Direct reads and writes parse an 8-digit wire
 * code first, and only successful writes are passed on to the core's stored().
 */
#include "MeterSim.h"

#include "SimSession.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sarn::sim {

// ---------------------------------------------------------------------------------------------
// Names

QString modelName(Model model)
{
    // Gives the short name that modelFromName matches against; a value outside the enumerators
    // falls through to an empty string.
    switch (model) {
    case Model::SinglePhase:
        return "1ph";
    case Model::ThreePhase:
        return "3ph";
    case Model::ThreePhaseOld:
        return "3ph-old";
    case Model::Family:
        return "family";
    case Model::Foreign:
        return "foreign";
    }
    return {};
}

// Tries each model in turn with an exact, case-sensitive comparison, so "3PH" or " 3ph" yields
// nullopt.
std::optional<Model> modelFromName(const QString& name)
{
    for (Model m : {Model::SinglePhase, Model::ThreePhase, Model::ThreePhaseOld, Model::Family,
                    Model::Foreign}) {
        if (modelName(m) == name)
            return m;
    }
    return std::nullopt;
}

// The type text follows the prefix and speed character in identificationLine.
QByteArray modelTypeText(Model model)
{
    switch (model) {
    case Model::SinglePhase:
        return "SARNKT112.1001";
    case Model::ThreePhase:
        return "SARNKT301.2001";
    case Model::ThreePhaseOld:
        return "SARNKT348.0201";
    case Model::Family:
        return "SARNDX999.0001";
    case Model::Foreign:
        return "EMH-ABC12345";
    }
    return {};
}

// Values are the five Capabilities fields in declaration order; Family and Foreign get all zeros.
Capabilities defaultCapabilities(Model model)
{
    switch (model) {
    case Model::SinglePhase:
        return {32, 1, 16, 8, 1};
    case Model::ThreePhase:
        return {36, 2, 32, 16, 2};
    case Model::ThreePhaseOld:
        return {32, 0, 32, 16, 1};
    case Model::Family:
    case Model::Foreign:
        return {0, 0, 0, 0, 0};
    }
    return {};
}

QByteArray modemResultWord(ModemResult result)
{
    switch (result) {
    case ModemResult::Connect:
        return "CONNECT 9600";
    case ModemResult::Busy:
        return "BUSY";
    case ModemResult::NoCarrier:
        return "NO CARRIER";
    case ModemResult::NoDialtone:
        return "NO DIALTONE";
    case ModemResult::NoAnswer:
        return "NO ANSWER";
    case ModemResult::Error:
        return "ERROR";
    }
    return {};
}

std::optional<ModemResult> modemResultFromName(const QString& name)
{
    // Normalises the name so that "no-carrier", "No_Carrier" and "NO CARRIER" all compare equal.
    const QString n = name.trimmed().toUpper().replace('-', ' ').replace('_', ' ');
    for (ModemResult r : {ModemResult::Connect, ModemResult::Busy, ModemResult::NoCarrier,
                          ModemResult::NoDialtone, ModemResult::NoAnswer, ModemResult::Error}) {
        const QString word = QString::fromLatin1(modemResultWord(r));
        // A leading word also matches: "connect" gives Connect, and "no" gives NoCarrier because
        // that is the first word starting with "NO " in the loop order.
        if (n == word || word.startsWith(n + ' '))
            return r;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Faults

namespace {

// One table serves both directions: parse looks a kind up by name and toString looks the name up
// by kind.
struct FaultName
{
    Fault::Kind kind;
    const char* name;
};

constexpr FaultName kFaultNames[] = {
    {Fault::Kind::Silence, "silence"},
    {Fault::Kind::SilenceAfter, "silence-after"},
    {Fault::Kind::Delay, "delay"},
    {Fault::Kind::Chunks, "chunks"},
    {Fault::Kind::BadBcc, "bad-bcc"},
    {Fault::Kind::Garbage, "garbage"},
    {Fault::Kind::Overflow, "overflow"},
    {Fault::Kind::Refuse, "refuse"},
    {Fault::Kind::Repeat, "repeat"},
    {Fault::Kind::DropAfter, "drop-after"},
    {Fault::Kind::BadOption, "bad-option"},
    {Fault::Kind::ForeignId, "foreign-id"},
    {Fault::Kind::RepeatEvery, "repeat-every"},
    {Fault::Kind::BadAnswer, "bad-answer"},
    {Fault::Kind::AnyAddress, "any-address"},
};

// The argument words bad-option and bad-answer accept; anything else makes parse fail.
const QStringList kBadOptions = {"bcc", "ack", "break"};
const QStringList kBadAnswers = {"other-code",   "code-in-value", "stx-inside", "no-close",
                                 "close-is-bcc", "ack",           "data"};

} // namespace

// The text is name[=arg[:arg]]; for example "delay=500:0100000A" gives kind Delay, ms 500 and code
// "0100000A".
std::optional<Fault> Fault::parse(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<Fault> {
        if (error)
            *error = QString("fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    // Without '=' the whole text is the name and there are no arguments; "delay=" instead yields
    // one empty argument, which the number check then rejects.
    const qsizetype eq = text.indexOf('=');
    const QString name = text.left(eq < 0 ? text.size() : eq).trimmed();
    const QStringList args = eq < 0 ? QStringList() : text.mid(eq + 1).split(':');
    Fault f;
    bool known = false;
    // Names are unique, so the missing break only costs a few comparisons.
    for (const FaultName& n : kFaultNames) {
        if (name == QLatin1String(n.name)) {
            f.kind = n.kind;
            known = true;
        }
    }
    if (!known)
        return fail("unknown fault");

    // A missing argument leaves ok false, so it fails even when 0 would be in range.
    auto number = [&](int i, int* out, int min, int max) {
        bool ok = false;
        const int v = i < args.size() ? args[i].toInt(&ok) : 0;
        if (!ok || v < min || v > max)
            return false;
        *out = v;
        return true;
    };
    // The code is optional: a missing argument passes and leaves f.code as it was, but a given one
    // must be exactly 8 hex digits and is stored upper-cased, the form WireCode::text() produces.
    auto code = [&](int i) {
        if (i >= args.size())
            return true;
        const QByteArray c = args[i].trimmed().toLatin1().toUpper();
        if (c.size() != 8)
            return false;
        for (char ch : c) {
            if (!std::isxdigit(uchar(ch)))
                return false;
        }
        f.code = c;
        return true;
    };
    auto count = [&](int min, int max) { return args.size() >= min && args.size() <= max; };

    bool ok = false;
    switch (f.kind) {
    case Kind::Silence:
    case Kind::ForeignId:
    case Kind::AnyAddress:
        // These kinds take nothing; even "silence=" fails, since it carries one empty argument.
        ok = args.isEmpty();
        break;
    case Kind::BadOption:
        // "bcc" is kept as empty text, so "bad-option" and "bad-option=bcc" parse to the same
        // fault, and toString prints it bare.
        ok = args.isEmpty() || (count(1, 1) && kBadOptions.contains(args[0]));
        if (ok && !args.isEmpty() && args[0] != "bcc")
            f.text = args[0].toLatin1();
        break;
    case Kind::BadAnswer:
        // Needs one of the kBadAnswers words, then an optional wire code.
        ok = count(1, 2) && kBadAnswers.contains(args[0]) && code(1);
        f.text = args.value(0).toLatin1();
        break;
    case Kind::RepeatEvery:
        // Unlike delay, the period must be at least 1 ms.
        ok = count(1, 2) && number(0, &f.ms, 1, 600000) && code(1);
        break;
    case Kind::SilenceAfter:
    case Kind::DropAfter:
        ok = count(1, 1) && number(0, &f.count, 0, 1000000);
        break;
    case Kind::Delay:
        ok = count(1, 2) && number(0, &f.ms, 0, 600000) && code(1);
        break;
    case Kind::Chunks:
        // Both numbers are required: the count (1 to 100000) and the delay in ms.
        ok = count(2, 2) && number(0, &f.count, 1, 100000) && number(1, &f.ms, 0, 600000);
        break;
    case Kind::BadBcc:
    case Kind::Garbage:
    case Kind::Overflow:
        // count(0, 1) allows the bare name, and code(0) then passes because the argument is
        // absent.
        ok = count(0, 1) && code(0);
        break;
    case Kind::Refuse: {
        // A number is the meter's error code; any other text is sent as it stands.
        bool numeric = false;
        // The conversion only tells whether the second argument is a number; its value is taken by
        // number() below.
        args.value(1).toInt(&numeric);
        const QByteArray text = args.value(1).toLatin1();
        // Free text must be non-empty printable ASCII without parentheses.
        const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != '(' && c != ')';
        });
        // "refuse=0100000A:12" stores count 12; "refuse=0100000A:busy" stores text "busy";
        // "refuse=0100000A:-5" is numeric but out of range, so it fails rather than being sent as
        // text.
        ok = count(2, 2) && code(0) && (numeric ? number(1, &f.count, 0, 99) : printable);
        if (!numeric)
            f.text = text;
        break;
    }
    case Kind::Repeat:
        ok = count(1, 2) && number(0, &f.count, 0, 1000000) && code(1);
        break;
    }
    if (!ok)
        return fail("bad arguments (see --help)");
    return f;
}

// Rebuilds the text form parse accepts from the stored fields, so a printed fault can be parsed
// back.
QString Fault::toString() const
{
    QString name;
    for (const FaultName& n : kFaultNames) {
        if (n.kind == kind)
            name = QLatin1String(n.name);
    }
    const QString c = QString::fromLatin1(code);
    // The code follows ':' when the name already carries an argument and '=' when it stands alone,
    // e.g. "bad-bcc=0100000A" but "delay=500:0100000A".
    auto withCode = [&](QString s) {
        return c.isEmpty() ? s : s + (s.contains('=') ? ":" : "=") + c;
    };
    switch (kind) {
    case Kind::Silence:
    case Kind::ForeignId:
    case Kind::AnyAddress:
        return name;
    case Kind::BadOption:
        return text.isEmpty() ? name : name + '=' + QString::fromLatin1(text);
    case Kind::BadAnswer:
        return withCode(name + '=' + QString::fromLatin1(text));
    case Kind::RepeatEvery:
        return withCode(QString("%1=%2").arg(name).arg(ms));
    case Kind::SilenceAfter:
    case Kind::DropAfter:
        return QString("%1=%2").arg(name).arg(count);
    case Kind::Delay:
        return withCode(QString("%1=%2").arg(name).arg(ms));
    case Kind::Chunks:
        return QString("%1=%2:%3").arg(name).arg(count).arg(ms);
    case Kind::BadBcc:
    case Kind::Garbage:
    case Kind::Overflow:
        return withCode(name);
    case Kind::Refuse:
        return text.isEmpty() ? QString("%1=%2:%3").arg(name, c).arg(count)
                              : QString("%1=%2:%3").arg(name, c, QString::fromLatin1(text));
    case Kind::Repeat:
        return withCode(QString("%1=%2").arg(name).arg(count));
    }
    return name;
}

// ---------------------------------------------------------------------------------------------
// Transcript

QString printableBytes(const QByteArray& bytes)
{
    // Control bytes that have a name are shown as it; every other non-printable byte as two
    // upper-case hex digits, e.g. 0x1B as "<1B>".
    static const QHash<int, QString> names = {{0x01, "<SOH>"}, {0x02, "<STX>"}, {0x03, "<ETX>"},
                                              {0x04, "<EOT>"}, {0x06, "<ACK>"}, {0x15, "<NAK>"},
                                              {0x0D, "<CR>"},  {0x0A, "<LF>"}};
    QString s;
    for (char ch : bytes) {
        // Taken as quint8 so bytes above 0x7F are not negative and fall into the hex branch.
        const int b = quint8(ch);
        if (b >= 0x20 && b < 0x7F)
            s += QChar(b);
        else
            s += names.value(b, QString("<%1>").arg(b, 2, 16, QChar('0')).toUpper());
    }
    return s;
}

QString TranscriptEntry::toLine() const
{
    // Indexed by int(kind), so this order must follow the enumerators of TranscriptEntry::Kind.
    static const char* marks[] = {"C>M", "M>C", "!! ", "-- "};
    // Link and state are padded to 6 and 10 characters so columns line up; leftJustified does not
    // cut longer texts.
    QString line = QString("%1 %2 %3 %4 ")
                       .arg(time.toString("yyyy-MM-dd hh:mm:ss.zzz"), link.leftJustified(6),
                            state.leftJustified(10), QLatin1String(marks[int(kind)]));
    if (!text.isEmpty())
        line += text;
    // Bytes follow the text after ": ", or stand alone when there is no text.
    if (!bytes.isEmpty())
        line += (text.isEmpty() ? "" : ": ") + printableBytes(bytes);
    return line;
}

// ---------------------------------------------------------------------------------------------
// Pseudo-terminal

namespace {

// Turns a termios speed constant back into bits per second; an unknown constant is returned as its
// raw value.
int baudOf(speed_t s)
{
    switch (s) {
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return int(s);
    }
}

// The master side of a pseudo-terminal. When the client closes its side the kernel reports a
// hang-up on every poll; the port then stops reading and looks every 50 ms whether a client
// has opened the terminal again.
class PtyPort : public QObject
{
public:
    // Called for every chunk read, without a null check, so it must be set before the event loop
    // delivers data; onClosed is optional.
    std::function<void(const QByteArray&)> onData;
    std::function<void()> onClosed;

    // While the client is gone, each tick polls without waiting; once POLLHUP clears, a client
    // holds the terminal open again and reading resumes.
    explicit PtyPort(QObject* parent) : QObject(parent)
    {
        m_reopen.setInterval(50);
        connect(&m_reopen, &QTimer::timeout, this, [this] {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
                m_reopen.stop();
                m_gone = false;
                m_reader->setEnabled(true);
            }
        });
    }

    ~PtyPort() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    QString open(QString* error)
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        // On failure an open descriptor is left in m_fd and closed by the destructor when the
        // caller deletes the port.
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0 ||
            ::ptsname_r(m_fd, name, sizeof name) != 0) {
            if (error)
                *error =
                    QString("pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return {};
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        // Raw, so that nothing echoes or translates before a client sets its own format.
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        // CLOCAL ignores modem control lines and CREAD enables the receiver, so a client opening
        // the other side is not held up waiting for a carrier.
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(m_fd, TCSANOW, &t);
        // Reading starts at once; the writer stays off until a write leaves bytes that could not
        // be sent.
        m_reader = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_reader, &QSocketNotifier::activated, this, [this] { readable(); });
        m_writer = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writer->setEnabled(false);
        connect(m_writer, &QSocketNotifier::activated, this, [this] { flush(); });
        return QString::fromLocal8Bit(name);
    }

    // Bytes written while no client is attached are dropped, not queued for the next client.
    void write(const QByteArray& bytes)
    {
        if (m_gone)
            return;
        m_pending += bytes;
        flush();
    }

    // The speed the client set on its side (the master reports the terminal's settings).
    int baud() const
    {
        termios t{};
        // Reports 0 if the settings cannot be read.
        return ::tcgetattr(m_fd, &t) == 0 ? baudOf(::cfgetospeed(&t)) : 0;
    }

private:
    // Drains the terminal until read would block; on the master side, 0 or EIO means no client
    // holds the terminal open.
    void readable()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                onData(QByteArray(buf, n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno == EIO)
                clientGone();
            return;
        }
    }

    // Stops both notifiers, because the hang-up would otherwise keep them firing, and leaves the
    // reopen timer to notice a new client.
    void clientGone()
    {
        m_reader->setEnabled(false);
        m_writer->setEnabled(false);
        m_pending.clear();
        ::tcflush(m_fd, TCOFLUSH); // what the client did not read must not greet the next one
        m_gone = true;
        m_reopen.start();
        if (onClosed)
            onClosed();
    }

    // Writes as much as the terminal takes and keeps the rest; on EAGAIN the write notifier
    // retries when there is room, and any other error discards what is pending.
    void flush()
    {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_pending.constData(), size_t(m_pending.size()));
            if (n > 0) {
                m_pending.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno != EAGAIN)
                    m_pending.clear();
                break;
            }
        }
        // The write notifier is enabled only while bytes are pending, so it does not fire for an
        // idle terminal.
        m_writer->setEnabled(!m_pending.isEmpty());
    }

    int m_fd = -1;
    bool m_gone = false;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QByteArray m_pending;
    QTimer m_reopen;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct MeterSim::Core : SimCore
{
    using SimCore::SimCore;
    // Servers and terminal ports; deleting one also deletes its child sockets, sessions and modem.
    QList<QObject*> links; // children of the MeterSim
    // Only counts up, so TCP links are named tcp#1, tcp#2 and so on for the life of the simulator.
    int connections = 0;
};

MeterSim::MeterSim(const Options& options, QObject* parent)
    : QObject(parent), d(std::make_unique<Core>(this, options))
{
}

// Deleting the links here, while d still exists, removes the sessions and modems that refer to the
// core before the core itself goes.
MeterSim::~MeterSim()
{
    closeLinks();
}

// Returns the port actually bound, which is how a caller learns it after asking for port 0.
std::optional<quint16> MeterSim::listenTcp(const QHostAddress& host, quint16 port, QString* error)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(host, port)) {
        if (error)
            *error = server->errorString();
        delete server;
        return std::nullopt;
    }
    d->links.append(server);
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        // Takes every pending connection, since one signal can stand for several.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            const QString link = QString("tcp#%1").arg(++d->connections);
            Session::Io io;
            // Writes after the socket has left the connected state are ignored.
            io.write = [socket](const QByteArray& bytes) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(bytes);
            };
            io.drop = [socket] { socket->disconnectFromHost(); };
            // Parented to the socket with no speed-switch delay, so the session is deleted
            // together with the socket's deleteLater.
            auto* session = new Session(*d, link, io, 0, socket);
            d->record(TranscriptEntry::Kind::Note, link, session->stateName(), {},
                      QString("connection from %1:%2")
                          .arg(socket->peerAddress().toString())
                          .arg(socket->peerPort()));
            connect(socket, &QTcpSocket::readyRead, session,
                    [socket, session] { session->receive(socket->readAll()); });
            // The closing note is recorded before the socket (and with it the session) is
            // scheduled for deletion.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, session, link] {
                d->record(TranscriptEntry::Kind::Note, link, session->stateName(), {},
                          "connection closed");
                socket->deleteLater();
            });
        }
    });
    return server->serverPort();
}

// For a link the caller drives itself: its bytes go in through receiveOn, and the session lives as
// long as the given parent, not in links.
QObject* MeterSim::attachConnection(const QString& link,
                                    std::function<void(const QByteArray&)> write,
                                    std::function<void()> drop, QObject* parent)
{
    Session::Io io;
    io.write = std::move(write);
    io.drop = std::move(drop);
    auto* session = new Session(*d, link, io, 0, parent);
    d->record(TranscriptEntry::Kind::Note, link, session->stateName(), {}, "connection");
    return session;
}

void MeterSim::receiveOn(QObject* connection, const QByteArray& bytes)
{
    // The handle must be one returned by attachConnection; anything else is cast blindly.
    static_cast<Session*>(connection)->receive(bytes);
}

// Unlike TCP, this session can read the client's speed from the terminal and uses the configured
// speed-switch delay.
QString MeterSim::openPty(QString* error)
{
    auto* pty = new PtyPort(this);
    const QString path = pty->open(error);
    if (path.isEmpty()) {
        delete pty;
        return {};
    }
    d->links.append(pty);
    Session::Io io;
    io.write = [pty](const QByteArray& bytes) { pty->write(bytes); };
    io.baud = [pty] { return pty->baud(); };
    auto* session = new Session(*d, "pty", io, d->options.speedSwitchDelayMs, pty);
    pty->onData = [session](const QByteArray& bytes) { session->receive(bytes); };
    // Closing the client side restarts the dialogue on the same session rather than ending it.
    pty->onClosed = [session] { session->restart("the client closed the terminal"); };
    d->record(TranscriptEntry::Kind::Note, "pty", session->stateName(), {}, "terminal " + path);
    return path;
}

// Same terminal setup as openPty, but the bytes go to a Modem.
QString MeterSim::openModemPty(QString* error)
{
    auto* pty = new PtyPort(this);
    const QString path = pty->open(error);
    if (path.isEmpty()) {
        delete pty;
        return {};
    }
    d->links.append(pty);
    auto* modem = new Modem(
        *d, [pty](const QByteArray& bytes) { pty->write(bytes); }, pty);
    pty->onData = [modem](const QByteArray& bytes) { modem->receive(bytes); };
    pty->onClosed = [modem] { modem->clientClosed(); };
    d->record(TranscriptEntry::Kind::Note, "modem", "modem-command", {}, "terminal " + path);
    return path;
}

// Attached connections are not in links and stay alive.
void MeterSim::closeLinks()
{
    qDeleteAll(d->links);
    d->links.clear();
}

const Options& MeterSim::options() const
{
    return d->options;
}
Capabilities MeterSim::capabilities() const
{
    return d->data.caps();
}
// Replaces the whole list, whereas addFault appends to it.
void MeterSim::setFaults(const QList<Fault>& faults)
{
    d->options.faults = faults;
}
void MeterSim::addFault(const Fault& fault)
{
    d->options.faults.append(fault);
}
QList<Fault> MeterSim::faults() const
{
    return d->options.faults;
}
void MeterSim::setSpeedCheck(SpeedCheck check)
{
    d->options.speedCheck = check;
}
void MeterSim::setParity(bool on)
{
    d->options.parity = on;
}
void MeterSim::setModemResult(ModemResult result)
{
    d->options.modemResult = result;
}
void MeterSim::setModemEcho(bool on)
{
    d->options.modemEcho = on;
}

QList<TranscriptEntry> MeterSim::transcript() const
{
    return d->transcript;
}

// Only Violation entries, already formatted as transcript lines.
QStringList MeterSim::violations() const
{
    QStringList list;
    for (const TranscriptEntry& e : d->transcript) {
        if (e.kind == TranscriptEntry::Kind::Violation)
            list.append(e.toLine());
    }
    return list;
}

QString MeterSim::transcriptText() const
{
    QStringList lines;
    for (const TranscriptEntry& e : d->transcript)
        lines.append(e.toLine());
    return lines.join('\n');
}

void MeterSim::clearTranscript()
{
    d->clearTranscript();
}

qsizetype MeterSim::transcriptMemory() const
{
    return d->transcriptBytes;
}

// On failure the file in use, if any, is kept; the file is appended to, never truncated.
bool MeterSim::setTranscriptFile(const QString& path, QString* error)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = QString("%1: %2").arg(path, file->errorString());
        return false;
    }
    d->transcriptFile = std::move(file);
    return true;
}

// A code that does not parse gets Reply{1, {}} without reaching the meter data.
Reply MeterSim::read(const QByteArray& wireCode) const
{
    const auto code = WireCode::parse(wireCode);
    return code ? d->data.read(*code) : Reply{1, {}};
}

// Only a successful write is passed on to the core through stored().
Reply MeterSim::write(const QByteArray& wireCode, const QByteArray& value)
{
    const auto code = WireCode::parse(wireCode);
    if (!code)
        return {1, {}};
    const Reply reply = d->data.write(*code, value);
    if (reply.ok())
        d->stored(*code);
    return reply;
}

// A code that does not parse is ignored without notice.
void MeterSim::setOverride(const QByteArray& wireCode, const QByteArray& value)
{
    if (const auto code = WireCode::parse(wireCode))
        d->data.setOverride(*code, value);
}

void MeterSim::clearOverrides()
{
    d->data.clearOverrides();
}

QDateTime MeterSim::meterClock() const
{
    return d->data.now();
}

// Kept as an offset from the system clock, so the meter clock keeps running; a clock set one hour
// ahead gives an offset of 3600000 ms.
void MeterSim::setMeterClock(const QDateTime& clock)
{
    d->data.setClockOffsetMs(QDateTime::currentDateTime().msecsTo(clock));
}

// With speedChar '5' and the three-phase model this gives "/BRV5SARNKT301.2001"; the foreign model
// or a ForeignId fault gives the foreign prefix and type text instead.
QByteArray MeterSim::identificationLine() const
{
    const char z = d->options.speedChar;
    if (d->options.model == Model::Foreign || d->fault(Fault::Kind::ForeignId))
        return "/XYZ" + QByteArray(1, z) + modelTypeText(Model::Foreign);
    return "/BRV" + QByteArray(1, z) + modelTypeText(d->options.model);
}

QJsonObject MeterSim::saveState() const
{
    return d->data.saveState();
}

bool MeterSim::loadState(const QJsonObject& state, QString* error)
{
    return d->data.loadState(state, error);
}

// A missing file is accepted and nothing is loaded; an existing one must be a JSON object that
// loadState accepts.
bool MeterSim::useStateFile(const QString& path, QString* error)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QString("%1: %2").arg(path, file.errorString());
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        QString why;
        // The message carries the JSON parse error when the text is not an object, and loadState's
        // reason otherwise.
        if (!doc.isObject() || !d->data.loadState(doc.object(), &why)) {
            if (error)
                *error =
                    QString("%1: %2").arg(path, doc.isObject() ? why : parseError.errorString());
            return false;
        }
    }
    // A meter that acknowledges writes it cannot keep would lie to its client: the file must
    // be writable before the first write arrives (a trial that leaves the file as it is).
    QSaveFile trial(path);
    // QSaveFile writes to a temporary file, and cancelWriting discards it, so the state file
    // itself is not touched by the trial.
    if (!trial.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QString("%1: %2").arg(path, trial.errorString());
        return false;
    }
    trial.cancelWriting();
    // The path is kept only after both the load and the trial have succeeded.
    d->stateFile = path;
    return true;
}

} // namespace sarn::sim
