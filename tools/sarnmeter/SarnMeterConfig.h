#pragma once

// The writer's jobs on the command line: the arguments of "read-config" and
// "write-config" and the texts of their help.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TSarnMeterConfigArgs
{
    QString file;            // the parameter file read into or written from
    bool force = false;      // read-config: replace an existing file
    bool paramsOnly = false; // write-config: the parameters only (no scripts, LCD)
    QStringList addresses;   // write-config: --address, in order
    bool addressesFromFile = false;
    QString newAddress; // written only when one address is written
    // New passwords, each confirmed by a second line of its file.
    QString fullPassword, readPassword, remotePassword;
    bool cleanScripts = false; // empty the scripts the file does not use
};

// The options of the two commands.
QList<QCommandLineOption> SarnMeterConfigOptions();
// Their part of --help.
QString SarnMeterConfigUsage();
// Reads the arguments of command (read-config or write-config) and its
// positional rest; a password file named "-" is read from stdin. On a wrong
// argument, or a password file that cannot be read or does not confirm its
// password, returns nothing and names the reason in error.
std::optional<TSarnMeterConfigArgs> SarnMeterConfigArgsFrom(const QCommandLineParser& parser,
                                                            const QString& command,
                                                            const QStringList& rest,
                                                            QString* error);
