#pragma once

// The program log: PostToLog time-stamps a line on the caller's (main) thread
// and hands it to the log thread, which appends it to the log file. The file
// stays open through a burst of lines and is closed as soon as the thread's
// queue runs dry, so other programs can read it between bursts.
//
// File format: UTF-8 text, one line per entry, CR LF line ends:
//   dd.mm.yyyy hh:nn:ss.zzz : text
// with control characters of the text written as ".". The first line a run
// (InitLogs .. DoneLogs) appends to an existing file is preceded by an empty
// line; a run that has to create the file writes no empty line at creation,
// but does so on its first later append.

#include "DateTimeUtil.h"
#include "wthread.h"

#include <QString>

#include <cstdint>

inline constexpr uint16_t LM_WRITE = 0x0511; // a line for the file
inline constexpr uint16_t LM_ERASE = 0x0512; // delete the file

// A line on its way to the log thread.
struct TLogLine
{
    TDateTime Time = 0;
    QString Text;
};
Q_DECLARE_METATYPE(TLogLine)

class TLogThread final : public TWThread
{
    Q_OBJECT
public:
    explicit TLogThread(const QString& fileName);
    ~TLogThread() override;

    const QString& FileName() const { return FFileName; }

protected:
    void ThreadMessage(TThreadMessage& msg) override;
    void DoneThread() override;

private:
    bool OpenLog();
    void CloseLog();

    const QString FFileName;
    // Worker thread only.
    struct TFile;
    std::unique_ptr<TFile> FFile;
    bool FNewSession = true;
    bool FClearOnOpen = false;
};

// Where the program log goes by default: beside the program file, named after
// it with ".log", when that folder is writable and the program does not run
// from an install prefix (a build tree, where developers look for it);
// otherwise (an installed program) in the user's state folder,
// $XDG_STATE_HOME (else ~/.local/state), under "sarn".
QString DefaultLogFileName();
// The same rule for a given program file.
QString LogFileNameFor(const QString& programFile);

// Starts the log thread writing to fileName (DefaultLogFileName() when empty).
// True when the thread exists (also when it was already started).
bool InitLogs(const QString& fileName = QString());
// Ends the log thread after it has written every line posted before this call.
void DoneLogs();
// The file of the running log, or of the last one.
QString LogFileName();

// Lines above this level are dropped; nothing in the programs changes it.
inline constexpr uint8_t LogLevel = 2;

// Queues text for the log file with the current time. A level above LogLevel
// drops the line and returns true; false when the log is not running or the
// line could not be queued (it is then dropped).
bool PostToLog(const QString& text, uint8_t level = 2);

// The text with every character below U+0020 replaced by ".".
QString ClearText(const QString& text);

// Counters of the running log since InitLogs (for diagnostics and tests).
struct TLogStats
{
    int Opens = 0; // times the file was opened (or created)
    int Closes = 0;
    int Lines = 0;  // lines written
    int Failed = 0; // lines lost to a file error
};
TLogStats LogStats();
