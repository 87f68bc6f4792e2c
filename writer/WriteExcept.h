#pragma once

// How SarnWrite installs the exception report: under its own name, with the
// support address of its settings, and every report (a fatal signal's too)
// appended to the writer's exception log, "SarnWrite.LOG" in the documents
// folder (TfrmMain::ExceptionLogFile).

#include "fExcept.h"

#include <QStringList>

// arguments: the command line without the program ("/NOREG" turns the settings off).
TExceptOptions WriteExceptOptions(const QStringList& arguments);
