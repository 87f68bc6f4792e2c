#pragma once

// The writer's files in sarnfile: the parameter file (".sbn") and the LCD
// configuration file (".LCD").
//
//   sarnfile dump FILE.sbn            the parameter file as one JSON object
//   sarnfile dump FILE.LCD            the LCD configuration file as one JSON object
//   sarnfile new FILE.sbn [--force]   a new, empty parameter file
//
// Each function prints its result on stdout or the reason of a refusal on
// stderr and returns the exit code: 0 success, 1 the file was refused or
// could not be written, 2 bad arguments.

#include <QString>
#include <QStringList>

// Which of the writer's files a name denotes (by its extension, any letter case).
bool IsParameterFileName(const QString& fileName);
bool IsLcdFileName(const QString& fileName);

int DumpParameterFile(const QString& fileName);
int DumpLcdFile(const QString& fileName);
// The refusal of "new" when the file exists and --force is not given (every file kind).
QString FileExistsRefusal(const QString& fileName);
// options: nothing or "--force" (replace an existing file).
int NewParameterFile(const QString& fileName, const QStringList& options);
