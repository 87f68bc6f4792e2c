#pragma once

// The older log sink: a receiver on the main thread that appends one line per
// posted entry to the program log file, opening and closing the file for each
// line. Both programs start it; nothing in them posts to it.
//
// Line format as in wlog, but the text is written as it is (control
// characters are not replaced). The first line a run appends to an existing
// file is preceded by an empty line.

#include "DateTimeUtil.h"

#include <QString>

namespace superlog {

// Starts the sink for fileName (DefaultLogFileName() when empty).
bool InitLogs(const QString& fileName = QString());
void DoneLogs();
QString LogFileName();

// Posts an entry to the sink (handled later on the main thread, in order);
// false when the sink is not running.
bool PostLine(TDateTime time, const QString& text);

// Appends the entry to the file at once; false when the file cannot be written.
bool AddToLog(const QString& text, TDateTime time);

} // namespace superlog
