// sarnmeter: reads, writes or identifies a meter over the metering core from the command line.

#include "SarnMeterCli.h"
#include "SarnMeterCodes.h"
#include "SarnMeterConfigRun.h"
#include "ToolCommandLine.h"
#include "wTrans.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only
// writes the signal's number; the run is cancelled on the loop.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Calls cancel on the event loop for every SIGINT or SIGTERM from now on.
bool CatchStopSignals(QObject* parent, std::function<void()> cancel)
{
    if (::pipe(gSignalPipe) != 0)
        return false;
    for (int fd : gSignalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [cancel = std::move(cancel)] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        cancel();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarnmeter"));
    SelectToolLanguage();
    QTextStream out(stdout);
    QTextStream err(stderr);

    TToolCommandLine cli(QStringLiteral("sarnmeter"), SarnMeterUsage());
    cli.AddOptions(SarnMeterOptions());
    if (const auto code = cli.Parse(app.arguments()))
        return *code;
    QString error;
    const auto args = SarnMeterArgsFrom(cli.Parser(), &error);
    if (!args)
        return cli.UsageError(error);

    if (args->command == TSarnMeterArgs::TCommand::Codes) {
        const QList<TCodeRow> rows = ListCodes(KnownCatalogues());
        if (args->json)
            out << QString::fromUtf8(ToolJsonText(QJsonDocument(CodesJson(rows))));
        else
            out << CodesText(rows);
        out.flush();
        return ExitOk;
    }

    using TCommand = TSarnMeterArgs::TCommand;
    if (args->command == TCommand::Check || args->command == TCommand::ReadConfig ||
        args->command == TCommand::WriteConfig) {
        TSarnMeterConfigRun run(*args, out, err);
        QObject::connect(&run, &TSarnMeterConfigRun::Finished, &app,
                         [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        // A stop request lets the meter being written finish the group of
        // settings that runs; its session ends with the closing break.
        CatchStopSignals(&app, [&run] { run.Cancel(); });
        run.Start();
        return app.exec();
    }

    TSarnMeterRun run(*args, out, err);
    QObject::connect(&run, &TSarnMeterRun::Finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    CatchStopSignals(&app, [&run] { run.Cancel(); });
    run.Start();
    return app.exec();
}
