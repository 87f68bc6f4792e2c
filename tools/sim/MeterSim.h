#pragma once

// The meter emulator: a meter of the SARN product line seen from the meter's side of the
// optical/RS-485/modem/TCP dialogue. It runs on the caller's event loop, so tests can use it
// in-process; the program sarn-meter-sim wraps it for the command line.
//
// It shares no protocol code with core/: frames, BCC and parity here are its own, so that a
// disagreement between the two makes a test fail instead of both being wrong together.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sarn::sim {

// Meter models; the device class the programs derive from the type text is given in brackets.
enum class Model
{
    SinglePhase,   // "1ph": SARNKT112.1001 (class 1)
    ThreePhase,    // "3ph": SARNKT301.2001 (class 2)
    ThreePhaseOld, // "3ph-old": SARNKT348.0201, old daily-archive layout (class 4)
    Family,        // "family": SARNDX999.0001, address, model and active energy only (class 8)
    Foreign,       // "foreign": no family word in its identification (class 0)
};

QString modelName(Model model);
std::optional<Model> modelFromName(const QString& name);
// Type text of the identification line, e.g. "SARNKT301.2001".
QByteArray modelTypeText(Model model);

// What the meter can store; the variants the writer detects.
struct Capabilities
{
    int scriptCount = 36;  // tariff scripts: 36 or 32
    int limitVersion = 2;  // 0 no limits; 1 max voltage + max power on the old code; 2 all limits
    int specDayCount = 32; // entries of the special-day list (at most 32)
    int lcdCount = 16;     // entries of the LCD sequence (at most 16)
    int configSize = 2;    // bytes of the configuration value: 0 (not supported), 1 or 2
};
Capabilities defaultCapabilities(Model model);

// Which serial speeds the client must use on a pseudo-terminal (not applicable to TCP).
enum class SpeedCheck
{
    Off,
    Optical, // 300 Bd until the option select, then the speed of the identification
    Rs485,   // 9600 Bd until the option select, then the speed of the identification
};

// What the emulated modem answers to ATD.
enum class ModemResult
{
    Connect,
    Busy,
    NoCarrier,
    NoDialtone,
    NoAnswer,
    Error
};
QByteArray modemResultWord(ModemResult result); // "CONNECT 9600", "BUSY", ...
std::optional<ModemResult> modemResultFromName(const QString& name);

// A deliberate misbehaviour. Text form (Fault::parse, --fault):
//   silence                 never answer
//   silence-after=N         answer N frames on a connection, then nothing
//   delay=MS[:CODE]         wait MS ms before every answer (or only answers to CODE)
//   chunks=SIZE:GAP         send every answer in pieces of SIZE bytes, GAP ms apart
//   bad-bcc[=CODE]          answers (to CODE) carry a wrong BCC
//   garbage[=CODE]          answer (to CODE) with 16 bytes that form no frame
//   overflow[=CODE]         answer (to CODE) with 1100 bytes without an end
//   refuse=CODE:N           answer requests for CODE with error N
//   repeat=N[:CODE]         answer the first N attempts of each request (for CODE) with "F"
//   drop-after=N            drop the connection after N answers
//   refuse=CODE:TEXT        answer requests for CODE with the refusal STX "(" TEXT ")" ETX BCC
//   repeat-every=MS[:CODE]  answer requests (for CODE) with "F", and again every MS ms until
//                           the client sends its next frame
//   bad-option[=HOW]        answer the option select with a password request whose BCC is
//                           wrong (bcc, the default), with ACK (ack) or with a break (break)
//   bad-answer=HOW[:CODE]   answer requests (for CODE) wrongly: other-code (the data answer
//                           carries another code), code-in-value (another code, whose value is
//                           the requested code), stx-inside (an STX inside the value),
//                           no-close (no ")"), close-is-bcc (no ")" but a check character
//                           that is one), ack (ACK instead of the answer), data (a write or
//                           execute answered with a data answer instead of ACK)
//   foreign-id              identify as a foreign device ("/XYZ5EMH-ABC12345")
// CODE is a wire code of 8 hexadecimal digits (e.g. 0F0880FF). "Answers" are all frames the
// meter sends: identification, password request, ACK, data and error answers, "F". A count
// starts with every connection: a TCP connection, a modem CONNECT, the opening of the
// pseudo-terminal by a client, or the restart after a drop on a plain pseudo-terminal.
struct Fault
{
    enum class Kind
    {
        Silence,
        SilenceAfter,
        Delay,
        Chunks,
        BadBcc,
        Garbage,
        Overflow,
        Refuse,
        Repeat,
        DropAfter,
        BadOption,
        ForeignId,
        RepeatEvery,
        BadAnswer,
        AnyAddress,
    };
    Kind kind = Kind::Silence;
    int count = 0;   // N of silence-after, repeat, drop-after; SIZE of chunks; error of refuse
    int ms = 0;      // MS of delay, repeat-every; GAP of chunks
    QByteArray code; // upper-case wire code, empty = every answer
    QByteArray text; // TEXT of a refusal; HOW of bad-option and bad-answer

    static std::optional<Fault> parse(const QString& text, QString* error = nullptr);
    QString toString() const;
    bool matches(const QByteArray& answeredCode) const
    {
        return code.isEmpty() || code == answeredCode;
    }
};

struct Options
{
    Model model = Model::ThreePhase;
    QByteArray address =
        "12345678"; // the meter's own address; an empty sign-on address is always accepted
    QByteArray password = "11111111";     // full access
    QByteArray readPassword = "22222222"; // reads only; writes refused with error 5
    char speedChar = '5';                 // 5th character of the identification
    bool parity = true;                   // software even parity on every byte of the dialogue
    double clockOffsetHours = 0;          // meter clock = computer clock + this
    SpeedCheck speedCheck = SpeedCheck::Off;
    std::optional<Capabilities> capabilities; // default: defaultCapabilities(model)
    ModemResult modemResult = ModemResult::Connect;
    bool modemEcho = false;
    int modemDialDelayMs = 300; // from ATD to its result word
    // Reaction time on a pseudo-terminal: from the option select to the password request
    // (a meter gives the client time to switch its speed; 0 answers at once).
    int speedSwitchDelayMs = 300;
    QList<Fault> faults;
    quint64 seed = 0x5341524eULL; // fixes the generated readings together with the date
    // Memory the transcript kept in memory may take; beyond it the oldest half is dropped
    // (a transcript file keeps everything).
    qsizetype transcriptMemoryLimit = 16 * 1024 * 1024;
};

// Answer of the meter to a read or write, without the frame: error 0 means success.
struct Reply
{
    int error = 0;    // meter error: 1 unknown command, 3 bad data, 4 read-only, 5 not allowed
    QByteArray value; // the text between the brackets of a read answer
    bool ok() const { return error == 0; }
};

struct TranscriptEntry
{
    enum class Kind
    {
        ToMeter,   // a frame the client sent (passwords masked)
        FromMeter, // bytes the meter sent (parity removed)
        Violation, // a protocol error the client committed
        Note,      // what the meter did or ignored
    };
    QDateTime time;
    Kind kind = Kind::Note;
    QString link;  // "tcp#1", "pty", "modem"
    QString state; // dialogue state when the entry was made
    QByteArray bytes;
    QString text;

    // "hh:mm:ss.zzz link state C>M|M>C|!!|-- text", control characters as <SOH>, <STX>, ...
    QString toLine() const;
};

// Control characters and bytes above 0x7E written as <SOH>, <CR>, <8F>, ...
QString printableBytes(const QByteArray& bytes);

class MeterSim : public QObject
{
    Q_OBJECT
public:
    explicit MeterSim(const Options& options = Options(), QObject* parent = nullptr);
    ~MeterSim() override;

    // Links; each may be opened once, several at a time. Every TCP connection has its own
    // dialogue; all links share the meter's content.
    std::optional<quint16>
    listenTcp(const QHostAddress& host = QHostAddress(QHostAddress::LocalHost), quint16 port = 0,
              QString* error = nullptr);
    // A pseudo-terminal carrying the meter dialogue; returns the path the client opens.
    QString openPty(QString* error = nullptr);
    // A pseudo-terminal with a Hayes modem in front of the meter; returns the path.
    QString openModemPty(QString* error = nullptr);
    void closeLinks();
    // A connection the caller carries itself (a gateway in front of several meters): the
    // meter's answers go to write, a dropped line to drop. The returned dialogue belongs to
    // parent; feed it what the client sends with receiveOn().
    QObject* attachConnection(const QString& link, std::function<void(const QByteArray&)> write,
                              std::function<void()> drop, QObject* parent);
    static void receiveOn(QObject* connection, const QByteArray& bytes);

    const Options& options() const;
    Capabilities capabilities() const;
    void setFaults(const QList<Fault>& faults);
    void addFault(const Fault& fault);
    QList<Fault> faults() const;
    void setSpeedCheck(SpeedCheck check);
    void setParity(bool on);
    void setModemResult(ModemResult result);
    void setModemEcho(bool on);

    // Transcript of every link.
    QList<TranscriptEntry> transcript() const;
    QStringList violations() const;
    QString transcriptText() const;
    void clearTranscript();
    // Memory the kept entries take, as counted against Options::transcriptMemoryLimit.
    qsizetype transcriptMemory() const;
    // Appends every entry as a line to the file from now on.
    bool setTranscriptFile(const QString& path, QString* error = nullptr);

    // The meter's content, as the dialogue sees it (faults do not apply). read() gives what an
    // R1 of the wire code answers; write() does what a W1 with full access does.
    Reply read(const QByteArray& wireCode) const;
    Reply write(const QByteArray& wireCode, const QByteArray& value);
    // Makes reads of the wire code answer this text (tests of odd answers); not saved.
    void setOverride(const QByteArray& wireCode, const QByteArray& value);
    void clearOverrides();
    QDateTime meterClock() const;
    void setMeterClock(const QDateTime& clock);
    QByteArray identificationLine() const; // without CR LF

    // The stored configuration (what W1 can change, plus the relay, the meter clock offset
    // after a written date or time, and the journal entries the writes made).
    QJsonObject saveState() const;
    bool loadState(const QJsonObject& state, QString* error = nullptr);
    // Loads the file when it exists, then saves it after every successful write; false (and
    // the reason in error) when the file cannot be read, is not a state, or cannot be written.
    bool useStateFile(const QString& path, QString* error = nullptr);

signals:
    void transcriptAdded(const sarn::sim::TranscriptEntry& entry);
    void valueStored(const QByteArray& wireCode);

private:
    struct Core;
    std::unique_ptr<Core> d;
};

} // namespace sarn::sim
