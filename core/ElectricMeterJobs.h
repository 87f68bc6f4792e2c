#pragma once

// Meter jobs: one request-and-answer step of the meter dialogue each. The
// session (TElectricMeter) runs its job list in order: Init, Run to send the
// request, ParseAnswer with every complete answer, Done when the job finished.

#include "ElectricMeterJobsCommands.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class TElectricMeter;

// Job result codes (the value of ParseAnswer and of TMeterJob::Result).
enum TMeterJobResult : int
{
    JR_NONE = 0,
    JR_DONE = 1,
    JR_REPEAT = 2,      // the meter asked for a repeat ("F")
    JR_NEXT_STEP = 3,   // answer taken, the job has a second step
    JR_PORT_ERROR = -7, // the job's port error is set
    JR_MISMATCH = -9,   // a compare (CM_C) found a difference
    // Meter errors n of 1..JR_MAX_METER_ERROR come back as -n. A refusal whose bracket
    // text is no such number is still a refusal, with a result of its own.
    JR_MAX_METER_ERROR = 999,
    JR_REFUSED = -1000,
    // An answer that does not answer the request (see TMeterCmd::ParseAnswer).
    JR_BAD_ANSWER = -1001,
    // The request would carry a text that IsSafeFrameText refuses; nothing was sent.
    JR_UNSAFE_VALUE = -1002,
};

// Values of Run: a request went out and an answer is awaited, or the job skipped itself.
enum TMeterRunResult : int
{
    RUN_SENT = 3,
    RUN_SKIPPED = 4,
    // Nothing was sent because the request's value is not safe to frame (JR_UNSAFE_VALUE).
    RUN_REFUSED = 5
};

// Number of tariff scripts a meter can hold; ScaleToRead has one entry per script.
inline constexpr int METER_SCRIPT_COUNT = 36;

// The clock of the jobs ("now" for date/time writes and compares) is the local
// clock plus ClockOffsetHours. The local clock can be replaced, e.g. to pin a date.
using TLocalClock = std::function<QDateTime()>;
void SetLocalClock(TLocalClock clock); // an empty function restores the system clock
QDateTime LocalClock();
// LocalClock() plus ClockOffsetHours whole hours.
QDateTime MeterNow();

class TMeterJob
{
public:
    virtual ~TMeterJob() = default;

    // Sends the job's request; RUN_SENT when an answer is now awaited, RUN_SKIPPED
    // (or any other value) when nothing was sent.
    virtual int Run() = 0;
    // Takes one complete answer (parity removed) and returns the job's result code.
    virtual int ParseAnswer(const QString& Buffer) = 0;

    // Binds the job to the session that runs it and clears the error and result.
    // Called before every Run, a repeat included.
    void Init(TElectricMeter* Owner);
    // Called by the session when the job has finished.
    void Done() {}

    uint16_t ErrorCode() const { return FErrorCode; }
    int Result() const { return FResult; }
    // Also false once an answer was unusable (TMeterCommand::ValueCounts): a meter that
    // answers with the wrong number of values is not refusing an optional command.
    bool IgnoreErrors() const { return FIgnoreErrors && !FUnusable; }
    void SetIgnoreErrors(bool value) { FIgnoreErrors = value; }
    bool SendToLog() const { return FSendToLog; }
    void SetSendToLog(bool value) { FSendToLog = value; }
    TElectricMeter* Owner() const { return FOwner; }

protected:
    // The first result after Init wins; a port error forces JR_PORT_ERROR.
    int SetResult(int Value);
    // Logs the fixed text of the current result (codes without a text log nothing).
    void LogResult();
    // Sends frame with its block check character appended.
    void WriteFmt(const QString& frame);
    void Log(const QString& Text);
    // Sets Name=Value in the owner's Parameters; an empty Value removes the entry.
    void SetParameter(const QString& Name, const QString& Value);
    // The owner's table of tariff scripts in use (empty without an owner).
    TBooleans* OwnerScaleToRead() const;

    uint16_t FErrorCode = 0;
    TElectricMeter* FOwner = nullptr;
    int FResult = 0;
    bool FIgnoreErrors = false;
    bool FUnusable = false;
    bool FSendToLog = false;
};

// The general job: reads, writes, executes or compares one TMeterCommand.
class TMeterCmd : public TMeterJob
{
public:
    explicit TMeterCmd(const TMeterCommand& Cmd);
    TMeterCmd(const TMeterCommand& Cmd, TMeterCurrentMode ACurMode);

    // RUN_SENT, or RUN_REFUSED when the value is not safe to frame (see CheckRequestText).
    int Run() override;
    // ACK: done for a write or execute, JR_BAD_ANSWER for a read. "F": JR_REPEAT. A refusal
    // STX "(" n ")": -n, or JR_REFUSED when n is not a meter error number; "ERROR-" and the
    // text are stored. A data answer counts only when its address is the job's wire code
    // (anything else, or a data answer to a write, is JR_BAD_ANSWER).
    int ParseAnswer(const QString& Buffer) override;
    virtual void SendRequest();
    // The text between the brackets of the request as it would go out now: the value of a
    // write (the clock filled in, the byte order turned) or the argument of an execute; empty
    // for the other modes, whose requests carry no text or only digits of their own making.
    QString RequestValue() const;
    // True when the request's value is safe to frame (IsSafeFrameText); otherwise the job's
    // result becomes JR_UNSAFE_VALUE (after Init), the log names the command, and false.
    bool CheckRequestText();

    // The four numbers of Cmd equal those of Command.
    bool SameCommand(const TMeterCommand& Cmd) const;
    // Each argument is -1 (any) or equal to the corresponding number of Command.
    bool IsCommand(int C, int D, int E, int F) const;
    QString WireCode() const;

    QString Param() const { return Command.Param; }
    void SetParam(const QString& value) { Command.Param = value; }
    TMeterCurrentMode CurMode() const { return Command.curMode; }
    void SetCurMode(TMeterCurrentMode value) { Command.curMode = value; }
    // Answer time-out of the command in milliseconds; 0 = the session's default.
    int Timeout() const { return Command.Timeout * 1000; }
    int Status() const { return FStatus; }
    // [0] when the request was last sent, [1] when the last answer was parsed.
    QDateTime TimeTo(int Index) const;
    uint8_t Stage() const { return FStage; }

    TMeterCommand Command;

protected:
    // For jobs that fill Command themselves (TMeterScaleCmd).
    TMeterCmd() = default;

    uint8_t FStage = 0;
    int FStatus = 0;
    std::array<QDateTime, 2> FTimeTo;
    QString FPrevValue;

private:
    int CompareAnswer(const QString& v);
};

// The writer's tariff-script read: sent only when the session marked the script
// as in use (ScaleToRead), otherwise it skips itself.
class TMeterScaleCmd : public TMeterCmd
{
public:
    explicit TMeterScaleCmd(uint8_t ANumber);

    int Run() override;

    uint8_t Number() const { return FNumber; }

private:
    uint8_t FNumber;
};

// A data or error answer taken apart: STX address "(" value ")" ... ETX BCC. valid is false
// when the answer does not start with STX, has no "(" or no ")" before its ETX (or EOT), or
// holds a second STX before it.
struct TAnswerFrame
{
    bool valid = false;
    QString address; // empty in a refusal
    QString value;
};
TAnswerFrame SplitAnswerFrame(const QString& answer);

// Auto-detect commands that the session inserts on its own. Only the fields of
// the table are set; the others stay as the caller left them.
void GetLCDCmd(TMeterCommand& Cmd, const QString& Param);
void GetSpecDayCmd(TMeterCommand& Cmd, const QString& Param);
void GetScriptCmd(TMeterCommand& Cmd, int N, const QString& Param);

// Season calendar answer: items of ten digits MMDD + three script numbers; every
// non-empty item marks its scripts in ScaleToRead. Numbers outside 1..size are skipped.
void ParseCalendar(const QString& Value, TBooleans& ScaleToRead);
// Special-day answer: items MMDD + one script number.
void ParseSpecDays(const QString& Value, TBooleans& ScaleToRead);
