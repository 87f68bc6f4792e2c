#pragma once

// The reader's command line and its unattended poll.
//
// A job scheduler starts the reader with an archive file whose connection is
// saved in it, the quantities to read and a log file:
//
//   SarnRead /NOREG /POLL:/data/m.sbd.log /INFO:CLDME /data/m.sbd
//
// The reader then dials or opens the link, reads, saves into the archive and
// quits with an exit code that tells the scheduler the outcome, without any
// window (ArchivePoll.h runs the poll). This module holds the parsing of the
// switches, the jobs of a poll, the steps that walk a poll from its start to
// its end, and the dialog that composes such a command line for the user.

#include "DateTimeUtil.h"
#include "ReadController.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TElectricMeter;
class TReaderData;

// --- The switches --------------------------------------------------------------

// PollInfo holds the bits of TPollInfoBit (ReadController.h).

// Process exit codes of the reader. Outside a poll the program always ends with
// ExitPollOk.
inline constexpr int ExitPollOk = 0;
// The poll's session ended with an error, its answers could not be interpreted,
// or the archive could not be saved (the log says which).
inline constexpr int ExitPollFailed = 1;
// The archive named cannot be opened or does not exist, or the command line is
// wrong; no meter was touched.
inline constexpr int ExitPollRefused = 2;

// What the command line asks for.
struct TCommandLine
{
    bool UseRegistry = true; // false with "/NOREG"
    bool PollMode = false;   // "/POLL"
    int PollInfo = 0;        // "/INFO" letters as TPollInfoBit
    int PollRetries = 3;     // "/RETRY:nn"; accepted and not used
    QString PollLogFile;     // "/POLL:file"; empty keeps the program log's own name
    bool English = false;    // "/ENG"
    QString FileName;        // the archive; the last one named wins
    // Parameters a poll cannot run with: "/INFO" with letters other than C, L,
    // D, M, E (Letters holds them), and a parameter that starts with "/", is
    // no switch and names no existing file (Letters empty: a mistyped switch).
    struct TInvalid
    {
        QString Argument;
        QString Letters;
    };
    QList<TInvalid> Invalid;
};

// Parses the parameters (without the program itself). Switches are matched
// without regard to letter case and only at the start of a parameter, followed
// by its end or by ":" (a path such as /data/poll/m.sbd is a file, not the poll
// switch); every other parameter names the archive. Paths keep their case.
// Enclosing double quotes are removed from file names.
TCommandLine ParseCommandLine(const QStringList& arguments);

// What is wrong with a command line for a poll, empty when nothing: a poll
// needs an archive and takes no parameter it does not understand.
QString CommandLineError(const TCommandLine& commandLine);

// Called before the application object exists. In poll mode the toolkit's own
// warnings are silenced, so standard error carries only what went wrong with
// the poll (cron mails whatever a job writes there). The poll itself runs on a
// QCoreApplication (ArchivePoll.h): it loads no platform, so a poll started by
// cron or a systemd timer needs no desktop and a display that went away
// cannot end it.
void PreparePollProcess(int argc, char** argv);

// --- Help and version ----------------------------------------------------------

// What the parameters ask for instead of a run: "--help", "-h" or "/?" anywhere
// the usage, else "--version" the version. Checked before the application
// object exists: neither needs a display, and neither writes a file.
enum class TInfoRequest
{
    irNone,
    irHelp,
    irVersion,
};
TInfoRequest InfoRequest(const QStringList& arguments);

// The usage: the command lines, the switches, where the poll's log goes and
// the exit codes; lines end with "\n".
QString ReaderUsage();

// Prints the usage or "SarnRead <version>" to standard output and returns the
// exit code (ExitPollOk). The texts come in English with "/ENG" among the
// arguments or on a system that does not speak Russian, from the language
// files as they are (no template is written). Needs a QCoreApplication.
int PrintInfoRequest(TInfoRequest request, const QStringList& arguments);

// --- The composed command line -------------------------------------------------

// "/info:" followed by the letters of the bits set, in the order C, L, D, M, E.
QString GetInfoString(int info);

// The text in double quotes, any double quote inside doubled.
QString QuoteForWindows(const QString& text);
// The text as one word of a POSIX shell: in single quotes, a single quote inside
// written as '\''.
QString QuoteForShell(const QString& text);

// Why a path cannot stand in a composed line, empty when it can: a line break or
// another control character would end the line early in a batch file or a crontab
// (the rest running as a command of its own), and no quoting carries it through both.
QString CommandLinePathError(const QString& path);

// The batch line of the Windows command interpreter: start "Автоопрос SarnRead"
// /wait "program" /poll:"archive.log" /info:... "archive".
QString WindowsCommandLine(const QString& program, const QString& archive, int info);
// The same poll as a POSIX shell line, every argument quoted for the shell:
// 'program' '/NOREG' '/poll:archive.log' '/info:...' 'archive'. The line holds
// no "%" (cron would cut it there): the shell prints that character itself.
QString PosixCommandLine(const QString& program, const QString& archive, int info);
// Both lines are empty when the program's or the archive's path cannot stand in one
// (CommandLinePathError).
// The line for the platform the program runs on.
QString PollCommandLine(const QString& program, const QString& archive, int info);

// --- The poll ------------------------------------------------------------------

// How long a poll waits for another program to let go of its archive.
inline constexpr int PollLockWaitMs = 30000;

// Appends the jobs of the quantities in info (PollQuantities), the series from
// the document's latest dates on. Information and relay are not read.
void GenerateAutoPollJobs(TElectricMeter& meter, int info, const TReaderData& data,
                          TDateTime now = Now());

// Whether the archive's serial port is taken by a poll: any port it names. The
// poll uses the port as saved, never another one from the settings; a port
// that is missing or cannot be opened ends the poll with a session error that
// names it.
bool PollPortPresent(const QString& path);

// What a poll needs of what runs it (TArchivePoll). The host dials, hangs up
// and saves; the reading runs on the read controller the poll follows (Follow);
// the poll decides which comes next and how the process ends.
struct TPollHost
{
    std::function<bool()> IsModem;        // the connection is a modem call
    std::function<bool()> ModemConnected; // the modem line is up
    std::function<void()> Dial;           // the dial action
    std::function<void()> Read;           // before the reading (its log lines)
    std::function<void()> Hangup;         // the hang-up action
    // Saves the document under its file name; false and error set on failure.
    std::function<bool(QString& error)> Save;
    // The archive's name, for the log.
    std::function<QString()> FileName;
    // Ends the process with the code; called once. The log is flushed by the
    // host before the process ends.
    std::function<void(int exitCode)> Quit;
    std::function<void(const QString& line)> Log;   // the program log
    std::function<void(const QString& line)> Error; // standard error
};

// Walks one unattended poll: first activation -> (dial -> modem connected ->)
// read -> session end -> save -> (hang-up ->) quit. Every end of a poll quits
// the process exactly once, with the exit code of what happened.
class TAutoPoll
{
public:
    enum TState
    {
        psWaiting,
        psDialing,
        psReading,
        psHangingUp,
        psDone
    };

    explicit TAutoPoll(TPollHost host);
    ~TAutoPoll();
    TAutoPoll(const TAutoPoll&) = delete;
    TAutoPoll& operator=(const TAutoPoll&) = delete;

    // The poll reads through controller: after the host's Read it runs the
    // quantities of info there, and the controller's session errors, answers
    // it could not use, refused meter, failed interpretation and session ends
    // drive the poll. The controller must outlive the poll or be followed by
    // no other poll.
    void Follow(TReadController& controller, int info);

    // The archive named on the command line cannot be used: log, standard
    // error, quit with exitCode (ExitPollFailed when another program holds
    // the archive). The meter is never touched.
    void Refuse(const QString& reason, int exitCode = ExitPollRefused);
    // The start: dial a modem, else read at once.
    void Start();
    // The modem reports the line up: read.
    void ModemConnected();
    // A session error; one that ends the session (ignore false) makes the
    // poll fail and goes to standard error too. The host has already written
    // its text to the log.
    void SessionError(bool ignore, const QString& text);
    // The answers could not be interpreted; what was interpreted is still saved.
    void InterpretFailed(const QString& error);
    // The session ended (after the controller interpreted the answers).
    void SessionEnded();
    // An unexpected error in the host: what was read is saved, the poll fails.
    void Abort(const QString& error);
    // The meter does not fit the archive (another phase count, an identification
    // the reader cannot use): nothing of it was interpreted and the archive is
    // not saved; the poll fails.
    void RefuseMeter(const QString& reason);
    // An answer whose values could not be used by a job that may not fail: the
    // rows that needed it were left out; the poll fails.
    void BadAnswer(const QString& text);
    // The poll's log cannot be written: the poll goes on and fails.
    void LogFailed(const QString& text);
    // The poll fails for its caller's reason (a cancel): logged and on standard
    // error; a session running ends as it ends.
    void Fail(const QString& text);
    // The modem reports the line down.
    void ModemDisconnected();

    TState State() const { return FState; }
    // The exit code the poll ends (or would end) with.
    int ExitCode() const { return FFailed ? ExitPollFailed : ExitPollOk; }

private:
    void Finish(int exitCode);
    void SaveDocument();

    // After the host's Read: the controller's reading (when one is followed).
    void StartReading();

    TPollHost FHost;
    TReadController* FController = nullptr;
    int FInfo = 0;
    QList<QMetaObject::Connection> FFollowed;
    TState FState = psWaiting;
    bool FFailed = false;
    bool FSaved = false;
    bool FKeepArchive = false; // the meter was refused: nothing to save
};

// --- The dialog ----------------------------------------------------------------

// "Командная строка для автоопроса": composes the poll's command line for an
// archive and copies it to the clipboard.
class TfrmCommandLine : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmCommandLine(QWidget* parent = nullptr);

    QString FileName() const { return FFileName; }
    // Sets the archive and rebuilds the command line.
    void SetFileName(const QString& fileName);
    // Bit n set when item n of clbInfo is checked.
    int Info() const;
    void SetInfo(int info);
    // The program the line starts (the running one unless set).
    void SetProgram(const QString& program);
    QString CommandLine() const;

    // butCopy: with no item checked an error box, false; else the whole line
    // selected and copied to the clipboard.
    bool CopyCommandLine();

private:
    void Rebuild();

    QString FFileName;
    QString FProgram;
    QLabel* lblHint = nullptr;
    QLineEdit* edCommandLine = nullptr;
    QListWidget* clbInfo = nullptr;
    QPushButton* butCopy = nullptr;
    QPushButton* butCancel = nullptr;
};

// Creates the dialog for the archive, shows it modally and frees it.
void ShowCommandLine(QWidget* parent, const QString& fileName);

// The opening conditions of actGenerateCommandLine.
struct TCommandLineDocument
{
    // Saved (unchanged since the last save and not a new document) with its
    // connection ready.
    std::function<bool()> Ready;
    std::function<void()> Save; // actFileSave
    std::function<QString()> FileName;
    // An error box with the buttons; a plain message box when not set.
    std::function<QMessageBox::StandardButton(const QString& text,
                                              QMessageBox::StandardButtons buttons)>
        Ask;
};
// actGenerateCommandLine: a document that is not ready is offered for saving
// and tested again; still not ready, the user is told and nothing opens.
// Returns whether the dialog was shown.
bool GenerateCommandLine(QWidget* parent, const TCommandLineDocument& document);
