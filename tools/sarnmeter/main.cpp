// sarnmeter: reads, writes or identifies a meter over the metering core from the command line.

#include "SarnMeterCli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sarnmeter"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList given = app.arguments().mid(1);
    if (given.size() == 1 && (given[0] == QLatin1String("--help") || given[0] == QLatin1String("-h"))) {
        out << SarnMeterUsage();
        return 0;
    }

    QString error;
    const auto args = ParseSarnMeterArgs(app.arguments().mid(1), &error);
    if (!args) {
        err << "sarnmeter: " << error << '\n' << SarnMeterUsage();
        err.flush();
        return 2;
    }

    TSarnMeterRun run(*args, out, err);
    QObject::connect(&run, &TSarnMeterRun::Finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    run.Start();
    return app.exec();
}
