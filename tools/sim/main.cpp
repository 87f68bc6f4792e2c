// sarn-meter-sim: the meter emulator on the command line. Prints the TCP port or the terminal
// path as its first line on stdout, then serves until it is killed.

#include "MeterSim.h"
#include "SimFleet.h"
#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace sarn::sim;

namespace {

// Usage text handed to the command-line helper in Cli(). The options added to the parser below
// carry empty descriptions, so any change to an option has to be made in this text as well.
const char* const kHelp =
    R"HELP(Usage: sarn-meter-sim (--tcp HOST:PORT | --pty | --modem-pty | --fleet GxM) [options]

An electricity meter of the SARN product line for tests and demonstrations: the meter's side
of the IEC 62056-21 mode C dialogue (sign-on, identification, option select, password, R1/W1/E1
with BCC, break). It prints the TCP port or the terminal path as its first line on stdout and
serves until it is killed.

Links (exactly one):
  --tcp HOST:PORT        listen for TCP connections; port 0 picks a free port. Use 127.0.0.1 (or
                         just PORT); the emulator listens beyond this computer only when HOST
                         says so, e.g. 0.0.0.0:5000. Every connection has its own dialogue.
  --pty                  a pseudo-terminal carrying the dialogue; prints the path to open.
  --modem-pty            a pseudo-terminal with a Hayes modem in front of the meter: AT commands
                         answered OK, ATD<number> answered after a short delay with CONNECT 9600
                         (or the word of --modem-result), "+++" escape, ATH hang-up, ATO.
  --fleet GxM            G TCP gateways on 127.0.0.1 (free ports), each a single-channel line
                         with M meters behind it, addressed GGGGMMMM from 00010001; a sign-on
                         goes to the meter it addresses, each meter has its own history. The
                         first G lines on stdout are "HOST:PORT ADDRESS..." of each gateway.
                         A second connection to a gateway busy with a session is an overlap:
                         printed on stderr, counted in the manifest.

Fleet:
  --busy refuse|queue    a second connection to a busy gateway is closed at once (refuse, the
                         default) or waits until the session before it ends (queue)
  --manifest FILE        JSON of the gateways (host, port, addresses) and their counters
                         (sessions, overlaps, bytes, wire time); written at start, on every
                         overlap and within half a second of a change
  --pace BAUD            the gateways carry the bytes at the line's rate: BAUD at the sign-on,
                         then the speed the option select acknowledges; 10 bits a character
                         (7E1). A meter answers a request after --answer-time and the option
                         select after --reaction-time.
  --answer-time MS       with --pace, the meter's reaction before an answer (default 20)

Meter:
  --model M              1ph | 3ph | 3ph-old | family | foreign (default 3ph)
                           1ph      /BRV5SARNKT112.1001  class 1; 32 scripts, old limits,
                                    16 special days, 8 LCD entries, configuration 1 byte
                           3ph      /BRV5SARNKT301.2001  class 2; 36 scripts, all limits,
                                    32 special days, 16 LCD entries, configuration 2 bytes
                           3ph-old  /BRV5SARNKT348.0201  class 4; old daily-archive layout,
                                    32 scripts, no limits, configuration 1 byte
                           family   /BRV5SARNDX999.0001  class 8; address, model, energy only
                           foreign  /XYZ5EMH-ABC12345    not of the family; refuses everything
  --address A            the meter's address (default 12345678); an empty sign-on address is
                         always accepted, another one is not answered.
  --password P           full-access password (default 11111111)
  --read-password P      read-only password (default 22222222): reads allowed, writes refused (5)
  --speed-char Z         speed character of the identification (default 5 = 9600 Bd)
  --parity on|off        software even parity on every byte of the dialogue (default on): bit 7
                         of each received byte is checked and stripped, and set on each byte sent.
                         A wrong parity bit is recorded as a violation; the byte is still taken.
                         For reading by hand with a plain TCP client, --parity off.
  --clock-offset HOURS   meter clock = computer clock + HOURS (default 0)
  --state FILE           stored configuration in JSON: loaded at start when the file exists (its
                         values win over --address and the passwords), saved after every
                         successful write. A date or time written by a client is kept too.
  --transcript FILE      append every frame (both directions, with time and dialogue state,
                         passwords masked), every note and every protocol violation of the client
  --check-speed LINK     on a pseudo-terminal, record a violation when the client's speed is not
                         the one the dialogue requires: optical (300 Bd until the option select,
                         then the identification's speed), rs485 (9600 Bd, then the same) or off
                         (default). A pseudo-terminal keeps 8 data bits without parity whatever
                         the client asks for, and has no DTR.
  --reaction-time MS     on a pseudo-terminal (and a paced fleet), the time from the option select to the password
                         request (default 300); 0 answers at once, before a client that switches
                         its speed late is ready
  --scripts N            tariff scripts the meter holds: 36 or 32 (default by model)
  --limits V             none | old | all (default by model): no limit commands; maximum voltage
                         and maximum power on the old code 15.31.0.0; every limit
  --special-days N       entries of the special-day list, at most 32 (default by model)
  --lcd-entries N        entries of the LCD sequence, at most 16 (default by model)
  --config-size N        bytes of the configuration value 21.0.4.255: 0 (none), 1 or 2
  --modem-result WORD    answer to ATD: connect (default), busy, no-carrier, no-dialtone,
                         no-answer, error
  --modem-echo           the modem echoes commands (off by default)
  --modem-delay MS       time from ATD to its result word (default 300)
  --fault FAULT          misbehave on purpose; may be given several times (below)
  -h, --help             this text
  --version              the program's version

Faults (CODE = wire code of 8 hexadecimal digits, e.g. 0F0880FF; "answers" are all frames the
meter sends; counts start again with every connection):
  silence                never answer
  silence-after=N        answer N frames, then nothing
  delay=MS[:CODE]        wait MS ms before every answer (or only answers to CODE)
  chunks=SIZE:GAP        send every answer in pieces of SIZE bytes, GAP ms apart
  bad-bcc[=CODE]         answers (to CODE) carry a wrong BCC
  garbage[=CODE]         answer (to CODE) with 16 bytes that form no frame
  overflow[=CODE]        answer (to CODE) with 1100 bytes without an end
  refuse=CODE:N          answer requests for CODE with error N
  refuse=CODE:TEXT       answer requests for CODE with the refusal STX (TEXT) ETX BCC
  repeat=N[:CODE]        answer the first N attempts of each request (for CODE) with "F"
  repeat-every=MS[:CODE] answer requests (for CODE) with "F", and again every MS ms until the
                         client sends its next frame
  drop-after=N           drop the connection after N answers (TCP: close; modem: NO CARRIER;
                         terminal: forget the session, wait for a new sign-on)
  bad-option[=HOW]       answer the option select wrongly: bcc (default; a password request
                         whose BCC is wrong), ack (ACK) or break (a break frame)
  bad-answer=HOW[:CODE]  answer requests (for CODE) wrongly: other-code (a data answer for
                         another code), code-in-value (another code whose value is the requested
                         code), stx-inside (STX inside the value), no-close (no ")"),
                         close-is-bcc (no ")" in the data, but a check character that is one),
                         ack (ACK instead of the answer), data (a write or execute answered with
                         a data answer instead of ACK)
  foreign-id             identify as a foreign device (/XYZ5EMH-ABC12345)
  any-address            answer a sign-on for any address (a meter behind a gateway answering
                         for another); its address read 96.1.1.255 stays its own

Answers: errors are STX "(" n ")" ETX BCC: 1 unknown command or one the model lacks, 3 bad
data or index, 4 read-only, 5 programming not allowed (read-only password, wrong password).
A request with a wrong BCC is answered "F". Energies are kWh with three decimals,
"total,T1,T2,T3,T4". The load profile (99.1.0.n, n days back, 48 half-hour values from
00:00-00:30) is in kWh decimals on 1ph ("0.123") and in watt-hour integers on 3ph and 3ph-old
("123"). The readings are derived from the meter date and a fixed seed, so the same date gives
the same values. The configuration 21.0.4.255 travels in reversed byte order.

Exit codes: 0 after --help or --version (otherwise it serves until killed); 1 it could not
start (the port, the terminal, the state or transcript file); 2 wrong command line.
)HELP";

// One helper for the whole run, built on the first call as a function-local static. Parse, the
// parser and both error exits go through this same instance, so the options added in main are the
// ones Parse sees.
TToolCommandLine& Cli()
{
    static TToolCommandLine cli(QStringLiteral("sarn-meter-sim"), QString::fromUtf8(kHelp));
    return cli;
}

// A wrong command line: names the argument, exit 2.
int fail(const QString& text)
{
    // Returns the exit code itself, so callers in main write return fail(...) and the code passes
    // straight out.
    return Cli().UsageError(text);
}

// The emulator could not start as asked: exit 1.
int cannotStart(const QString& text)
{
    // Same pattern as fail, used once the command line has been accepted but a file, port or
    // terminal cannot be opened.
    return Cli().Failure(text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Created first: app.arguments() feeds the parser, and app.exec() at the end runs the event
    // loop that serves the links.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("sarn-meter-sim");

    QCommandLineParser& parser = Cli().Parser();
    // A single-dash word such as -tcp is read as the long option --tcp, not as a bundle of
    // one-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Descriptions stay empty because the usage text comes from kHelp. A third argument makes the
    // option take a value, and a fourth gives the value returned when it is absent (model 3ph,
    // parity on, busy refuse); such defaults do not make isSet true.
    const QCommandLineOption tcp("tcp", "", "HOST:PORT");
    const QCommandLineOption pty("pty", "");
    const QCommandLineOption modemPty("modem-pty", "");
    const QCommandLineOption model("model", "", "M", "3ph");
    const QCommandLineOption address("address", "", "A");
    const QCommandLineOption password("password", "", "P");
    const QCommandLineOption readPassword("read-password", "", "P");
    const QCommandLineOption speedChar("speed-char", "", "Z");
    const QCommandLineOption parity("parity", "", "on|off", "on");
    const QCommandLineOption clockOffset("clock-offset", "", "HOURS");
    const QCommandLineOption state("state", "", "FILE");
    const QCommandLineOption transcript("transcript", "", "FILE");
    const QCommandLineOption checkSpeed("check-speed", "", "LINK");
    const QCommandLineOption scripts("scripts", "", "N");
    const QCommandLineOption limits("limits", "", "V");
    const QCommandLineOption specialDays("special-days", "", "N");
    const QCommandLineOption lcdEntries("lcd-entries", "", "N");
    const QCommandLineOption configSize("config-size", "", "N");
    const QCommandLineOption modemResult("modem-result", "", "WORD");
    const QCommandLineOption modemEcho("modem-echo", "");
    const QCommandLineOption modemDelay("modem-delay", "", "MS");
    const QCommandLineOption fault("fault", "", "FAULT");
    const QCommandLineOption reactionTime("reaction-time", "", "MS");
    const QCommandLineOption fleet("fleet", "", "GxM");
    const QCommandLineOption busy("busy", "", "refuse|queue", "refuse");
    const QCommandLineOption manifest("manifest", "", "FILE");
    const QCommandLineOption pace("pace", "", "BAUD");
    const QCommandLineOption answerTime("answer-time", "", "MS");
    parser.addOptions({tcp,          pty,       modemPty,   model,       address,      password,
                       readPassword, speedChar, parity,     clockOffset, state,        transcript,
                       checkSpeed,   scripts,   limits,     specialDays, lcdEntries,   configSize,
                       modemResult,  modemEcho, modemDelay, fault,       reactionTime, fleet,
                       busy,         manifest,  pace,       answerTime});
    // A returned code ends the run and main returns it unchanged; otherwise the options are
    // checked below.
    if (const auto code = Cli().Parse(app.arguments()))
        return *code;
    // No positional arguments are accepted; only the first stray one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument '" + parser.positionalArguments().first() + "'");
    // Counts the link options given. None, or two such as --tcp with --pty, both fail, so exactly
    // one of the fleet branch or the single-meter path runs.
    if (int(parser.isSet(tcp)) + int(parser.isSet(pty)) + int(parser.isSet(modemPty)) +
            int(parser.isSet(fleet)) !=
        1)
        return fail("give exactly one of --tcp HOST:PORT, --pty, --modem-pty, --fleet GxM");
    // isSet is true only for options that appear on the command line, so the default refuse of
    // --busy does not trip this check. With --fleet, --address and --state are refused because the
    // fleet supplies each meter's address itself.
    if (!parser.isSet(fleet)) {
        for (const QCommandLineOption* o : {&busy, &manifest, &pace, &answerTime})
            if (parser.isSet(*o))
                return fail("--" + o->names().first() + " needs --fleet");
    } else {
        for (const QCommandLineOption* o : {&address, &state})
            if (parser.isSet(*o))
                return fail("--" + o->names().first() + " does not go with --fleet");
    }

    // Meter options collected once; the single-link path hands them to MeterSim, and the fleet
    // branch copies them into f.meter.
    Options o;
    // Yields nothing for an unknown name; without --model, the default 3ph is looked up.
    const auto m = modelFromName(parser.value(model));
    if (!m)
        return fail("--model '" + parser.value(model) + "': unknown model");
    o.model = *m;
    // Capabilities start from the model's defaults, and the options below overwrite single fields.
    // The result reaches o only at o.capabilities = caps, after the last change.
    Capabilities caps = defaultCapabilities(o.model);
    if (parser.isSet(address))
        o.address = parser.value(address).toLatin1();
    if (parser.isSet(password))
        o.password = parser.value(password).toLatin1();
    if (parser.isSet(readPassword))
        o.readPassword = parser.value(readPassword).toLatin1();
    if (parser.isSet(speedChar)) {
        const QString z = parser.value(speedChar);
        // Exactly one printable ASCII character from 0x21 to 0x7E, so space and control characters
        // are refused; "5" passes, "55" fails.
        if (z.size() != 1 || z[0].unicode() < 0x21 || z[0].unicode() > 0x7E)
            return fail("--speed-char takes one character");
        o.speedChar = char(z[0].unicode());
    }
    // parity always has a value (default on), so it is validated whether given or not; a word such
    // as yes is refused.
    if (parser.value(parity) != "on" && parser.value(parity) != "off")
        return fail("--parity takes on or off");
    o.parity = parser.value(parity) == "on";
    bool ok = true;
    if (parser.isSet(clockOffset)) {
        o.clockOffsetHours = parser.value(clockOffset).toDouble(&ok);
        if (!ok)
            return fail("--clock-offset takes a number of hours");
    }
    // off leaves speedCheck as Options already has it; only optical and rs485 change it.
    if (parser.isSet(checkSpeed)) {
        const QString v = parser.value(checkSpeed);
        if (v == "optical")
            o.speedCheck = SpeedCheck::Optical;
        else if (v == "rs485")
            o.speedCheck = SpeedCheck::Rs485;
        else if (v != "off")
            return fail("--check-speed takes optical, rs485 or off");
    }
    // Reads an optional integer into *out. An absent option succeeds and keeps the value already
    // in *out. A non-number, or a value outside min..max, fails without writing: --special-days 40
    // against a maximum of 32 returns false. The scripts check after it then narrows 32..36 to its
    // two ends, so 34 passes here but is refused there.
    auto integer = [&](const QCommandLineOption& opt, int min, int max, int* out) {
        if (!parser.isSet(opt))
            return true;
        bool good = false;
        const int v = parser.value(opt).toInt(&good);
        if (!good || v < min || v > max)
            return false;
        *out = v;
        return true;
    };
    // The family and foreign models hold no scripts; only a given value is checked.
    if (!integer(scripts, 32, 36, &caps.scriptCount) ||
        (parser.isSet(scripts) && caps.scriptCount != 32 && caps.scriptCount != 36))
        return fail("--scripts takes 32 or 36");
    if (parser.isSet(limits)) {
        const QStringList names = {"none", "old", "all"};
        // The position in the list is the stored value: none 0, old 1, all 2. An unknown word
        // gives -1, which fails.
        caps.limitVersion = int(names.indexOf(parser.value(limits)));
        if (caps.limitVersion < 0)
            return fail("--limits takes none, old or all");
    }
    if (!integer(specialDays, 0, 32, &caps.specDayCount))
        return fail("--special-days takes 0..32");
    if (!integer(lcdEntries, 0, 16, &caps.lcdCount))
        return fail("--lcd-entries takes 0..16");
    if (!integer(configSize, 0, 2, &caps.configSize))
        return fail("--config-size takes 0, 1 or 2");
    // Stored after every capability option has been read; a later change to caps would not reach
    // the meter.
    o.capabilities = caps;
    // Without --modem-result, modemResult keeps the value Options starts with.
    if (parser.isSet(modemResult)) {
        const auto r = modemResultFromName(parser.value(modemResult));
        if (!r)
            return fail("unknown modem result " + parser.value(modemResult));
        o.modemResult = *r;
    }
    // A flag without a value: echo is on only when --modem-echo appears.
    o.modemEcho = parser.isSet(modemEcho);
    // Both delays accept 0 to 600000 ms; an absent option keeps the Options default.
    if (!integer(modemDelay, 0, 600000, &o.modemDialDelayMs))
        return fail("--modem-delay takes milliseconds");
    if (!integer(reactionTime, 0, 600000, &o.speedSwitchDelayMs))
        return fail("--reaction-time takes milliseconds");
    // Every --fault occurrence is parsed in command-line order and appended. The first one
    // Fault::parse rejects ends the run with the parser's own message.
    for (const QString& text : parser.values(fault)) {
        QString error;
        const auto f = Fault::parse(text, &error);
        if (!f)
            return fail(error);
        o.faults.append(*f);
    }

    if (parser.isSet(fleet)) {
        FleetOptions f;
        // Splits GxM into the gateway count and the meters per gateway; the message gives 1..9999
        // as the accepted range for both.
        if (!parseFleetSize(parser.value(fleet), &f.gateways, &f.metersPerGateway))
            return fail("--fleet '" + parser.value(fleet) +
                        "': not GATEWAYSxMETERS with numbers 1..9999");
        // Checked only here, since --busy without --fleet was refused earlier; its default refuse
        // always passes.
        if (parser.value(busy) != "refuse" && parser.value(busy) != "queue")
            return fail("--busy takes refuse or queue");
        f.queueBusy = parser.value(busy) == "queue";
        if (parser.isSet(pace)) {
            // Compared as text against the listed rates, so 9600.0 or 9601 are refused, and toInt
            // below always gets a valid number.
            const QStringList rates = {"300", "600", "1200", "2400", "4800", "9600", "19200"};
            if (!rates.contains(parser.value(pace)))
                return fail("--pace takes 300, 600, 1200, 2400, 4800, 9600 or 19200");
            f.paceBaud = parser.value(pace).toInt();
        }
        // Read here, not with the other delays, because it belongs to FleetOptions.
        if (!integer(answerTime, 0, 600000, &f.answerTimeMs))
            return fail("--answer-time takes milliseconds");
        // Copies the finished meter options, so it must follow every change to o.
        f.meter = o;
        // Lives on main's stack until app.exec() returns, which keeps the gateways serving.
        SimFleet sims(f);
        QString error;
        // Gateways start before the transcript and manifest files are attached; any failure from
        // here on exits with 1.
        if (!sims.start(&error))
            return cannotStart(error);
        if (parser.isSet(transcript) && !sims.setTranscriptFile(parser.value(transcript), &error))
            return cannotStart("--transcript: " + error);
        if (parser.isSet(manifest) && !sims.setManifestFile(parser.value(manifest), &error))
            return cannotStart("--manifest: " + error);
        // Each overlap message goes to stderr and is flushed at once, so a watching process sees
        // it while the run goes on.
        QObject::connect(&sims, &SimFleet::overlap, [](const QString& text) {
            std::fputs(qPrintable(text + '\n'), stderr);
            std::fflush(stderr);
        });
        for (int g = 0; g < sims.gatewayCount(); ++g) {
            QByteArray line = "127.0.0.1:" + QByteArray::number(sims.port(g));
            for (const QByteArray& a : sims.addresses(g))
                line += ' ' + a;
            std::fputs((line + '\n').constData(), stdout);
        }
        // stdout is buffered when it is a pipe, so the flush makes the gateway lines readable
        // before the event loop takes over.
        std::fflush(stdout);
        return app.exec();
    }

    // The link's address is checked before anything starts.
    QHostAddress tcpAddress;
    // Port 0 stays allowed; listenTcp then reports the port actually chosen.
    quint16 tcpPort = 0;
    if (parser.isSet(tcp)) {
        const QString where = parser.value(tcp);
        // The last colon splits host from port, so an IPv6 literal in brackets keeps its own
        // colons: [::1]:5000 gives host [::1] and port 5000. A bare 5000 has no colon and means
        // 127.0.0.1.
        const qsizetype colon = where.lastIndexOf(':');
        QString host = colon < 0 ? QString("127.0.0.1") : where.left(colon);
        // toUInt sets ok to false for text such as abc or an empty port; 70000 parses but is over
        // 65535 and fails.
        const uint port = (colon < 0 ? where : where.mid(colon + 1)).toUInt(&ok);
        if (!ok || port > 65535)
            return fail("--tcp '" + where + "': not HOST:PORT with a port 0..65535");
        tcpPort = quint16(port);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        // localhost and an empty host (as in :5000) map to the IPv4 loopback. Any other text must
        // be a literal address, because QHostAddress does no name lookup, so a host name gives a
        // null address that is caught below.
        tcpAddress = host == "localhost" || host.isEmpty() ? QHostAddress(QHostAddress::LocalHost)
                                                           : QHostAddress(host);
        if (tcpAddress.isNull())
            return fail("--tcp '" + where + "': not an IP address: " + host);
    }

    // The state file is attached before the transcript and before any link opens, so a bad file
    // exits with 1 before anything listens.
    MeterSim sim(o);
    QString error;
    if (parser.isSet(state) && !sim.useStateFile(parser.value(state), &error))
        return cannotStart("--state: " + error);
    if (parser.isSet(transcript) && !sim.setTranscriptFile(parser.value(transcript), &error))
        return cannotStart("--transcript: " + error);

    QString first;
    if (parser.isSet(tcp)) {
        // Yields the listening port, which for port 0 is the one the system picked; that number
        // becomes the first stdout line.
        const auto listening = sim.listenTcp(tcpAddress, tcpPort, &error);
        if (!listening)
            return cannotStart("cannot listen on " + parser.value(tcp) + ": " + error);
        first = QString::number(*listening);
    } else {
        // Both calls return the terminal path, or an empty string with error set on failure.
        first = parser.isSet(pty) ? sim.openPty(&error) : sim.openModemPty(&error);
        if (first.isEmpty())
            return cannotStart(error);
    }
    // The port or path is flushed at once so a caller reading the pipe can connect before any
    // dialogue starts.
    std::fputs(qPrintable(first + '\n'), stdout);
    std::fflush(stdout);
    // Serves until killed; exec returns only if the event loop is told to quit.
    return app.exec();
}
