/*
 * Turns sarnmeter's command line into a TSarnMeterArgs and runs one meter session from it.
 * SarnMeterArgsFrom checks the link, the options, the texts sent to the meter and the codes, and
 * it stops at the first problem. TSarnMeterRun configures its TElectricMeter through
 * ConfigureMeter, and Start queues one job per code and starts the link. When the job list ends,
 * SessionEnded prints the results, and Finish emits Finished with the code from ExitCode. Over a
 * modem, the jobs start once the call connects, and Finish waits for the hang-up. Cancel trims the
 * queue so that only the request already out still completes.
 */
#include "SarnMeterCli.h"

#include "AnswerKeys.h"
#include "ToolCommandLine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>

namespace {

// A parameter value beginning with this prefix records a refused code. PrintResults and ExitCode
// both recognise refusals by it: "ERROR-3", for example, is error 3.
const QString kRefusalPrefix = QStringLiteral("ERROR-");

// A code as typed: C.D.E.F, four decimal numbers 0..255 without signs, blanks or leading
// zeros, or the wire form of eight upper-case hexadecimal digits ("600101FF"). One spelling per
// code, so that a code is always printed under the same key.
std::optional<std::array<int32_t, 4>> ParseCode(const QString& text)
{
    // Only upper-case digits match this pattern. "600101FF" gives the pairs 60, 01, 01 and FF,
    // which are 96, 1, 1 and 255. "600101ff" falls through to the dotted parse and fails there.
    static const QRegularExpression wire(QStringLiteral("^[0-9A-F]{8}$"));
    std::array<int32_t, 4> code{};
    if (wire.match(text).hasMatch()) {
        for (int i = 0; i < 4; ++i)
            code[size_t(i)] = text.mid(2 * i, 2).toInt(nullptr, 16);
        return code;
    }
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> n = ToolNumber(parts[i]);
        if (!n || *n > 255 || (parts[i].size() > 1 && parts[i].startsWith(QLatin1Char('0'))))
            return std::nullopt;
        code[size_t(i)] = *n;
    }
    return code;
}

// The key a code is printed under: its decimal form C.D.E.F.
QString CodeKey(const std::array<int32_t, 4>& code)
{
    return QStringLiteral("%1.%2.%3.%4").arg(code[0]).arg(code[1]).arg(code[2]).arg(code[3]);
}

// Gives the name of each of the four model types. Any other value yields an empty string.
QString ModelTypeName(TMeterModelType type)
{
    switch (type) {
    case mmtNotDetected:
        return QStringLiteral("NotDetected");
    case mmtOther:
        return QStringLiteral("Other");
    case mmtSarnKT:
        return QStringLiteral("SarnKT");
    case mmtSarn:
        return QStringLiteral("Sarn");
    }
    return QString();
}

// Errors a job result of a refusal maps to (the meter's error 1..5).
bool IsRefusalError(int code)
{
    // The test is a range between the mapped codes of -5 and -1, both included. It relies on
    // MapJobError keeping that order.
    return code >= TElectricMeter::MapJobError(-5) && code <= TElectricMeter::MapJobError(-1);
}

} // namespace

// The identification lines as key/value pairs, in this order, each key ending in '='. The meter
// type comes from the MeterType entry of the parameters and also yields the DeviceClass number
// through DetectMeterDevice.
QList<std::pair<QString, QJsonValue>> IdentificationFields(const TElectricMeter& meter)
{
    const QString type = meter.Parameters().Values(AnswerKey::MeterType);
    return {{AnswerKey::MeterType + QLatin1Char('='), type},
            {QStringLiteral("Model="), ModelTypeName(meter.MeterModel().ModelType)},
            {QStringLiteral("Version="), meter.MeterModel().Version},
            {QStringLiteral("Phases="), int(meter.Phases())},
            {QStringLiteral("DeviceClass="), int(DetectMeterDevice(type))}};
}

namespace {

QString Quoted(const QString& text)
{
    // Only wraps the text in single quotes for error messages. A quote inside the text is left as
    // it is.
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Why a text cannot go to a meter, for the one line of a usage error; empty when it can.
// The text itself is not repeated: it may hold control characters (or be a password).
QString UnsafeTextReason(const QString& text)
{
    // The characters are tested one at a time so that the reason can name the first bad one. It
    // gives the 1-based position and the code as four upper-case hex digits: a tab at the start
    // gives "character 1 (U+0009)".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsSafeFrameText(text.mid(i, 1)))
            return QStringLiteral("character %1 (U+%2) cannot be sent to a meter; only printable "
                                  "ASCII characters other than ( ) / ! can")
                .arg(i + 1)
                .arg(QString::number(text.at(i).unicode(), 16).toUpper().rightJustified(4, u'0'));
    }
    return QString();
}

} // namespace

// The help text, with the config commands' usage placed after the plain commands. It ends with the
// shared exit-code text and an extra line for exit code 4.
QString SarnMeterUsage()
{
    return QStringLiteral(
               "Usage: sarnmeter LINK [options] COMMAND [ARGUMENTS]\n"
               "       sarnmeter codes [--json]\n"
               "\n"
               "Reads, writes or identifies an electricity meter of the Sarn family over the\n"
               "metering core of SarnRead and SarnWrite.\n"
               "\n"
               "Commands:\n"
               "  check                identification and the writer's capability check (not\n"
               "                       over a modem); prints MeterType, Model, Version, Phases\n"
               "                       and DeviceClass lines, and for the product line Scripts,\n"
               "                       LimitVersion, SpecialDays, LCDEntries and ConfigSize\n"
               "                       (\"unknown\" where the meter refused or answered junk);\n"
               "                       exits 0 once the meter identified. --strict fails (1)\n"
               "                       as the writer's window's check does: on a refused\n"
               "                       special-day or LCD list or an answer not understood\n"
               "  read CODE...         one read per code; prints CODE=value per code in the\n"
               "                       order asked, a refused code as CODE=ERROR-n\n"
               "  write CODE VALUE     writes VALUE to CODE\n"
               "  exec CODE VALUE      executes CODE with VALUE\n"
               "  codes                lists every code the programs know: code, wire code,\n"
               "                       access (r, rw, w, x), device classes, key and caption\n") +
           SarnMeterConfigUsage() +
           QStringLiteral("\n"
               "Link (exactly one):\n"
               "  --tcp HOST:PORT      a TCP connection ([LOCAL@]HOST:PORT; a host name or an\n"
               "                       IPv4 address, IPv6 is not supported)\n"
               "  --serial PATH        an RS-485 line on a serial port (9600 Bd, 7E1)\n"
               "  --optical PATH       an optical probe (300 Bd, then the meter's speed)\n"
               "  --modem PATH         a modem on a serial port; needs --phone\n"
               "\n"
               "Options:\n"
               "  --phone NUMBER       number the modem dials\n"
               "  --init TEXT          modem initialisation string\n"
               "  --address A          meter network address, at most 8 characters (default\n"
               "                       empty: any meter on the line answers)\n"
               "  --password P         meter password, at most 8 characters; without it the\n"
               "                       DefaultPassword of section [Main] in\n"
               "                       ~/.config/BRAVIK/sarnmeter.conf is sent, else 11111111\n"
               "  --imei TEXT          send TEXT to a TCP gateway before the sign-on (--tcp only)\n"
               "  --timeout S          answer time-out in seconds (default 3); a TCP link adds\n"
               "                       7 s and a modem link 3 s to it for the network's delay\n"
               "  --retries N          0, 1 or 2 (default 2): how often a silent sign-on and a\n"
               "                       request the meter asks to repeat are sent again\n"
               "  --json               print one JSON object instead of lines: code -> value,\n"
               "                       a refused code as {\"error\": n} (write and exec print {}\n"
               "                       or their refusal); codes prints an array\n"
               "  --log                write the exchange log to standard error (passwords "
               "masked)\n"
               "  -h, --help           this text\n"
               "  --version            the program's version\n"
               "\n"
               "A CODE is C.D.E.F, four numbers 0..255 without signs, blanks or leading zeros\n"
               "(96.1.1.255), or its wire form of 8 upper-case hexadecimal digits (600101FF);\n"
               "lines are keyed C.D.E.F either way. VALUE, --address, --password and --imei may\n"
               "hold printable ASCII characters other than ( ) / ! only; anything else is\n"
               "refused before the meter is contacted.\n"
               "\n"
               "Options may follow the command; \"--\" ends them (for a VALUE that starts with\n"
               "\"-\"). Values are the meter's texts as it sends them; \"sarnmeter codes\" tells\n"
               "what each code is.\n"
               "\n"
               "SIGINT or SIGTERM lets the request that is out (with write-config: the group\n"
               "of settings that runs) finish, ends the session with its closing break and\n"
               "exits with 4.\n"
               "\n") +
           ToolExitCodesHelp(true) +
           QStringLiteral("  4  stopped by SIGINT or SIGTERM (what the meter got on stderr)\n");
}

QList<QCommandLineOption> SarnMeterOptions()
{
    // Builds a long option that takes one value. valueName is only the placeholder name for that
    // value.
    const auto valued = [](const char* name, const char* valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString(),
                                  QString::fromLatin1(valueName));
    };
    const QList<QCommandLineOption> options = {valued("tcp", "HOST:PORT"),
            valued("serial", "PATH"),
            valued("optical", "PATH"),
            valued("modem", "PATH"),
            valued("phone", "NUMBER"),
            valued("init", "TEXT"),
            valued("address", "A"),
            valued("password", "P"),
            valued("imei", "TEXT"),
            valued("timeout", "S"),
            valued("retries", "N"),
            QCommandLineOption(QStringLiteral("log")),
            QCommandLineOption(QStringLiteral("json")),
            QCommandLineOption(QStringLiteral("strict"))};
    // The config commands' options are appended, so a single parser knows every option of every
    // command.
    return options + SarnMeterConfigOptions();
}

// Returns nullopt at the first problem, with its message in *error when error is given. The checks
// run in a fixed order. "codes" returns before any link is needed. Then come the link and its TCP
// form, repeated options, numbers, text safety, lengths, and the modem and IMEI rules, and finally
// the command's own arguments. The config commands leave their own checks and error text to
// SarnMeterConfigArgsFrom.
std::optional<TSarnMeterArgs> SarnMeterArgsFrom(const QCommandLineParser& parser, QString* error)
{
    TSarnMeterArgs a;
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::optional<TSarnMeterArgs>();
    };
    // The value of an option given at most once (checked before).
    const auto single = [&](const char* name, QString* into) {
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (!values.isEmpty())
            *into = values.first();
    };

    a.log = parser.isSet(QStringLiteral("log"));
    a.json = parser.isSet(QStringLiteral("json"));

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral(
            "no command (check, read, write, exec, read-config, write-config or codes)"));
    const QString command = positional.first();
    const QStringList rest = positional.mid(1);
    if (command == QLatin1String("codes")) {
        if (!rest.isEmpty())
            return fail(QStringLiteral("unexpected argument %1").arg(Quoted(rest.first())));
        a.command = TSarnMeterArgs::TCommand::Codes;
        return a;
    }

    struct TLink
    {
        const char* option;
        TConnectionType type;
    };
    // Every value of every link option is counted. So "--tcp a --tcp b" counts 2, and it is
    // refused as more than one link just as "--tcp a --serial b" is.
    static const TLink links[] = {
        {"tcp", ctTCP}, {"serial", ctRS}, {"optical", ctOptical}, {"modem", ctModem}};
    int linkCount = 0;
    for (const TLink& link : links) {
        const QStringList values = parser.values(QString::fromLatin1(link.option));
        linkCount += int(values.size());
        if (!values.isEmpty()) {
            a.connection = link.type;
            a.target = values.first();
        }
    }
    if (linkCount == 0)
        return fail(QStringLiteral("no link: give one of --tcp, --serial, --optical, --modem"));
    if (linkCount > 1)
        return fail(QStringLiteral("more than one link: give one of --tcp, --serial, "
                                   "--optical, --modem"));
    // remote is the text after the first '@', or the whole target when there is none, because
    // indexOf's -1 plus one is 0. colon <= 0 refuses a missing colon and an empty host alike. For
    // example, "me@gw:502" passes, while ":502" and "gw:0" fail.
    if (a.connection == ctTCP) {
        // [LOCAL@]HOST:PORT, split as the session splits it: the host ends at the first ":".
        const QString remote = a.target.mid(a.target.indexOf(QLatin1Char('@')) + 1);
        if (remote.startsWith(QLatin1Char('[')) || remote.count(QLatin1Char(':')) > 1)
            return fail(QStringLiteral("--tcp %1: IPv6 addresses are not supported; give a host "
                                       "name or an IPv4 address")
                            .arg(Quoted(a.target)));
        const qsizetype colon = remote.indexOf(QLatin1Char(':'));
        const std::optional<int> port =
            colon < 0 ? std::nullopt : ToolNumber(remote.mid(colon + 1));
        if (colon <= 0 || !port || *port == 0 || *port > 65535)
            return fail(QStringLiteral("--tcp %1: not HOST:PORT with a port 1..65535")
                            .arg(Quoted(a.target)));
    }
    // write-config may name several --address values, so its repeats are left to the config
    // checks.
    const bool addressList = command == QLatin1String("write-config");
    for (const char* name :
         {"phone", "init", "address", "password", "imei", "timeout", "retries"}) {
        if (addressList && QLatin1String(name) == QLatin1String("address"))
            continue; // the addresses to write to, checked with the command
        if (parser.values(QString::fromLatin1(name)).size() > 1)
            return fail(QStringLiteral("--%1 given more than once").arg(QLatin1String(name)));
    }
    single("phone", &a.phone);
    single("init", &a.init);
    single("address", &a.address);
    single("password", &a.password);
    single("imei", &a.imei);
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString v = parser.value(QStringLiteral("timeout"));
        // A text ToolNumber cannot read becomes 0 and is refused with the out-of-range values, so
        // only 1..255 seconds pass.
        const int s = ToolNumber(v).value_or(0);
        if (s <= 0 || s > 255)
            return fail(
                QStringLiteral("--timeout %1: not a number of seconds 1..255").arg(Quoted(v)));
        a.timeout = s;
    }
    if (parser.isSet(QStringLiteral("retries"))) {
        const QString v = parser.value(QStringLiteral("retries"));
        // An unreadable text becomes -1, so it fails the same 0..2 check as a number out of range.
        const int n = ToolNumber(v).value_or(-1);
        if (n < 0 || n > 2)
            return fail(QStringLiteral("--retries %1: not 0, 1 or 2").arg(Quoted(v)));
        a.retries = n;
    }
    // Checked before the lengths, which then count the bytes the meter receives.
    // write-config takes several addresses and a new one: each is checked the same way.
    QList<std::pair<const char*, QString>> typed = {{"--password", a.password},
                                                    {"--imei", a.imei}};
    for (const QString& address : parser.values(QStringLiteral("address")))
        typed.append({"--address", address});
    for (const QString& address : parser.values(QStringLiteral("new-address")))
        typed.append({"--new-address", address});
    for (const auto& [name, text] : typed) {
        const QString reason = UnsafeTextReason(text);
        if (!reason.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(QLatin1String(name), reason));
    }
    if (!addressList && a.address.size() > 8)
        return fail(QStringLiteral("--address %1: more than 8 characters").arg(Quoted(a.address)));
    if (a.password.size() > 8)
        return fail(QStringLiteral("--password: more than 8 characters"));
    // Empty is tested here, before IsValidPhoneNumber, so a modem link without --phone gets its
    // own message.
    if (a.connection == ctModem && a.phone.isEmpty())
        return fail(QStringLiteral("--modem needs --phone"));
    // Refused, never cut down: the modem would take what follows for commands.
    if (!IsValidPhoneNumber(a.phone))
        return fail(QStringLiteral("--phone: only digits, spaces and + * # , W P T"));
    if (!IsValidModemInit(a.init))
        return fail(QStringLiteral("--init: one command line of printable ASCII, without CR, "
                                   "LF or a second AT"));
    if (!a.imei.isEmpty() && a.connection != ctTCP)
        return fail(QStringLiteral("--imei is for --tcp only"));

    // --strict is refused with every other command, config commands included, before the commands
    // branch.
    if (command != QLatin1String("check") && parser.isSet(QStringLiteral("strict")))
        return fail(QStringLiteral("--strict is for check only"));
    if (command == QLatin1String("read-config") || command == QLatin1String("write-config")) {
        if (a.connection == ctModem)
            return fail(QStringLiteral("%1: not available over a modem").arg(command));
        // A null result returns at once, because SarnMeterConfigArgsFrom has already set the error
        // text.
        auto config = SarnMeterConfigArgsFrom(parser, command, rest, error);
        if (!config)
            return std::nullopt;
        a.config = *config;
        a.command = command == QLatin1String("read-config") ? TSarnMeterArgs::TCommand::ReadConfig
                                                            : TSarnMeterArgs::TCommand::WriteConfig;
        return a;
    }
    if (command == QLatin1String("check")) {
        if (a.connection == ctModem)
            return fail(QStringLiteral("check: not available over a modem"));
        if (!rest.isEmpty())
            return fail(QStringLiteral("unexpected argument %1").arg(Quoted(rest.first())));
        a.command = TSarnMeterArgs::TCommand::Check;
        a.strict = parser.isSet(QStringLiteral("strict"));
        return a;
    }
    if (command == QLatin1String("read")) {
        if (rest.isEmpty())
            return fail(QStringLiteral("read: no CODE"));
        a.command = TSarnMeterArgs::TCommand::Read;
    } else if (command == QLatin1String("write") || command == QLatin1String("exec")) {
        if (rest.size() < 2)
            return fail(QStringLiteral("%1: needs CODE VALUE").arg(command));
        if (rest.size() > 2)
            return fail(QStringLiteral("unexpected argument %1").arg(Quoted(rest[2])));
        a.command = command == QLatin1String("write") ? TSarnMeterArgs::TCommand::Write
                                                      : TSarnMeterArgs::TCommand::Exec;
        a.value = rest[1];
        const QString reason = UnsafeTextReason(a.value);
        if (!reason.isEmpty())
            return fail(QStringLiteral("%1: VALUE: %2").arg(command, reason));
    } else {
        return fail(QStringLiteral("unknown command %1").arg(Quoted(command)));
    }
    // read treats every remaining argument as a code. write and exec take only the first one,
    // because the second is the VALUE. codes[i] and codeTexts[i] always describe the same code.
    const QStringList codes = a.command == TSarnMeterArgs::TCommand::Read ? rest : rest.mid(0, 1);
    for (const QString& text : codes) {
        const auto code = ParseCode(text);
        if (!code)
            return fail(QStringLiteral("bad code %1 (C.D.E.F, each 0..255 without leading zeros, "
                                       "or 8 upper-case hexadecimal digits)")
                            .arg(Quoted(text)));
        a.codes << *code;
        a.codeTexts << CodeKey(*code);
    }
    return a;
}

// The meter is a QObject child of the run and is deleted with it.
TSarnMeterRun::TSarnMeterRun(const TSarnMeterArgs& args, QTextStream& out, QTextStream& err,
                             QObject* parent)
    : QObject(parent), FArgs(args), FOut(out), FErr(err), FMeter(new TElectricMeter(this))
{
}

// The target becomes the TCP address or the port path, depending on the link. The timeout is set
// only when given, so otherwise the meter keeps its own default. The log callbacks hold err by
// reference, so err must outlive every callback the meter can still call.
void ConfigureMeter(TElectricMeter& m, const TSarnMeterArgs& args, QTextStream& err)
{
    m.SetConnectionType(args.connection);
    if (args.connection == ctTCP)
        m.SetTCPAddress(args.target);
    else
        m.SetPortPath(args.target);
    m.SetPhone(args.phone);
    m.SetModemInitialization(args.init);
    m.SetMeterAddress(args.address);
    m.SetMeterPassword(args.password);
    // The IMEI flag is one of the options: set it after the option set, not before.
    m.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    if (!args.imei.isEmpty()) {
        m.SetIMEI(args.imei);
        m.SetImeiMode(true);
    }
    if (args.timeout)
        m.SetTimeout(*args.timeout);
    m.SetMaxRetryJobCount(args.retries);

    if (args.log) {
        // Copied by value into both callbacks. Each copy still refers to the same err, and both
        // are flushed after every frame so that the log keeps pace with the exchange.
        const auto frame = [&err](TElectricMeter* meter, const QString& buffer, bool received) {
            err << FormatMeterLog(*meter, buffer, received, QTime::currentTime());
            err.flush();
        };
        m.OnMeterSend = [frame](TElectricMeter* meter, const QString& b) {
            frame(meter, b, false);
        };
        m.OnMeterReceive = [frame](TElectricMeter* meter, const QString& b) {
            frame(meter, b, true);
        };
        m.OnMeterLogEvent = [&err](TElectricMeter*, const QString& text) {
            err << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) << ' ' << text
                << '\n';
            err.flush();
        };
    }
}

// Start must follow construction, since it configures the meter, installs the handlers and queues
// the jobs, and then starts the link. Check, codes and the config commands queue no job here.
void TSarnMeterRun::Start()
{
    TElectricMeter& m = *FMeter;
    ConfigureMeter(m, FArgs, FErr);
    // Errors of read jobs arrive with ignore set and are left to their ERROR-n lines. The first
    // other code is kept for ExitCode. Only codes outside the refusal range set FFailed, so a
    // refusal alone does not force exit code 1 here.
    m.OnMeterError = [this](TElectricMeter*, int code, bool ignore) {
        if (ignore)
            return; // a refusal of a read; its line says ERROR-n
        if (FFirstError == 0)
            FFirstError = code;
        if (!IsRefusalError(code))
            FFailed = true;
        FErr << "sarnmeter: " << ToolOneLine(ErrorText(code)) << '\n';
        FErr.flush();
    };

    // Name and Value are both the code's key. This is why the results are looked up in
    // Parameters() under that key in PrintResults and ExitCode.
    const auto commandFor = [this](int index) {
        TMeterCommand c;
        c.Name = FArgs.codeTexts[index];
        c.Value = FArgs.codeTexts[index];
        c.Cmd = FArgs.codes[index];
        c.Devices = DEVS_ALL;
        return c;
    };
    switch (FArgs.command) {
    case TSarnMeterArgs::TCommand::Check:
    case TSarnMeterArgs::TCommand::Codes:
    case TSarnMeterArgs::TCommand::ReadConfig:
    case TSarnMeterArgs::TCommand::WriteConfig:
        break;
    case TSarnMeterArgs::TCommand::Read:
        for (int i = 0; i < FArgs.codes.size(); ++i) {
            // A refused code is printed as ERROR-n and the reading goes on.
            m.AddJob(new TMeterCmd(commandFor(i), CM_R))->SetIgnoreErrors(true);
        }
        break;
    case TSarnMeterArgs::TCommand::Write:
    case TSarnMeterArgs::TCommand::Exec: {
        TMeterCommand c = commandFor(0);
        c.Param = FArgs.value;
        // A single job carries the VALUE as its parameter, in write mode for write and in execute
        // mode for exec.
        m.AddJob(new TMeterCmd(c, FArgs.command == TSarnMeterArgs::TCommand::Write ? CM_W : CM_E));
        break;
    }
    }

    // OnEndJobs is set before the link starts, so the end of the job list always reaches
    // SessionEnded.
    m.OnEndJobs = [this](TElectricMeter*) { SessionEnded(); };

    if (FArgs.connection == ctModem) {
        // Over a modem, the jobs run only once the call has connected, and the run finishes on the
        // disconnect. Other links start the jobs at once.
        m.OnModemConnect = [this](TElectricMeter* meter) { meter->RunJobs(); };
        m.OnModemDisconnect = [this](TElectricMeter*) { Finish(); };
        m.DialNumber();
    } else {
        m.RunJobs();
    }
}

// The session's text, with what failed named where the failure is the link's.
QString TSarnMeterRun::ErrorText(int code) const
{
    // A link failure is prefixed with the target. A socket error also appends the socket's own
    // reason when there is one: for example "host:502: text reason".
    const QString text = GetMeterErrorMessage(code, FMeter->PortError());
    switch (code) {
    case MERR_SOCKET: {
        const QString reason = FMeter->SocketErrorText();
        return QStringLiteral("%1: %2%3")
            .arg(FArgs.target, text, reason.isEmpty() ? QString() : QStringLiteral(" ") + reason);
    }
    case MERR_PORT:
    case MERR_OPEN_PORT:
        return QStringLiteral("%1: %2").arg(FArgs.target, text);
    default:
        return text;
    }
}

void TSarnMeterRun::SessionEnded()
{
    // FSessionDone makes sure the results are printed once.
    if (FSessionDone)
        return; // a modem call ends with a second OnEndJobs from the hang-up
    FSessionDone = true;
    PrintResults();
    // A connected modem is hung up first. Finish then comes from OnModemDisconnect rather than
    // from here.
    if (FArgs.connection == ctModem && FMeter->ModemConnected()) {
        FMeter->Hangup(); // Finish follows from OnModemDisconnect
        return;
    }
    Finish();
}

void TSarnMeterRun::PrintResults()
{
    const TStringList& p = FMeter->Parameters();
    QJsonObject json;
    switch (FArgs.command) {
    case TSarnMeterArgs::TCommand::Read:
    case TSarnMeterArgs::TCommand::Write:
    case TSarnMeterArgs::TCommand::Exec:
        // Codes that were answered or refused, in request order; an empty answer removes its
        // entry but still counts as answered. A write prints only a refusal.
        for (int i = 0; i < FMeter->JobCount(); ++i) {
            const TMeterCmd* job = FMeter->JobAt(i);
            const QString& code = job->Command.Name;
            const QString value = p.Values(code);
            const bool refused = value.startsWith(kRefusalPrefix);
            const bool read = FArgs.command == TSarnMeterArgs::TCommand::Read;
            // A refused code is printed for every command. Other codes are printed only for read,
            // when the key exists or the job is done. A read answered with an empty value
            // therefore still prints "CODE=", while a write that succeeded prints nothing.
            if (!refused && !(read && (p.IndexOfName(code) >= 0 || job->Result() == JR_DONE)))
                continue;
            if (!FArgs.json) {
                FOut << code << '=' << value << '\n';
            } else if (refused) {
                // The text after ERROR- becomes a JSON number when it reads as one, as in
                // {"error": 3}. Otherwise it stays text.
                const QString n = value.mid(kRefusalPrefix.size());
                bool isNumber = false;
                const int number = n.toInt(&isNumber);
                json[code] = QJsonObject{
                    {QStringLiteral("error"), isNumber ? QJsonValue(number) : QJsonValue(n)}};
            } else {
                json[code] = value;
            }
        }
        break;
    case TSarnMeterArgs::TCommand::Check:
    case TSarnMeterArgs::TCommand::Codes:
    case TSarnMeterArgs::TCommand::ReadConfig:
    case TSarnMeterArgs::TCommand::WriteConfig:
        break;
    }
    // With --json, one object is always printed, so a write that succeeded, and the commands
    // without jobs, print {}.
    if (FArgs.json)
        FOut << QString::fromUtf8(ToolJsonText(QJsonDocument(json), QJsonDocument::Compact))
             << '\n';
    FOut.flush();
}

void TSarnMeterRun::Cancel()
{
    // The request that is out is answered; the rest is dropped, and the session
    // ends with its closing break.
    FCancelled = true;
    // sent ends as the last job whose TimeTo(0) is valid, which is taken as already sent. Every
    // later job is removed from the end. When none was sent, sent stays -1 and every job is
    // removed.
    int sent = -1;
    for (int i = 0; i < FMeter->JobCount(); ++i)
        if (FMeter->JobAt(i)->TimeTo(0).isValid())
            sent = i;
    while (FMeter->JobCount() > sent + 1)
        FMeter->RemoveJobAt(FMeter->JobCount() - 1);
}

int TSarnMeterRun::ExitCode() const
{
    // Precedence: cancelled, then any non-refusal failure, then a job neither done nor refused,
    // then any refusal, and finally any earlier error code.
    if (FCancelled)
        return ExitCancelled;
    if (FFailed)
        return ExitFailed;
    // Every requested code must have been answered or refused.
    const TStringList& p = FMeter->Parameters();
    bool refused = false;
    for (int i = 0; i < FMeter->JobCount(); ++i) {
        const TMeterCmd* job = FMeter->JobAt(i);
        if (p.Values(job->Command.Name).startsWith(kRefusalPrefix))
            refused = true;
        else if (job->Result() != JR_DONE)
            return ExitFailed;
    }
    if (refused)
        return ExitRefused;
    return FFirstError == 0 ? ExitOk : ExitFailed;
}

void TSarnMeterRun::Finish()
{
    // Runs once, whether it is reached from SessionEnded or from the modem's disconnect.
    if (FFinished)
        return;
    FFinished = true;
    // The results are printed here only when the session never reached SessionEnded, so those
    // paths still print once.
    if (!FSessionDone)
        PrintResults();
    if (FCancelled) {
        FErr << "sarnmeter: cancelled; the codes printed were answered\n";
        FErr.flush();
    }
    // The exit code is computed only after the results are printed and the cancel note written.
    emit Finished(ExitCode());
}
