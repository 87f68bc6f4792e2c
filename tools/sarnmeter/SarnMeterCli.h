#pragma once

// Command line and run logic of sarnmeter.

#include "ElectricMeter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <optional>

struct TSarnMeterArgs
{
    enum class TCommand
    {
        Check,
        Read,
        Write,
        Exec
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
    TCommand command = TCommand::Check;
    QList<std::array<int32_t, 4>> codes;
    QStringList codeTexts; // as given, the keys of the printed lines
    QString value;         // of write and exec
};

// Parses the arguments after the program name; on failure returns nothing and sets error.
std::optional<TSarnMeterArgs> ParseSarnMeterArgs(const QStringList& args, QString* error);
QString SarnMeterUsage();

// Runs one session with the meter and reports on the given streams; Finished(exitCode)
// is emitted once, after the session (and, on a modem link, the hang-up) ended.
class TSarnMeterRun : public QObject
{
    Q_OBJECT
public:
    TSarnMeterRun(const TSarnMeterArgs& args, QTextStream& out, QTextStream& err,
                  QObject* parent = nullptr);
    void Start();

signals:
    void Finished(int exitCode);

private:
    void SessionEnded();
    void PrintResults();
    void Finish();

    TSarnMeterArgs FArgs;
    QTextStream& FOut;
    QTextStream& FErr;
    TElectricMeter* FMeter; // child
    int FFirstError = 0;
    bool FSessionDone = false;
    bool FFinished = false;
};
