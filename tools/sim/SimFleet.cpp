/*
 * Runs a fleet of emulated meters behind loopback TCP gateways, each gateway carrying several
 * meters the way one shared line would. start() builds every gateway with its MeterSim instances
 * and an ephemeral-port server. A gateway gives the line to one connection at a time and reads the
 * address in each sign-on to pick the meter dialogue that gets the following bytes. When paceBaud
 * is positive, both directions pass through one queue that holds each item for its wire time plus
 * the meter's reaction. Gateway events call changed(), which rewrites the JSON manifest either at
 * once or after a 500 ms delay.
 */
#include "SimFleet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

namespace sarn::sim {

namespace {

// Removes bit 7 from each byte so that sign-ons and control characters are found whether or not
// the client sends software parity.
QByteArray stripped(QByteArray bytes)
{
    for (char& c : bytes)
        c = char(c & 0x7F);
    return bytes;
}

// Speed of a mode C speed character; 0 when it names none.
int baudOfSpeedChar(char z)
{
    // Index is the speed character, so '5' gives 9600 and '0' gives 300.
    static const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
    return z >= '0' && z <= '6' ? rates[z - '0'] : 0;
}

} // namespace

// Accepts "GxM", e.g. "3x20" gives 3 gateways of 20 meters each; "0x5" matches the pattern but
// fails the range check.
bool parseFleetSize(const QString& text, int* gateways, int* meters)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,4})[xX]([0-9]{1,4})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return false;
    *gateways = m.captured(1).toInt();
    *meters = m.captured(2).toInt();
    return *gateways >= 1 && *meters >= 1 && *gateways <= 9999 && *meters <= 9999;
}

// One-based and zero-padded, so gateway 0 meter 2 gets "00010003"; this is the address a sign-on
// must name.
QByteArray fleetAddress(int gateway, int meter)
{
    return QByteArray::number(gateway + 1).rightJustified(4, '0') +
           QByteArray::number(meter + 1).rightJustified(4, '0');
}

// One loopback line with several meters on it; only one client session owns the line at a time.
struct SimFleet::Gateway : QObject
{
    // One transfer on the paced line, in either direction.
    struct Item
    {
        bool toMeter = true;
        QByteArray bytes;
        QPointer<QObject> target; // the meter's dialogue (to the meter) or the socket
        // Clock time when the item was queued; the line never starts it earlier.
        qint64 earliestNs = 0;
        bool signOn = false;   // starts at the line's first speed
        int baudAfter = 0;     // an option select: the speed from the next item on
        qint64 reactionNs = 0; // part of the wait that is the meter's reaction
    };

    // Uses a precise single-shot timer because item times are counted in nanoseconds and the only
    // callback it needs is the end of the current item.
    Gateway(SimFleet* fleet, int index) : fleet(fleet), index(index)
    {
        clock.start();
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] { deliver(); });
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                accept(s);
        });
    }

    // A connection that arrives while a session runs counts as an overlap and is reported at once;
    // depending on queueBusy it is dropped or kept until the line frees.
    void accept(QTcpSocket* socket)
    {
        socket->setParent(this);
        if (active) {
            ++overlaps;
            const QString text =
                QString("overlap: gateway %1 (127.0.0.1:%2) got a second connection while a "
                        "session runs; %3")
                    .arg(index + 1)
                    .arg(server.serverPort())
                    .arg(fleet->m_options.queueBusy ? "queued" : "refused");
            emit fleet->overlap(text);
            fleet->changed(true);
            if (!fleet->m_options.queueBusy) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            // A waiting socket that hangs up before its turn is removed from the list so it is
            // never activated.
            waiting.append(socket);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (socket != active) {
                    waiting.removeAll(socket);
                    socket->deleteLater();
                }
            });
            return;
        }
        activate(socket);
    }

    // Each session starts from a clean line: no half-read sign-on, no selected meter, the sign-on
    // speed, and no answer still owed.
    void activate(QTcpSocket* socket)
    {
        active = socket;
        ++sessions;
        hold.clear();
        dialogues.clear();
        current = nullptr;
        baud = fleet->m_options.paceBaud;
        answered = true;
        switchPending = false;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket == active)
                fromClient(socket->readAll());
        });
        // When the owner leaves, its queued items are discarded, and the first waiting socket that
        // is still connected takes over. Its data is read by hand because readyRead is connected
        // only at activation.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (socket != active)
                return;
            active = nullptr;
            queue.clear();
            timer.stop();
            socket->deleteLater();
            fleet->changed(false);
            while (!waiting.isEmpty()) {
                QTcpSocket* next = waiting.takeFirst();
                if (next->state() == QAbstractSocket::ConnectedState) {
                    activate(next);
                    if (next->bytesAvailable())
                        fromClient(next->readAll());
                    break;
                }
            }
        });
        fleet->changed(false);
    }

    // Opens a meter dialogue on first use within a session. It is parented to the active socket,
    // so it is deleted with that socket and its QPointer becomes null.
    QObject* dialogueFor(const QByteArray& address)
    {
        const auto m = byAddress.constFind(address);
        if (m == byAddress.constEnd())
            return nullptr; // nobody on the line has this address: no answer
        QPointer<QObject>& d = dialogues[*m];
        // The write callback captures the socket of this session, so a late answer from an old
        // dialogue is ignored in fromMeter.
        if (!d) {
            QPointer<QTcpSocket> socket = active;
            const QString link =
                QString("gw%1#%2 %3").arg(index + 1).arg(sessions).arg(QString(address));
            d = meters[*m]->attachConnection(
                link, [this, socket](const QByteArray& bytes) { fromMeter(socket, bytes); },
                [socket] {
                    if (socket)
                        socket->disconnectFromHost();
                },
                active);
        }
        return d;
    }

    // What the client sent: the sign-ons choose the meter the following bytes go to.
    void fromClient(const QByteArray& bytes)
    {
        // hold keeps bytes that cannot be routed yet. Each pass forwards what comes before a
        // sign-on to the current meter, then routes the complete sign-on line.
        hold += bytes;
        for (;;) {
            const QByteArray plain = stripped(hold);
            const qsizetype start = plain.indexOf("/?");
            if (start < 0) {
                // A trailing '/' may be the first half of a "/?" that is split across reads, so it
                // is held back.
                const qsizetype keep = plain.endsWith('/') ? 1 : 0;
                toMeter(hold.left(hold.size() - keep), false);
                hold = hold.right(keep);
                return;
            }
            if (start > 0)
                toMeter(hold.left(start), false);
            const qsizetype end = plain.indexOf('\n', start);
            // A sign-on without its line feed waits, so the meter is not chosen on a partial
            // address.
            if (end < 0) {
                hold = hold.mid(start);
                return;
            }
            // For "/?00010003!\r\n", bang is 10 and the address is bytes 2 to 9, "00010003". A
            // sign-on without '!' or with an empty address sets no target, so its bytes reach no
            // meter.
            const qsizetype bang = plain.indexOf('!', start);
            const QByteArray address =
                bang > start && bang < end ? plain.mid(start + 2, bang - start - 2) : QByteArray();
            current = address.isEmpty() ? nullptr : dialogueFor(address);
            toMeter(hold.mid(start, end + 1 - start), true);
            hold = hold.mid(end + 1);
        }
    }

    void toMeter(const QByteArray& bytes, bool signOn)
    {
        if (bytes.isEmpty())
            return;
        bytesToMeters += bytes.size();
        Item item;
        item.toMeter = true;
        item.bytes = bytes;
        item.target = current;
        item.signOn = signOn;
        item.earliestNs = clock.nsecsElapsed();
        const QByteArray plain = stripped(bytes);
        const qsizetype ack = plain.indexOf(char(0x06));
        // Detects an option select, ACK '0' speed-char; ACK "051" records 9600 as the speed for
        // the items after it.
        if (ack >= 0 && ack + 2 < plain.size() && plain[ack + 1] == '0')
            item.baudAfter = baudOfSpeedChar(plain[ack + 2]);
        enqueue(std::move(item));
    }

    void fromMeter(const QPointer<QTcpSocket>& socket, const QByteArray& bytes)
    {
        // Drops output from dialogues of a finished session.
        if (!socket || socket != active || bytes.isEmpty())
            return;
        bytesFromMeters += bytes.size();
        Item item;
        item.toMeter = false;
        item.bytes = bytes;
        item.target = socket.data();
        item.earliestNs = clock.nsecsElapsed();
        enqueue(std::move(item));
    }

    void enqueue(Item item)
    {
        // When pacing is off, items go straight through, with no queue and no timing.
        if (fleet->m_options.paceBaud <= 0) {
            send(item);
            fleet->changed(false);
            return;
        }
        queue.push_back(std::move(item));
        pump();
    }

    void send(const Item& item)
    {
        if (!item.target)
            return;
        if (item.toMeter)
            MeterSim::receiveOn(item.target, item.bytes);
        else if (auto* s = qobject_cast<QTcpSocket*>(item.target.data());
                 s && s->state() == QAbstractSocket::ConnectedState)
            s->write(item.bytes);
    }

    // The line carries one item at a time; the first answer after a request waits for the
    // meter's reaction.
    void pump()
    {
        // Only one item is in flight; the rest wait until deliver() finishes it.
        if (timer.isActive() || queue.empty())
            return;
        Item& item = queue.front();
        // A sign-on is always sent at the line's initial speed, so a new sign-on undoes an earlier
        // switch.
        if (item.signOn)
            baud = fleet->m_options.paceBaud;
        qint64 start = std::max({clock.nsecsElapsed(), lineFreeNs, item.earliestNs});
        // Only the first meter item after a request pays the reaction time, counted from the end
        // of that request. After an option select it is speedSwitchDelayMs rather than
        // answerTimeMs.
        if (!item.toMeter && !answered) {
            const int ms = switchPending ? fleet->m_options.meter.speedSwitchDelayMs
                                         : fleet->m_options.answerTimeMs;
            item.reactionNs = qint64(ms) * 1000000;
            start = std::max(start, lastToMeterEndNs + item.reactionNs);
            answered = true;
            switchPending = false;
        }
        // Ten bits per byte, rounded up: 15 bytes at 300 Bd take 500,000,000 ns (500 ms).
        const qint64 duration = (qint64(item.bytes.size()) * 10 * 1000000000LL + baud - 1) / baud;
        endNs = start + duration;
        // Wire time includes the reaction, so wire_ms is how long the line stayed busy.
        wireNs += duration + item.reactionNs;
        arm();
    }

    void arm()
    {
        const qint64 left = endNs - clock.nsecsElapsed();
        // Rounds up to whole milliseconds, e.g. 1.5 ms left starts a 2 ms timer.
        timer.start(left <= 0 ? 0 : int((left + 999999) / 1000000));
    }

    void deliver()
    {
        if (queue.empty())
            return;
        if (clock.nsecsElapsed() < endNs) { // a timer may fire a little early
            arm();
            return;
        }
        Item item = std::move(queue.front());
        queue.pop_front();
        // Line state is updated before send(), because a meter may answer synchronously in
        // receiveOn and its pump() must see answered false and the new speed.
        lineFreeNs = endNs;
        if (item.toMeter) {
            lastToMeterEndNs = endNs;
            answered = false;
            if (item.baudAfter > 0) {
                switchPending = true;
                baud = item.baudAfter;
            }
        }
        send(item);
        fleet->changed(false);
        pump();
    }

    QJsonObject toJson() const
    {
        QJsonArray addresses;
        for (const auto& m : meters)
            addresses.append(QString::fromLatin1(m->options().address));
        // 64-bit counters are written as doubles, since JSON numbers are doubles.
        return QJsonObject{{"gateway", index + 1},
                           {"host", "127.0.0.1"},
                           {"port", int(server.serverPort())},
                           {"addresses", addresses},
                           {"sessions", sessions},
                           {"overlaps", overlaps},
                           {"busy", active != nullptr},
                           {"bytes_to_meters", double(bytesToMeters)},
                           {"bytes_from_meters", double(bytesFromMeters)},
                           {"wire_ms", double(wireNs) / 1e6}};
    }

    SimFleet* fleet;
    int index;
    QTcpServer server;
    std::vector<std::unique_ptr<MeterSim>> meters;
    QHash<QByteArray, int> byAddress;
    QPointer<QTcpSocket> active;
    QList<QTcpSocket*> waiting;
    // Keyed by the meter's index in meters.
    QHash<int, QPointer<QObject>> dialogues; // of the active connection, children of its socket
    QPointer<QObject> current;
    QByteArray hold;
    int sessions = 0;
    int overlaps = 0;
    qint64 bytesToMeters = 0;
    qint64 bytesFromMeters = 0;
    // The paced line.
    std::deque<Item> queue;
    QTimer timer;
    QElapsedTimer clock;
    // Current line speed; it changes after an option select and goes back to paceBaud at each
    // sign-on.
    int baud = 0;
    qint64 lineFreeNs = 0;
    qint64 lastToMeterEndNs = 0;
    qint64 endNs = 0;
    qint64 wireNs = 0;
    bool answered = true;
    bool switchPending = false;
};

SimFleet::SimFleet(const FleetOptions& options, QObject* parent)
    : QObject(parent), m_options(options)
{
    // Coalesces manifest updates: changes within 500 ms of the first one share a single write.
    m_manifestTimer = new QTimer(this);
    m_manifestTimer->setSingleShot(true);
    m_manifestTimer->setInterval(500);
    connect(m_manifestTimer, &QTimer::timeout, this, [this] { writeManifest(); });
}

SimFleet::~SimFleet() = default;

bool SimFleet::start(QString* error)
{
    // A listen failure returns at once, leaving the gateways already built in place.
    for (int g = 0; g < m_options.gateways; ++g) {
        auto gw = std::make_unique<Gateway>(this, g);
        for (int m = 0; m < m_options.metersPerGateway; ++m) {
            Options o = m_options.meter;
            o.address = fleetAddress(g, m);
            // Every meter its own history.
            o.seed = m_options.meter.seed ^ (quint64(g * 10007 + m + 1) * 0x9E3779B97F4A7C15ULL);
            // Per-meter transcript memory is capped low because a fleet can hold up to 9999 × 9999
            // meters.
            o.transcriptMemoryLimit = 64 * 1024;
            gw->byAddress.insert(o.address, m);
            gw->meters.push_back(std::make_unique<MeterSim>(o));
        }
        if (!gw->server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
            if (error)
                *error = QString("gateway %1: %2").arg(g + 1).arg(gw->server.errorString());
            return false;
        }
        m_gateways.push_back(std::move(gw));
    }
    return true;
}

int SimFleet::gatewayCount() const
{
    return int(m_gateways.size());
}

// The gateway index must lie between 0 and gatewayCount() - 1, since there is no bounds check; the
// same holds for addresses() and meter().
quint16 SimFleet::port(int gateway) const
{
    return m_gateways[gateway]->server.serverPort();
}

QList<QByteArray> SimFleet::addresses(int gateway) const
{
    QList<QByteArray> list;
    for (const auto& m : m_gateways[gateway]->meters)
        list.append(m->options().address);
    return list;
}

MeterSim& SimFleet::meter(int gateway, int meterIndex)
{
    return *m_gateways[gateway]->meters[meterIndex];
}

int SimFleet::overlaps() const
{
    int n = 0;
    for (const auto& g : m_gateways)
        n += g->overlaps;
    return n;
}

QJsonObject SimFleet::manifest() const
{
    QJsonArray gateways;
    for (const auto& g : m_gateways)
        gateways.append(g->toJson());
    return QJsonObject{{"pace_baud", m_options.paceBaud},
                       {"busy", m_options.queueBusy ? "queue" : "refuse"},
                       {"overlaps", overlaps()},
                       {"gateways", gateways}};
}

bool SimFleet::setManifestFile(const QString& path, QString* error)
{
    m_manifest = path;
    return writeManifest(error);
}

// With no manifest path set this does nothing and succeeds. QSaveFile replaces the file only on
// commit(), so readers see either the old manifest or the new one, never a partial file.
bool SimFleet::writeManifest(QString* error) const
{
    if (m_manifest.isEmpty())
        return true;
    QSaveFile f(m_manifest);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(QJsonDocument(manifest()).toJson(QJsonDocument::Indented)) < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

// Connects only the meters that exist now, so it must follow start(). Each line is flushed at once
// so the file stays current while the fleet runs.
bool SimFleet::setTranscriptFile(const QString& path, QString* error)
{
    m_transcript = new QFile(path, this);
    if (!m_transcript->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = m_transcript->errorString();
        return false;
    }
    for (const auto& g : m_gateways)
        for (const auto& m : g->meters)
            connect(m.get(), &MeterSim::transcriptAdded, this, [this](const TranscriptEntry& e) {
                m_transcript->write(e.toLine().toUtf8() + '\n');
                m_transcript->flush();
            });
    return true;
}

// now is used for overlaps, which are written immediately; other changes start the timer only if
// it is idle, so a steady stream of changes still writes once every 500 ms.
void SimFleet::changed(bool now)
{
    if (m_manifest.isEmpty())
        return;
    if (now)
        writeManifest();
    else if (!m_manifestTimer->isActive())
        m_manifestTimer->start();
}

} // namespace sarn::sim
