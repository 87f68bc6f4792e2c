#pragma once

// Command line and run logic of sarnmeter.

#include "ElectricMeter.h"
#include "SarnMeterConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <optional>

// A command stopped by SIGINT or SIGTERM (the message names what the meter got).
inline constexpr int ExitCancelled = 4;

struct TSarnMeterArgs
{
    enum class TCommand
    {
        Check,
        Read,
        Write,
        Exec,
        Codes,
        ReadConfig,
        WriteConfig
    };

    TConnectionType connection = ctTCP;
    QString target; // HOST:PORT or device path
    QString phone;
    QString init;
    QString address;
    QString password;
    QString imei;
    std::optional<int> timeout; // seconds
    int retries = 2;
    bool log = false;
    bool json = false;
    bool strict = false; // check: fail as the writer's window's check does
    TCommand command = TCommand::Check;
    QList<std::array<int32_t, 4>> codes;
    QStringList codeTexts; // decimal C.D.E.F whatever form was given: the printed keys
    QString value;         // of write and exec
    TSarnMeterConfigArgs config; // of read-config and write-config
};

// The --help text.
QString SarnMeterUsage();
// Every option of the tool (besides --help and --version).
QList<QCommandLineOption> SarnMeterOptions();
// Reads a parsed command line; on a usage error returns nothing and names the wrong
// argument in error.
std::optional<TSarnMeterArgs> SarnMeterArgsFrom(const QCommandLineParser& parser, QString* error);

// What check prints of the identification, in order: the line head ("Model=")
// and the value; the JSON names are the heads without "=".
QList<std::pair<QString, QJsonValue>> IdentificationFields(const TElectricMeter& meter);

// Sets the meter's link, address, password, options and retries from the
// arguments, and with --log writes its exchange log to err.
void ConfigureMeter(TElectricMeter& meter, const TSarnMeterArgs& args, QTextStream& err);

// Runs the session of read, write or exec (check, read-config and write-config
// run on the writer's controller, SarnMeterConfigRun.h) and reports on the
// given streams; Finished(exitCode)
// is emitted once, after the session (and, on a modem link, the hang-up) ended.
class TSarnMeterRun : public QObject
{
    Q_OBJECT
public:
    TSarnMeterRun(const TSarnMeterArgs& args, QTextStream& out, QTextStream& err,
                  QObject* parent = nullptr);
    void Start();
    // SIGINT or SIGTERM: the request that is out is answered, the others are
    // dropped, the session ends with its closing break; exit code ExitCancelled.
    void Cancel();

signals:
    void Finished(int exitCode);

private:
    void SessionEnded();
    void PrintResults();
    void Finish();
    int ExitCode() const;
    QString ErrorText(int code) const;

    TSarnMeterArgs FArgs;
    QTextStream& FOut;
    QTextStream& FErr;
    TElectricMeter* FMeter; // child
    int FFirstError = 0;
    bool FFailed = false; // an error that no refusal explains
    bool FSessionDone = false;
    bool FFinished = false;
    bool FCancelled = false;
};
