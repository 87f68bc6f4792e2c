#pragma once

// The reader's controller, without widgets: it holds the meter session and the
// document (the tables and the archive file), builds the jobs of each reading
// action, decides whether the relay action reads or switches, and interprets
// the answers into the document when the session ends. The main window is a
// view on it (it asks the person, shows the errors, refreshes its grids on the
// signals below); the unattended poll drives the same controller.
//
// One reading runs at a time. From the call that starts it until its finished
// signal the controller is busy and refuses another; every reading ends with
// exactly one finished signal. The ends of sessions the controller did not
// start (a modem's dial that failed, its hang-up) are reported by finished too,
// with raIdle and nothing interpreted; a dial that brings the line up is not
// an end (the meter's modemConnected tells it).

#include "DateTimeUtil.h"
#include "ElectricMeter.h"
#include "MeterModelCheck.h"
#include "ReadDocument.h"
#include "ReaderData.h"
#include "ReaderParse.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TSBDFile;

// Codes of the reading action a session runs (FAction).
enum TReadAction : int
{
    raIdle = 0,
    raReadAll = 1, // also the unattended poll
    raCurrent = 2,
    raLoad = 3,
    raMonths = 4,
    raEvents = 5,
    raDays = 6,
    raParameters = 7,
    raRelayRead = 8,
    raRelayWrite = 9,
};

// Bits of the poll's "/INFO" switch; its letters in bit order.
enum TPollInfoBit : int
{
    piCurrent = 1, // C  current readings
    piLoad = 2,    // L  load profile
    piDays = 4,    // D  daily archive
    piMonths = 8,  // M  monthly archive
    piEvents = 16, // E  events
};
inline constexpr int PollInfoAll = 31;
inline constexpr char PollInfoLetters[] = "CLDME";

// What a reading asks the meter for; each quantity has its job builder and
// its parser.
enum TReadQuantity : int
{
    rqParameters,
    rqCurrent,
    rqDays,
    rqMonths,
    rqLoad,
    rqEvents,
    rqRelay, // read with its errors ignored (a meter without relay refuses it)
};

// The quantities of a reading action, in the order their jobs are queued;
// empty for raIdle and the relay's own actions (see TRelayStep).
QList<TReadQuantity> ActionQuantities(TReadAction action);
// The quantities of the poll's "/INFO" bits, in bit order:
// current, load, days, months, events. Information and relay are not read.
QList<TReadQuantity> PollQuantities(int info);
// Appends the jobs of the quantities, in their order; the series are read from
// the document's latest dates on.
void GenerateReadJobs(TElectricMeter& meter, const QList<TReadQuantity>& quantities,
                      const TReaderData& data, TDateTime now = Now());

// What the relay action does: with the state unknown or no relay found it
// reads the relay; with the relay open or closed it switches it to the other
// state.
struct TRelayStep
{
    TReadAction Action = raRelayRead; // raRelayRead or raRelayWrite
    int NewState = RelayUnknown;      // for raRelayWrite: RelayOpen or RelayClosed
};
TRelayStep RelayStep(int relayState);

// The questions the controller asks while a session ends or before a switch; a
// window asks a person, a test or the poll answers itself. A question without
// an answer takes the safe way: the relay is not switched, a meter that does
// not fit the document is not read into it.
struct TReadQuestions
{
    // Before the relay is switched to newState (RelayOpen or RelayClosed).
    std::function<bool(int newState)> ConfirmRelaySwitch;
    // The meter does not fit the document (reason says why): true when the
    // caller started a new document for it (through FileRef), which the
    // answers then go to.
    std::function<bool(const QString& reason)> AcceptOtherMeter;
    // The warning about a meter model this program may not fully support.
    std::function<void(const QString& text)> Warning;
};

class TReadController : public QObject
{
    Q_OBJECT

public:
    explicit TReadController(QObject* parent = nullptr);
    ~TReadController() override;

    TElectricMeter& Meter() { return *FMeter; }
    const TElectricMeter& Meter() const { return *FMeter; }
    // The document the readings go into: its tables, archive, lock, the
    // meter's address, password and link.
    TReadDocument& Document() { return FDocument; }
    const TReadDocument& Document() const { return FDocument; }
    TReaderData& Data() { return FDocument.Data(); }
    const TReaderData& Data() const { return FDocument.Data(); }
    // The archive file of the document; null until a document is created or
    // opened (NewFile, OpenFile or FileRef with NewDocument, OpenDocument).
    TSBDFile* File() const { return FDocument.File(); }
    std::unique_ptr<TSBDFile>& FileRef() { return FDocument.FileRef(); }

    // --- the document; the meter follows its address, password and link ---
    void SetAddress(const QString& address);
    void SetPassword(const QString& password);
    void SetLink(const TReadLink& link);
    void SetPhone(const QString& phone);
    // An empty document (TReadDocument::New).
    void NewFile();
    // An empty document for the meter last read: address, password and link stay.
    void NewFileForMeter();
    // TReadDocument::Open; the meter takes the archive's address, password and link.
    bool OpenFile(const QString& fileName, QString& error, const TReadOpenOptions& options = {},
                  bool* heldByOther = nullptr);
    // TReadDocument::SaveAs and Save.
    bool SaveFileAs(const QString& fileName, QString& error);
    bool SaveFile(QString& error);

    void SetQuestions(TReadQuestions questions) { FQuestions = std::move(questions); }
    // An unattended run: no model warning, and a meter that does not fit the
    // document is refused (meterRefused) instead of asked about.
    void SetUnattended(bool on) { FUnattended = on; }
    bool Unattended() const { return FUnattended; }

    // --- state ---
    // The action running, raIdle when none.
    TReadAction Action() const { return FAction; }
    // From the call that started a reading to its finished signal, and while
    // the meter runs a session of its own (a dial, a hang-up).
    bool Busy() const;
    // The quantities the last finished reading interpreted (empty when its
    // answers were not taken into the document).
    const QList<TReadQuantity>& Interpreted() const { return FInterpreted; }
    // The status bar's meter line of the last information read.
    const QString& MeterLine() const { return FMeterLine; }
    // The error that stopped the last interpretation (null when none), for
    // the program's error report; cleared when a reading starts.
    std::exception_ptr InterpretFailure() const { return FInterpretFailure; }

    // --- actions; each returns whether a session started ---
    // A reading action other than the relay's.
    bool Read(TReadAction action);
    // The relay action: reads, or switches after ConfirmRelaySwitch (RelayStep).
    bool ReadRelay();
    // The unattended poll: the quantities of info, interpreted as read all.
    bool ReadPoll(int info);
    // Cancels the running session; it ends with its finished signal.
    void Cancel();

    // The text of a session error code as the log and the error box show it:
    // a port or socket that could not be opened is named with the system's reason.
    QString SessionErrorText(int code) const;

signals:
    // A reading's jobs are queued and its session starts.
    void started(TReadAction action);
    // A session error, its text by SessionErrorText; one with ignore false ends
    // the session (finished follows).
    void sessionError(const QString& text, bool ignore);
    // The session ended; its answers are about to be interpreted (also for an
    // end that interprets nothing).
    void interpreting(TReadAction action);
    // Phase count of the document changed to the meter's (before the parsers run).
    void phasesChanged(int phases);
    // The information group was read: the parameter list and the meter line.
    void parametersRead(const TParamsInfo& info);
    // An answer of a job that may not fail was not usable (one log line).
    void badAnswer(const QString& text);
    // The meter does not fit the document and nothing of it was taken
    // (unattended runs only; a window asks through AcceptOtherMeter).
    void meterRefused(const QString& reason);
    // The answers could not be interpreted; what was taken before stays.
    void interpretFailed(const QString& error);
    // The one end of every session: ok when it ran to its end without an
    // error and its answers were interpreted (or there were none to
    // interpret); error holds the text of the session's first error
    // (SessionErrorText), empty when it had none. A failed interpretation is
    // told by interpretFailed before, and by InterpretFailure.
    void finished(TReadAction action, bool ok, const QString& error);

private:
    bool Start(TReadAction action, const QList<TReadQuantity>& quantities,
               const std::function<void()>& build);
    void MeterError(int code, bool ignore);
    // done: the meter's session ran to its end (not failed, not cancelled).
    void SessionEnded(bool done);
    // Runs the parsers of FQuantities in the one order of interpretation.
    void Interpret(TReadAction action, const QList<TReadQuantity>& quantities);

    TElectricMeter* FMeter; // child
    TReadDocument FDocument;
    TReadQuestions FQuestions;
    TModelCheck FModelCheck;
    bool FUnattended = false;

    TReadAction FAction = raIdle;
    QList<TReadQuantity> FQuantities;
    QList<TReadQuantity> FInterpreted;
    bool FRunning = false;
    bool FFailed = false;
    QString FError;
    // A dial brought the line up: the session end that follows in the same
    // turn of the event loop is the dial's, not an end to interpret.
    bool FLineUp = false;
    QString FMeterLine;
    std::exception_ptr FInterpretFailure;
};
