#pragma once

// How SarnRead installs the exception report: under its own name, with the
// support address of its settings; a poll logs its reports instead of showing
// them, and a fatal signal's report goes to the reader's exception log beside
// the program log (DefaultExceptionLogFile).

#include "CommandLine.h"
#include "fExcept.h"

TExceptOptions ReadExceptOptions(const TCommandLine& commandLine);
