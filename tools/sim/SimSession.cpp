/*
 * Emulates the meter's side of the line: SimCore holds one meter's data, options, fault list and a
 * memory-bounded transcript, shared by reference with every Session and Modem that serves it. A
 * Session takes raw bytes through receive, checks parity, and parse splits them into sign-on
 * lines, option selects and SOH frames that drive the state Idle → Identified → Password → Full or
 * ReadOnly. Each reply goes through answer, which applies the faults, splits it into timed pieces
 * and queues them; pump and sendNext hand the pieces to the Io callbacks one by one. A Modem wraps
 * a Session behind Hayes-style command mode, dialling and the "+++" escape, forwarding to it only
 * in data mode.
 */
#include "SimSession.h"

#include "SimFrames.h"

#include <QJsonDocument>
#include <QSaveFile>

namespace sarn::sim {

using namespace frame;

namespace {

// receive restarts the timer after every chunk that leaves input unparsed, so the 1.5 s count from
// the last byte received, not from the start of the frame.
constexpr int kFrameTimeoutMs = 1500; // a frame that stops for this long is thrown away
// parse waits for ETX plus the BCC; once more than this many bytes are buffered without both, the
// whole buffer is discarded.
constexpr int kMaxFrame = 1024;
// In Modem::receive a chunk of only "+" counts toward an escape only after at least kEscapeLeadMs
// without data; the third "+" arms a kEscapeGuardMs timer, and any other byte before it fires
// cancels the escape and passes the pluses to the session as data.
constexpr int kEscapeGuardMs = 1000; // silence after "+++" before the modem takes it
constexpr int kEscapeLeadMs = 500;   // silence before "+++"

// Maps the speed character of the identification and option select to a rate: '0' to '4' give 300
// to 4800 and '5' to '9' all give 9600, so '5' → 9600. Anything else gives 0, which checkSpeed
// treats as nothing to check.
int speedOfChar(char z)
{
    static constexpr int speeds[] = {300, 600, 1200, 2400, 4800};
    if (z >= '0' && z <= '4')
        return speeds[z - '0'];
    return z >= '5' && z <= '9' ? 9600 : 0;
}

// Password frames and password writes with the password and the BCC replaced by "*".
QByteArray maskPasswords(const QByteArray& frame)
{
    // mid(1, 2) is the two command letters after SOH; for W1 the wire code sits at bytes 4 to 11,
    // after SOH, "W1" and STX, hence the size test.
    const bool login = frame.mid(1, 2) == "P1";
    const bool write =
        frame.mid(1, 2) == "W1" && frame.size() > 12 &&
        MeterData::isPasswordCode(WireCode::parse(frame.mid(4, 8)).value_or(WireCode()));
    if (!login && !write)
        return frame;
    QByteArray masked = frame;
    // Everything between the first "(" and the last ")" becomes "*", so SOH "P1" STX "(12345678)"
    // ETX BCC is logged as "(********)" ETX "*". Without "(" the loop does nothing, but the BCC is
    // still masked.
    const qsizetype open = masked.indexOf('('), close = masked.lastIndexOf(')');
    for (qsizetype i = open + 1; open >= 0 && i < close; ++i)
        masked[i] = '*';
    masked.back() = '*'; // the BCC would tell something about the password
    return masked;
}

// What an entry holds in memory, near enough to bound the transcript by.
qsizetype entryMemory(const TranscriptEntry& e)
{
    // The QString members count two bytes per character, as QString stores UTF-16.
    return qsizetype(sizeof(TranscriptEntry)) + e.bytes.size() +
           2 * (e.link.size() + e.state.size() + e.text.size());
}

QByteArray garbage()
{
    // A fixed run of printable bytes with no SOH, STX, ETX or ACK in it, sent in place of an
    // answer under fault garbage.
    return QByteArray("?x#~%&*=?x#~%&*=");
}

} // namespace

// ---------------------------------------------------------------------------------------------

SimCore::SimCore(MeterSim* owner, const Options& o)
    : q(owner), options(o),
      data(o.model, o.capabilities.value_or(defaultCapabilities(o.model)), o.seed)
{
    data.setAddress(o.address);
    data.setPasswords(o.password, o.readPassword);
    // Hours become milliseconds: an offset of 1.5 h gives 5400000 ms.
    data.setClockOffsetMs(qint64(o.clockOffsetHours * 3600000.0));
}

void SimCore::record(TranscriptEntry::Kind kind, const QString& link, const QString& state,
                     const QByteArray& bytes, const QString& text)
{
    TranscriptEntry e{QDateTime::currentDateTime(), kind, link, state, bytes, text};
    transcript.append(e);
    transcriptBytes += entryMemory(e);
    // A long run, or a client that sends garbage without end, keeps the memory bounded: the
    // oldest half goes, and the list gives its room back.
    if (transcriptBytes > options.transcriptMemoryLimit) {
        // Trims from the oldest entry until the total is at most half the limit, but the last
        // entry always stays. With a limit of 1000 and entries of 300 bytes, the fourth append
        // (1200) drops three entries and leaves 300. Only the list is trimmed; the transcript file
        // keeps every line.
        qsizetype drop = 0;
        while (drop < transcript.size() - 1 && transcriptBytes > options.transcriptMemoryLimit / 2)
            transcriptBytes -= entryMemory(transcript[drop++]);
        transcript.remove(0, drop);
        transcript.squeeze();
    }
    // Flushed after each line so the file holds every entry written so far even if the process
    // ends abruptly.
    if (transcriptFile) {
        transcriptFile->write(e.toLine().toUtf8() + '\n');
        transcriptFile->flush();
    }
    emit q->transcriptAdded(e);
}

void SimCore::clearTranscript()
{
    transcript.clear();
    transcript.squeeze();
    transcriptBytes = 0;
}

// The first matching fault in the order of options.faults wins; the pointer refers into that list,
// so it stays valid only while the options are not changed.
const Fault* SimCore::fault(Fault::Kind kind, const QByteArray& code) const
{
    for (const Fault& f : options.faults) {
        if (f.kind == kind && f.matches(code))
            return &f;
    }
    return nullptr;
}

bool SimCore::saveStateFile(QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the previous state file as it was.
    QSaveFile file(stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(data.saveState()).toJson());
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

// Called only after an ACK for a successful write or execute has been queued; a failed save is
// logged as a note and does not change that answer, and valueStored is emitted either way.
void SimCore::stored(const WireCode& code)
{
    QString error;
    if (!stateFile.isEmpty() && !saveStateFile(&error))
        record(TranscriptEntry::Kind::Note, "sim", "", {},
               QString("could not save the state to %1: %2").arg(stateFile, error));
    emit q->valueStored(code.text());
}

// ---------------------------------------------------------------------------------------------

Session::Session(SimCore& core, const QString& link, Io io, int turnaroundMs, QObject* parent)
    : QObject(parent), m_core(core), m_link(link), m_io(std::move(io)), m_turnaroundMs(turnaroundMs)
{
    m_sendTimer.setSingleShot(true);
    // Delays and gaps asked for by a fault are kept to the millisecond, never 5 % short.
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &Session::sendNext);
    // Not single-shot: the nag timer repeats "F" every interval until receive or restart stops it.
    m_nagTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_nagTimer, &QTimer::timeout, this, [this] { answer("F", m_nagCode); });
    m_frameTimer.setSingleShot(true);
    // take is used rather than clearing m_in so that m_bad stays aligned with the input; the
    // parity count of the discarded bytes is not reported.
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        int bad = 0;
        const QByteArray rest = take(m_in.size(), &bad);
        violation("incomplete frame thrown away after 1.5 s", rest);
    });
}

QString Session::stateName() const
{
    switch (m_state) {
    case State::Idle:
        return "idle";
    case State::Identified:
        return "identified";
    case State::Password:
        return "password";
    case State::Full:
        return "full";
    case State::ReadOnly:
        return "read-only";
    }
    return {};
}

void Session::note(const QString& text, const QByteArray& bytes)
{
    m_core.record(TranscriptEntry::Kind::Note, m_link, stateName(), bytes, text);
}

void Session::violation(const QString& text, const QByteArray& bytes)
{
    m_core.record(TranscriptEntry::Kind::Violation, m_link, stateName(), bytes, text);
}

// Resets parsing, pending output and the per-connection fault counters: m_answers, which
// silence-after and drop-after compare against, and the repeat state. m_lastValue and m_baud keep
// their values.
void Session::restart(const QString& why)
{
    m_state = State::Idle;
    m_in.clear();
    m_bad.clear();
    m_queue.clear();
    m_sendTimer.stop();
    m_frameTimer.stop();
    m_nagTimer.stop();
    m_answers = 0;
    m_repeatFrame.clear();
    m_repeatCount = 0;
    if (!why.isEmpty())
        note(why);
}

void Session::receive(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_nagTimer.stop();
    const bool parity = m_core.options.parity;
    // With parity on, a byte with an odd number of 1 bits is flagged; with parity off, any byte
    // with bit 7 set is. Positions index m_in before the append, and bit 7 is stripped so parse
    // sees 7-bit text: 0xB0 under parity has three 1 bits, is flagged and stored as '0'.
    for (char ch : bytes) {
        const quint8 b = quint8(ch);
        if (parity ? !evenParity(b) : (b & 0x80) != 0)
            m_bad.append(m_in.size());
        m_in.append(char(b & 0x7F));
    }
    // Sampled once per chunk; without a baud callback it is 0, which turns checkSpeed off.
    m_baud = m_io.baud ? m_io.baud() : 0;
    parse();
    // Whatever parse left is an incomplete unit; it keeps the frame timer running, an empty buffer
    // stops it.
    if (m_in.isEmpty())
        m_frameTimer.stop();
    else
        m_frameTimer.start(kFrameTimeoutMs);
}

// Removes the first n bytes of the input; badBytes = how many of them had wrong parity.
QByteArray Session::take(qsizetype n, int* badBytes)
{
    *badBytes = 0;
    // Positions below n are counted as bad, the rest shift down by n to stay aligned with the
    // shortened input: with m_bad {2, 7}, take(5) gives one bad byte and leaves {2}.
    QList<qsizetype> rest;
    for (qsizetype pos : m_bad) {
        if (pos < n)
            ++*badBytes;
        else
            rest.append(pos - n);
    }
    m_bad = rest;
    const QByteArray head = m_in.left(n);
    m_in.remove(0, n);
    return head;
}

void Session::parityViolation(int badBytes, const QByteArray& bytes)
{
    if (badBytes > 0) {
        violation(m_core.options.parity
                      ? QString("%1 byte(s) with odd parity").arg(badBytes)
                      : QString("%1 byte(s) with bit 7 set while parity is off").arg(badBytes),
                  bytes);
    }
}

QString Session::speedText() const
{
    return m_baud > 0 ? QString("%1 Bd").arg(m_baud) : QString();
}

// Before the option select the client must send at the initial speed, 300 Bd for an optical check
// and 9600 Bd otherwise; afterwards at the speed of options.speedChar. With speedChar '5' and an
// optical check, the sign-on is expected at 300 Bd and frames in the programming states at 9600
// Bd. parse passes false for every line, so the option select itself is checked at the initial
// speed.
void Session::checkSpeed(bool negotiated)
{
    const SpeedCheck check = m_core.options.speedCheck;
    if (check == SpeedCheck::Off || m_baud == 0)
        return;
    const int initial = check == SpeedCheck::Optical ? 300 : 9600;
    const int expected = negotiated ? speedOfChar(m_core.options.speedChar) : initial;
    if (expected != 0 && m_baud != expected)
        violation(QString("the client sends at %1 Bd, the dialogue requires %2 Bd")
                      .arg(m_baud)
                      .arg(expected));
}

// Consumes complete units from the front of m_in and returns as soon as the head is incomplete,
// leaving it for the next chunk. Lines that start with "/" or ACK end at CR LF; frames that start
// with SOH or STX end one byte after the first ETX, the BCC.
void Session::parse()
{
    auto isStart = [](char c) { return c == '/' || c == SOH || c == STX || c == ACK; };
    while (!m_in.isEmpty()) {
        const char first = m_in[0];
        int bad = 0;
        if (first == '/' || first == ACK) {
            const qsizetype end = m_in.indexOf("\r\n");
            // An unterminated line is kept until more than 64 bytes are buffered; then the whole
            // buffer, including anything after the line, is discarded.
            if (end < 0) {
                if (m_in.size() > 64)
                    violation("line without CR LF thrown away", take(m_in.size(), &bad));
                return;
            }
            const QByteArray line = take(end + 2, &bad);
            m_core.record(TranscriptEntry::Kind::ToMeter, m_link, stateName(), line, speedText());
            parityViolation(bad, line);
            checkSpeed(false);
            if (first == '/')
                handleSignOn(line);
            else
                handleOption(line);
        } else if (first == SOH || first == STX) {
            const qsizetype etx = m_in.indexOf(ETX);
            // The BCC must have arrived too: for SOH "B0" ETX alone, etx is 3 and the size 4 is
            // below 5, so parse waits.
            if (etx < 0 || m_in.size() < etx + 2) {
                if (m_in.size() > kMaxFrame)
                    violation("more than 1024 bytes without an end thrown away",
                              take(m_in.size(), &bad));
                return;
            }
            const QByteArray frame = take(etx + 2, &bad);
            // Only the transcript copy is masked; handleFrame gets the real bytes.
            m_core.record(TranscriptEntry::Kind::ToMeter, m_link, stateName(), maskPasswords(frame),
                          speedText());
            parityViolation(bad, frame);
            checkSpeed(m_state == State::Password || m_state == State::Full ||
                       m_state == State::ReadOnly);
            handleFrame(frame);
        } else {
            // A stray run extends up to the next byte that could start a line or frame, so one
            // frame that follows noise is still parsed.
            qsizetype n = 1;
            while (n < m_in.size() && !isStart(m_in[n]))
                ++n;
            // Before the sign-on a gateway may see an IMEI text, sent without parity.
            const QByteArray stray = take(n, &bad);
            if (m_state == State::Idle)
                note("ignored before the sign-on", stray);
            else
                violation("bytes that form no frame", stray);
        }
    }
}

// A sign-on has the form "/?" address "!" CR LF; "/?12345678!\r\n" has 13 bytes and mid(2, 8)
// yields "12345678". A malformed sign-on leaves the state as it was.
void Session::handleSignOn(const QByteArray& line)
{
    if (!line.startsWith("/?") || !line.endsWith("!\r\n")) {
        violation("malformed sign-on");
        return;
    }
    // An empty address is answered by any meter; a sign-on for another meter still resets an
    // ongoing dialogue to Idle, after which the session stays silent.
    const QByteArray address = line.mid(2, line.size() - 5);
    if (m_state != State::Idle) {
        note("a new sign-on: the dialogue starts again");
        m_state = State::Idle;
    }
    if (address.size() > 8)
        violation("sign-on address longer than 8 characters");
    // A meter behind a gateway that answers whatever address the sign-on names.
    if (!address.isEmpty() && address != m_core.data.address() &&
        !m_core.fault(Fault::Kind::AnyAddress)) {
        note(QString("sign-on for address %1: not this meter, no answer")
                 .arg(QString::fromLatin1(address)));
        return;
    }
    m_state = State::Identified;
    answer(m_core.q->identificationLine() + "\r\n");
}

// Only an exact ACK '0' Z Y CR LF after an identification moves on. A speed character that differs
// from the offered one is logged but the dialogue continues; any mode other than '1' sends the
// session back to Idle.
void Session::handleOption(const QByteArray& line)
{
    if (m_state != State::Identified) {
        violation("option select without a preceding identification");
        return;
    }
    if (line.size() != 6 || line[1] != '0') {
        violation("malformed option select, expected ACK 0 Z Y CR LF");
        m_state = State::Idle;
        return;
    }
    const char z = line[2], y = line[3];
    if (z != m_core.options.speedChar)
        violation(QString("option select with speed character %1, the identification offered %2")
                      .arg(QChar(z))
                      .arg(QChar(m_core.options.speedChar)));
    if (y != '1') {
        violation(QString("option select with mode %1: this meter serves mode 1 (programming) only")
                      .arg(QChar(y)));
        m_state = State::Idle;
        return;
    }
    m_state = State::Password;
    // For a non-negative seed the challenge is always 8 digits, 10000000 to 99999999: seed 123
    // gives "10000123".
    const QByteArray seed = QByteArray::number(10000000 + qint64(m_core.options.seed % 90000000));
    QByteArray request = withBcc(SOH + QByteArray("P0") + STX + '(' + seed + ')' + ETX);
    // Fault bad-option replaces the password request with a lone ACK, with a break frame, or, for
    // any other text, keeps it but flips bit 5 of its BCC so the check fails.
    if (const Fault* f = m_core.fault(Fault::Kind::BadOption)) {
        if (f->text == "ack")
            request = QByteArray(1, ACK);
        else if (f->text == "break")
            request = withBcc(SOH + QByteArray("B0") + ETX);
        else
            request.back() = char(request.back() ^ 0x20);
    }
    // The turnaround delay is added only to this answer, the password request.
    answer(request, QByteArray(), m_turnaroundMs);
}

// The checks run in order: a frame opening with STX is refused first; a break ends the dialogue in
// any state, even with a malformed frame or wrong BCC; then structure, BCC and state. A wrong BCC
// gets "F" only in the programming states. The body lies between STX at index 3 and the trailing
// ETX and BCC, hence size - 6.
void Session::handleFrame(const QByteArray& frame)
{
    const QByteArray head = frame.mid(1, 2);
    const bool programming =
        m_state == State::Password || m_state == State::Full || m_state == State::ReadOnly;
    if (frame[0] == STX) {
        violation("a frame from the client that starts with STX");
        return;
    }
    if (head == "B0") {
        if (frame.size() != 5)
            violation("malformed break frame");
        else if (!bccOk(frame))
            violation("break frame with a wrong BCC");
        note(m_state == State::Idle ? "break while idle" : "break: the session ends");
        m_state = State::Idle;
        return;
    }
    if (frame.size() < 6 || frame[3] != STX) {
        violation(QString("%1 frame without STX").arg(QString::fromLatin1(head)));
        return;
    }
    if (!bccOk(frame)) {
        violation(QString("%1 frame with a wrong BCC").arg(QString::fromLatin1(head)));
        if (programming)
            answer("F");
        return;
    }
    const QByteArray body = frame.mid(4, frame.size() - 6);
    if (!programming) {
        violation(QString("%1 frame before the password request").arg(QString::fromLatin1(head)));
        return;
    }
    if (head == "P1") {
        handlePassword(body);
    } else if (m_state == State::Password) {
        violation(QString("%1 frame before the password").arg(QString::fromLatin1(head)));
        answer(errorAnswer(5));
    } else if (head == "R1" || head == "W1" || head == "E1") {
        handleRequest(frame, body);
    } else {
        violation(QString("unknown command %1").arg(QString::fromLatin1(head)));
        answer(errorAnswer(1));
    }
}

// A wrong password leaves the state at Password, so the client may try again; a length other than
// 8 is logged but still checked.
void Session::handlePassword(const QByteArray& body)
{
    if (!body.startsWith('(') || !body.endsWith(')')) {
        violation("malformed password frame");
        answer(errorAnswer(5));
        return;
    }
    const QByteArray password = body.mid(1, body.size() - 2);
    if (password.size() != 8)
        violation(QString("password of %1 characters, expected 8").arg(password.size()));
    switch (m_core.data.checkPassword(password)) {
    case MeterData::Access::Full:
        m_state = State::Full;
        answer(QByteArray(1, ACK));
        break;
    case MeterData::Access::ReadOnly:
        m_state = State::ReadOnly;
        answer(QByteArray(1, ACK));
        break;
    case MeterData::Access::None:
        note("wrong password refused");
        answer(errorAnswer(5));
        break;
    }
}

// The body is an 8-character wire code followed by exactly one bracketed value. Faults are applied
// before the meter data is touched, so a repeated or refused write changes nothing.
void Session::handleRequest(const QByteArray& frame, const QByteArray& body)
{
    const QByteArray codeText = body.left(8);
    const auto code = WireCode::parse(codeText);
    if (!code) {
        violation("malformed wire code");
        answer(errorAnswer(1));
        return;
    }
    const QByteArray wire = code->text();
    // parse accepted the code, but its canonical text differs from what was sent.
    if (codeText != wire)
        violation("wire code in lower case");
    const QByteArray rest = body.mid(8);
    if (!rest.startsWith('(') || !rest.endsWith(')') || rest.count('(') != 1 ||
        rest.count(')') != 1) {
        violation("request without a value in brackets");
        answer(errorAnswer(3), wire);
        return;
    }
    const QByteArray value = rest.mid(1, rest.size() - 2);

    // Kept before any fault is checked so that badAnswer "data" can echo the value of this
    // request.
    m_lastValue = value;
    if (const Fault* f = m_core.fault(Fault::Kind::RepeatEvery, wire)) {
        // "F" now and again every MS ms, until the client's next frame (receive stops it).
        answer("F", wire);
        m_nagCode = wire;
        m_nagTimer.start(f->ms);
        return;
    }
    if (const Fault* f = m_core.fault(Fault::Kind::Repeat, wire)) {
        // Counts identical consecutive frames: with count 2 the first and second sends get "F" and
        // the third is served. A different frame restarts the count at 1.
        m_repeatCount = frame == m_repeatFrame ? m_repeatCount + 1 : 1;
        m_repeatFrame = frame;
        if (m_repeatCount <= f->count) {
            answer("F", wire);
            return;
        }
    }
    // Cleared once a request is served or has no repeat fault, so the next identical frame starts
    // counting anew.
    m_repeatFrame.clear();
    if (const Fault* f = m_core.fault(Fault::Kind::Refuse, wire)) {
        // With no text the refusal is errorAnswer(count); otherwise the fault's text is sent in
        // brackets as the refusal.
        answer(f->text.isEmpty() ? errorAnswer(f->count)
                                 : withBcc(STX + ('(' + f->text + ')') + ETX),
               wire);
        return;
    }

    const char command = frame[1];
    if (command == 'R') {
        if (!value.isEmpty())
            violation("read request with a value in its brackets");
        const Reply reply = m_core.data.read(*code);
        answer(reply.ok() ? dataAnswer(wire, reply.value) : errorAnswer(reply.error), wire);
        return;
    }
    // Writes and executes in read-only access get errorAnswer(5), the same answer as a wrong
    // password.
    if (m_state == State::ReadOnly) {
        answer(errorAnswer(5), wire);
        return;
    }
    const Reply reply =
        command == 'W' ? m_core.data.write(*code, value) : m_core.data.execute(*code, value);
    if (!reply.ok()) {
        answer(errorAnswer(reply.error), wire);
        return;
    }
    answer(QByteArray(1, ACK), wire);
    m_core.stored(*code);
}

// An answer to a request for code turned into the wrong answer that fault bad-answer asks for.
QByteArray Session::badAnswer(const QByteArray& how, QByteArray frame, const QByteArray& code) const
{
    // "ack" and "data" act on any answer; the other kinds change only a data answer for this code
    // and return anything else unchanged.
    if (how == "ack")
        return QByteArray(1, ACK);
    if (how == "data")
        return frame == QByteArray(1, ACK) ? dataAnswer(code, m_lastValue) : frame;
    if (!frame.startsWith(STX + code + '('))
        return frame; // refusals and acknowledgements stay as they are
    const qsizetype open = frame.indexOf('('), close = frame.lastIndexOf(')');
    const QByteArray value = frame.mid(open + 1, close - open - 1);
    QByteArray other = code;
    // Any last character other than 'E' becomes 'E': "0F0880FF" → "0F0880FE".
    other.back() = other.back() == 'E' ? 'F' : 'E'; // the same code with another F
    if (how == "other-code")
        return dataAnswer(other, value);
    if (how == "code-in-value")
        return dataAnswer(other, code);
    if (how == "stx-inside")
        return dataAnswer(code, value.left(value.size() / 2) + STX + value.mid(value.size() / 2));
    if (how == "no-close")
        return withBcc(STX + code + '(' + value + ETX);
    // The character x after the pad is bcc(body + pad + ETX) XOR ')', so the BCC of body + pad + x
    // + ETX comes out as ')'. Pads A to Z are tried until x is printable and not a bracket; if
    // none fits, the frame is returned unchanged.
    if (how == "close-is-bcc") {
        // Padding chosen so that the check character is ")" while the data holds none.
        QByteArray body = STX + code + '(' + value;
        for (char pad = 'A'; pad <= 'Z'; ++pad) {
            const QByteArray tail = QByteArray(1, pad) + char(bcc(body + pad + ETX) ^ ')') + ETX;
            const char second = tail[1];
            if (second >= 0x20 && second < 0x7F && second != '(' && second != ')')
                return body + tail + ')';
        }
    }
    return frame;
}

// Applies the faults to one answer and queues it.
void Session::answer(QByteArray frame, const QByteArray& code, int extraDelayMs)
{
    // Fault silence drops every answer without counting it; silence-after lets the first count
    // answers through, so with count 2 the third and every later one is dropped.
    if (m_core.fault(Fault::Kind::Silence)) {
        note("not sent (fault silence)", frame);
        return;
    }
    if (const Fault* f = m_core.fault(Fault::Kind::SilenceAfter); f && m_answers >= f->count) {
        note("not sent (fault silence-after)", frame);
        return;
    }
    // Bad-answer applies only to answers tied to a wire code.
    if (const Fault* f = code.isEmpty() ? nullptr : m_core.fault(Fault::Kind::BadAnswer, code))
        frame = badAnswer(f->text, frame, code);
    // Only one of garbage, overflow and bad-bcc applies, in that order; the overflow answer has no
    // ")", ETX or BCC, and bad-bcc leaves a lone ACK or "F" alone.
    if (m_core.fault(Fault::Kind::Garbage, code)) {
        frame = garbage();
    } else if (m_core.fault(Fault::Kind::Overflow, code)) {
        frame =
            STX + (code.isEmpty() ? QByteArray("0F0880FF") : code) + '(' + QByteArray(1090, '9');
    } else if (m_core.fault(Fault::Kind::BadBcc, code) && (frame[0] == STX || frame[0] == SOH)) {
        frame.back() = char(frame.back() ^ 0x20);
    }
    ++m_answers;
    // Parity is added after every change, so the transcript keeps the plain bytes and the line
    // gets the parity bytes.
    const QByteArray wire = m_core.options.parity ? addParity(frame) : frame;
    int delay = extraDelayMs;
    if (const Fault* f = m_core.fault(Fault::Kind::Delay, code))
        delay += f->ms;
    const Fault* chunks = m_core.fault(Fault::Kind::Chunks);
    // Without a chunks fault the size is the whole answer, so the loop runs once and never reads
    // chunks->ms. With count 4, a 10-byte answer goes as 4, 4 and 2 bytes: the first after the
    // delay, each later one chunks->ms after the previous.
    const qsizetype size = chunks && chunks->count > 0 ? chunks->count : wire.size();
    for (qsizetype pos = 0; pos < wire.size(); pos += size) {
        m_queue.append(
            {pos == 0 ? delay : chunks->ms, frame.mid(pos, size), wire.mid(pos, size), false});
    }
    // The drop marker is queued after the answer, so the answer that reaches the count is still
    // sent before the connection goes.
    if (const Fault* f = m_core.fault(Fault::Kind::DropAfter); f && m_answers >= f->count)
        m_queue.append({0, {}, {}, true});
    pump();
}

// A single timer serves the whole queue: each piece's delay starts when the previous one has gone,
// so pieces leave strictly in order.
void Session::pump()
{
    if (!m_sendTimer.isActive() && !m_queue.isEmpty())
        m_sendTimer.start(m_queue.front().delayMs);
}

void Session::sendNext()
{
    if (m_queue.isEmpty())
        return;
    const Piece piece = m_queue.takeFirst();
    if (piece.drop) {
        note("the connection is dropped (fault drop-after)");
        if (m_io.drop)
            m_io.drop(); // may restart this session
        else
            restart("the line is down: the meter waits for a new sign-on");
        return;
    }
    m_core.record(TranscriptEntry::Kind::FromMeter, m_link, stateName(), piece.plain);
    m_io.write(piece.wire);
    pump();
}

// ---------------------------------------------------------------------------------------------

Modem::Modem(SimCore& core, std::function<void(const QByteArray&)> write, QObject* parent)
    : QObject(parent), m_core(core), m_write(std::move(write)), m_echo(core.options.modemEcho)
{
    // Session output reaches the client only in data mode; in command mode it is still logged by
    // sendNext but not written.
    Session::Io io;
    io.write = [this](const QByteArray& bytes) {
        if (m_state == State::Data)
            m_write(bytes);
    };
    io.drop = [this] { hangUp("carrier lost", true); };
    m_session = new Session(core, "modem", io, 0, this);
    m_sinceData.start();
    m_dialTimer.setSingleShot(true);
    // On CONNECT the session starts afresh for the new carrier; any other configured result
    // returns to command mode with its word.
    connect(&m_dialTimer, &QTimer::timeout, this, [this] {
        const ModemResult r = m_core.options.modemResult;
        if (r == ModemResult::Connect) {
            m_state = State::Data;
            m_connected = true;
            result(modemResultWord(r));
            m_session->restart("carrier: the line to the meter is open");
            m_sinceData.start();
        } else {
            m_state = State::Command;
            result(modemResultWord(r));
        }
    });
    m_escapeTimer.setSingleShot(true);
    // The pluses are never passed to the session; m_connected stays true, so ATO can return to the
    // open line.
    connect(&m_escapeTimer, &QTimer::timeout, this, [this] {
        m_plus.clear();
        m_state = State::Command;
        m_core.record(TranscriptEntry::Kind::Note, "modem", stateName(), "+++",
                      "escape: command mode");
        result("OK");
    });
}

QString Modem::stateName() const
{
    switch (m_state) {
    case State::Command:
        return m_connected ? "modem-online-command" : "modem-command";
    case State::Dialling:
        return "modem-dialling";
    case State::Data:
        return m_session->stateName();
    }
    return {};
}

void Modem::result(const QByteArray& word)
{
    const QByteArray bytes = "\r\n" + word + "\r\n";
    m_core.record(TranscriptEntry::Kind::FromMeter, "modem", stateName(), bytes);
    m_write(bytes);
}

// Ends the carrier and resets the session; NO CARRIER is written only when the meter side drops
// the line, as ATH answers OK on its own.
void Modem::hangUp(const QString& why, bool tellClient)
{
    m_connected = false;
    m_state = State::Command;
    m_plus.clear();
    m_escapeTimer.stop();
    m_session->restart(why);
    if (tellClient)
        result("NO CARRIER");
}

void Modem::clientClosed()
{
    m_line.clear();
    m_dialTimer.stop();
    hangUp("the client closed the terminal", false);
}

// Bit 7 is stripped only for the plus test; the session receives the raw bytes and does its own
// parity check. Plus detection works per chunk: after 600 ms of silence, "+++" followed by 1 s of
// silence gives command mode, while "+++A" in one chunk goes to the session as data.
void Modem::receive(const QByteArray& bytes)
{
    if (m_state == State::Data) {
        QByteArray stripped = bytes;
        for (char& c : stripped)
            c = char(c & 0x7F);
        const bool allPlus = stripped.count('+') == stripped.size();
        if (allPlus && m_plus.size() + bytes.size() <= 3 &&
            (!m_plus.isEmpty() || m_sinceData.elapsed() >= kEscapeLeadMs)) {
            m_plus += bytes;
            if (m_plus.size() == 3)
                m_escapeTimer.start(kEscapeGuardMs);
            return;
        }
        const QByteArray data = m_plus + bytes;
        m_plus.clear();
        m_escapeTimer.stop();
        m_sinceData.start();
        m_session->receive(data);
        return;
    }
    if (m_state == State::Dialling) {
        m_core.record(TranscriptEntry::Kind::Note, "modem", stateName(), bytes,
                      "ignored while dialling");
        return;
    }
    if (m_echo)
        m_write(bytes);
    // Commands end at CR, LF is ignored and the line is capped at 256 characters; once a command
    // such as ATD leaves command mode, the rest of the chunk is dropped.
    for (char ch : bytes) {
        const char c = char(ch & 0x7F);
        if (c == '\r') {
            const QByteArray line = m_line.trimmed();
            m_line.clear();
            if (!line.isEmpty())
                command(line);
            if (m_state != State::Command)
                return; // bytes after ATD are not commands
        } else if (c != '\n' && m_line.size() < 256) {
            m_line.append(c);
        }
    }
}

// Commands are matched without regard to case and the original line is logged. ATD is refused
// while connected and only logs the number; ATO resumes only while connected; E0 or E1 after the
// first "E" sets the echo, so "ATE0" turns it off. Any other command gets OK.
void Modem::command(const QByteArray& line)
{
    m_core.record(TranscriptEntry::Kind::ToMeter, "modem", stateName(), line + "\r");
    const QByteArray cmd = line.toUpper();
    if (!cmd.startsWith("AT")) {
        m_core.record(TranscriptEntry::Kind::Violation, "modem", stateName(), line,
                      "not an AT command, ignored");
        return;
    }
    const QByteArray rest = cmd.mid(2);
    if (rest.startsWith('D')) {
        if (m_connected) {
            result("ERROR");
            return;
        }
        QByteArray number = rest.mid(1);
        if (number.startsWith('T') || number.startsWith('P'))
            number = number.mid(1);
        m_state = State::Dialling;
        m_core.record(TranscriptEntry::Kind::Note, "modem", stateName(), {},
                      QString("dialling %1").arg(QString::fromLatin1(number)));
        m_dialTimer.start(m_core.options.modemDialDelayMs);
        return;
    }
    if (rest.startsWith('H')) {
        if (m_connected)
            hangUp("hang-up (ATH)", false);
        result("OK");
        return;
    }
    if (rest.startsWith('O')) {
        if (!m_connected) {
            result("NO CARRIER");
            return;
        }
        m_state = State::Data;
        result(modemResultWord(ModemResult::Connect));
        m_sinceData.start();
        return;
    }
    const qsizetype e = rest.indexOf('E');
    if (e >= 0 && e + 1 < rest.size() && (rest[e + 1] == '0' || rest[e + 1] == '1'))
        m_echo = rest[e + 1] == '1';
    result("OK");
}

} // namespace sarn::sim
