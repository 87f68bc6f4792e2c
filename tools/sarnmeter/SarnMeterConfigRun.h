#pragma once

// check, read-config and write-config of sarnmeter on the writer's controller:
// the same actions and questions as the writer's window, the questions
// answered by the command line.

#include "SarnMeterCli.h"
#include "WriteController.h"
#include "sbnfile.h"

#include <QObject>
#include <QTextStream>

#include <memory>

class TSarnMeterConfigRun : public QObject
{
    Q_OBJECT
public:
    TSarnMeterConfigRun(const TSarnMeterArgs& args, QTextStream& out, QTextStream& err,
                        QObject* parent = nullptr);
    ~TSarnMeterConfigRun() override;
    // Starts the command; Finished follows once, also for a refusal before any session.
    void Start();
    // A SIGINT or SIGTERM: the meter being written finishes the group of
    // settings that runs, then its session ends with the closing break.
    void Cancel();

signals:
    void Finished(int exitCode);

private:
    void ActionEnded(TWriteAction action, bool ok);
    // answered: the check's answers were interpreted (else every capability is unknown).
    void PrintCheck(bool answered);
    void PrintRows(const QStringList& addresses, const QVector<int>& results,
                   const QStringList& reasons);
    static QString OneLine(QString text);
    void Fail(const QString& text, int exitCode);
    void End(int exitCode);
    // 3 for a meter's refusal of a code, else 1.
    static int FailureCode(int result);

    TSarnMeterArgs FArgs;
    QTextStream& FOut;
    QTextStream& FErr;
    std::unique_ptr<TSBNFile> FFile;
    TWriteController* FController = nullptr; // child
    QStringList FAddresses;
    bool FEnded = false;
    bool FCancelled = false;
};
