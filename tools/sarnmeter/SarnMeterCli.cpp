#include "SarnMeterCli.h"

#include "AnswerKeys.h"

#include <QTime>

namespace {

std::optional<std::array<int32_t, 4>> ParseCode(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int32_t, 4> code{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return std::nullopt;
        code[size_t(i)] = n;
    }
    return code;
}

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

} // namespace

QString SarnMeterUsage()
{
    return QStringLiteral(
        "usage: sarnmeter (--tcp HOST:PORT | --serial PATH | --optical PATH |\n"
        "                  --modem PATH --phone NUMBER [--init TEXT])\n"
        "                 [--address A] [--password P] [--imei TEXT] [--timeout S]\n"
        "                 [--retries N] [--log] COMMAND\n"
        "commands:\n"
        "  check                identification only (not over a modem)\n"
        "  read CODE...         one read per C.D.E.F code, prints CODE=value\n"
        "  write CODE VALUE     write VALUE to CODE\n"
        "  exec CODE VALUE      execute CODE with VALUE\n");
}

std::optional<TSarnMeterArgs> ParseSarnMeterArgs(const QStringList& args, QString* error)
{
    TSarnMeterArgs a;
    bool haveLink = false;
    int i = 0;
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::optional<TSarnMeterArgs>();
    };
    const auto takeValue = [&](const QString& option, QString* into) {
        if (i + 1 >= args.size())
            return false;
        *into = args[++i];
        Q_UNUSED(option);
        return true;
    };

    for (; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")))
            break;
        QString value;
        if (arg == QLatin1String("--log")) {
            a.log = true;
            continue;
        }
        if (!takeValue(arg, &value))
            return fail(QStringLiteral("%1 needs a value").arg(arg));
        if (arg == QLatin1String("--tcp") || arg == QLatin1String("--serial") ||
            arg == QLatin1String("--optical") || arg == QLatin1String("--modem")) {
            if (haveLink)
                return fail(QStringLiteral("only one of --tcp, --serial, --optical, --modem"));
            haveLink = true;
            a.target = value;
            a.connection = arg == QLatin1String("--tcp")       ? ctTCP
                           : arg == QLatin1String("--serial")  ? ctRS
                           : arg == QLatin1String("--optical") ? ctOptical
                                                               : ctModem;
            if (a.connection == ctTCP && !value.contains(QLatin1Char(':')))
                return fail(QStringLiteral("--tcp needs HOST:PORT"));
        } else if (arg == QLatin1String("--phone")) {
            a.phone = value;
        } else if (arg == QLatin1String("--init")) {
            a.init = value;
        } else if (arg == QLatin1String("--address")) {
            a.address = value;
        } else if (arg == QLatin1String("--password")) {
            a.password = value;
        } else if (arg == QLatin1String("--imei")) {
            a.imei = value;
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            const int s = value.toInt(&ok);
            if (!ok || s <= 0)
                return fail(QStringLiteral("--timeout needs a positive number of seconds"));
            a.timeout = s;
        } else if (arg == QLatin1String("--retries")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 0 || n > 2)
                return fail(QStringLiteral("--retries needs 0, 1 or 2"));
            a.retries = n;
        } else {
            return fail(QStringLiteral("unknown option %1").arg(arg));
        }
    }
    if (!haveLink)
        return fail(QStringLiteral("one of --tcp, --serial, --optical, --modem is needed"));
    if (a.connection == ctModem && a.phone.isEmpty())
        return fail(QStringLiteral("--modem needs --phone"));
    if (!a.imei.isEmpty() && a.connection != ctTCP)
        return fail(QStringLiteral("--imei is for --tcp only"));
    if (i >= args.size())
        return fail(QStringLiteral("no command"));

    const QString command = args[i++];
    const QStringList rest = args.mid(i);
    if (command == QLatin1String("check")) {
        if (a.connection == ctModem)
            return fail(QStringLiteral("check is not available over a modem"));
        if (!rest.isEmpty())
            return fail(QStringLiteral("check takes no arguments"));
        a.command = TSarnMeterArgs::TCommand::Check;
        return a;
    }
    if (command == QLatin1String("read")) {
        if (rest.isEmpty())
            return fail(QStringLiteral("read needs at least one CODE"));
        a.command = TSarnMeterArgs::TCommand::Read;
    } else if (command == QLatin1String("write") || command == QLatin1String("exec")) {
        if (rest.size() != 2)
            return fail(QStringLiteral("%1 needs CODE VALUE").arg(command));
        a.command = command == QLatin1String("write") ? TSarnMeterArgs::TCommand::Write
                                                      : TSarnMeterArgs::TCommand::Exec;
        a.value = rest[1];
    } else {
        return fail(QStringLiteral("unknown command %1").arg(command));
    }
    const QStringList codes = a.command == TSarnMeterArgs::TCommand::Read ? rest : rest.mid(0, 1);
    for (const QString& text : codes) {
        const auto code = ParseCode(text);
        if (!code)
            return fail(QStringLiteral("bad code %1 (C.D.E.F, each 0..255)").arg(text));
        a.codes << *code;
        a.codeTexts << text;
    }
    return a;
}

TSarnMeterRun::TSarnMeterRun(const TSarnMeterArgs& args, QTextStream& out, QTextStream& err,
                             QObject* parent)
    : QObject(parent), FArgs(args), FOut(out), FErr(err), FMeter(new TElectricMeter(this))
{
}

void TSarnMeterRun::Start()
{
    TElectricMeter& m = *FMeter;
    m.SetConnectionType(FArgs.connection);
    if (FArgs.connection == ctTCP)
        m.SetTCPAddress(FArgs.target);
    else
        m.SetPortPath(FArgs.target);
    m.SetPhone(FArgs.phone);
    m.SetModemInitialization(FArgs.init);
    m.SetMeterAddress(FArgs.address);
    m.SetMeterPassword(FArgs.password);
    if (!FArgs.imei.isEmpty()) {
        m.SetIMEI(FArgs.imei);
        m.SetImeiMode(true);
    }
    if (FArgs.timeout)
        m.SetTimeout(*FArgs.timeout);
    m.SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    m.SetMaxRetryJobCount(FArgs.retries);

    if (FArgs.log) {
        const auto frame = [this](TElectricMeter* meter, const QString& buffer, bool received) {
            FErr << FormatMeterLog(*meter, buffer, received, QTime::currentTime());
            FErr.flush();
        };
        m.OnMeterSend = [frame](TElectricMeter* meter, const QString& b) {
            frame(meter, b, false);
        };
        m.OnMeterReceive = [frame](TElectricMeter* meter, const QString& b) {
            frame(meter, b, true);
        };
        m.OnMeterLogEvent = [this](TElectricMeter*, const QString& text) {
            FErr << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) << ' ' << text
                 << '\n';
            FErr.flush();
        };
    }
    m.OnMeterError = [this](TElectricMeter* meter, int code, bool ignore) {
        if (ignore)
            return;
        if (FFirstError == 0)
            FFirstError = code;
        FErr << GetMeterErrorMessage(code, meter->PortError()) << '\n';
        FErr.flush();
    };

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
        m.AddJob(new TMeterCmd(c, FArgs.command == TSarnMeterArgs::TCommand::Write ? CM_W : CM_E));
        break;
    }
    }

    m.OnCheckMeter = [this](TElectricMeter*) { SessionEnded(); };
    m.OnEndJobs = [this](TElectricMeter*) { SessionEnded(); };

    if (FArgs.connection == ctModem) {
        m.OnModemConnect = [this](TElectricMeter* meter) { meter->RunJobs(); };
        m.OnModemDisconnect = [this](TElectricMeter*) { Finish(); };
        m.DialNumber();
    } else if (FArgs.command == TSarnMeterArgs::TCommand::Check) {
        m.CheckMeter();
    } else {
        m.RunJobs();
    }
}

void TSarnMeterRun::SessionEnded()
{
    if (FSessionDone)
        return; // a modem call ends with a second OnEndJobs from the hang-up
    FSessionDone = true;
    PrintResults();
    if (FArgs.connection == ctModem && FMeter->ModemConnected()) {
        FMeter->Hangup(); // Finish follows from OnModemDisconnect
        return;
    }
    Finish();
}

void TSarnMeterRun::PrintResults()
{
    const TStringList& p = FMeter->Parameters();
    switch (FArgs.command) {
    case TSarnMeterArgs::TCommand::Check: {
        if (FFirstError != 0)
            break;
        const QString type = p.Values(AnswerKey::MeterType);
        FOut << AnswerKey::MeterType << '=' << type << '\n'
             << "Model=" << ModelTypeName(FMeter->MeterModel().ModelType) << '\n'
             << "Version=" << FMeter->MeterModel().Version << '\n'
             << "Phases=" << FMeter->Phases() << '\n'
             << "DeviceClass=" << DetectMeterDevice(type) << '\n';
        break;
    }
    case TSarnMeterArgs::TCommand::Read:
        // Codes that were answered, in request order; an empty answer removes its entry
        // but still counts as answered.
        for (int i = 0; i < FMeter->JobCount(); ++i) {
            const TMeterCmd* job = FMeter->JobAt(i);
            const QString& code = job->Command.Name;
            if (p.IndexOfName(code) >= 0 || job->Result() == JR_DONE)
                FOut << code << '=' << p.Values(code) << '\n';
        }
        break;
    default:
        break;
    }
    FOut.flush();
}

void TSarnMeterRun::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    if (!FSessionDone)
        PrintResults();
    emit Finished(FFirstError == 0 ? 0 : 1);
}
