// sarnmeter: reads, writes or identifies a meter over the metering core from the command line.

#include "SarnMeterCli.h"
#include "SarnMeterCodes.h"
#include "SarnMeterConfigRun.h"
#include "ToolCommandLine.h"
#include "wTrans.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <functional>

// Entry of sarnmeter: parses the command line, then takes one of three paths. codes prints the
// catalogues' command list as text or JSON and returns without an event loop. check, read-config
// and write-config run through TSarnMeterConfigRun. Its Finished is queued to the application
// because Start may end the run at once, and QCoreApplication::exit has no effect before exec is
// running. Other commands use TSarnMeterRun. On both run paths SIGINT and SIGTERM call Cancel, and
// app.exec returns the code passed to QCoreApplication::exit.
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
        ToolCatchStopSignals(&app, [&run] { run.Cancel(); });
        run.Start();
        return app.exec();
    }

    TSarnMeterRun run(*args, out, err);
    QObject::connect(&run, &TSarnMeterRun::Finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    ToolCatchStopSignals(&app, [&run] { run.Cancel(); });
    run.Start();
    return app.exec();
}
