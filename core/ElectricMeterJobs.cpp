/*
 * Implements the meter jobs: each one builds a request frame, sends it through its owning session
 * and turns the meter's answer into a result code and a stored parameter. TMeterJob keeps the
 * state shared by all jobs: the owner, the port error, the result with its first-result-wins rule,
 * and the unusable flag. TMeterCmd picks its frame by mode, stamps send and answer times, and
 * accepts a data answer only when its address matches its wire code. Calendar and special-day
 * reads mark scripts in the owner's ScaleToRead table, and a TMeterScaleCmd later reads a script
 * only if that table marks it. A replaceable clock supplies "now" for the time stamps and for the
 * date and time values.
 */
#include "ElectricMeterJobs.h"

#include "AnswerKeys.h"
#include "ElectricMeter.h"
#include "wTrans.h"

#include <QStringBuilder>

#include <cstdlib>

namespace {

// A function-local static, so the hook exists on first use. Stamp, LocalClock and SetLocalClock
// all share it, and an empty function means the system clock.
TLocalClock& ClockHook()
{
    static TLocalClock clock;
    return clock;
}

// Delphi-style StrToIntDef: the whole text must be a decimal integer.
qlonglong ToIntDef(const QString& text, qlonglong def)
{
    bool ok = false;
    // Surrounding blanks are dropped first, so " 12 " gives 12, while "12a" or an empty text gives
    // def.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok ? value : def;
}

// Marks script number (1-based) in table; numbers outside the table are ignored.
void MarkScript(TBooleans& table, qlonglong number)
{
    // With a 36-entry table, number 5 sets index 4, and 0 or 37 change nothing.
    if (number >= 1 && number <= table.size())
        table[int(number - 1)] = true;
}

// The moment a request leaves or an answer arrives. The system clock is read in UTC: local
// time looks the time zone up in the file system on every call, and a job stamps every
// round twice. TimeTo gives the stamp in local time.
QDateTime Stamp()
{
    const TLocalClock& hook = ClockHook();
    // A hook's value is returned as it is, so TimeTo converts only UTC stamps, which come from the
    // system clock.
    return hook ? hook() : QDateTime::currentDateTimeUtc();
}

} // namespace

void SetLocalClock(TLocalClock clock)
{
    ClockHook() = std::move(clock);
}

QDateTime LocalClock()
{
    const TLocalClock& hook = ClockHook();
    return hook ? hook() : QDateTime::currentDateTime();
}

QDateTime MeterNow()
{
    // The offset is widened to qint64 before multiplying; an offset of 2 adds 7200 seconds.
    return LocalClock().addSecs(qint64(ClockOffsetHours) * 3600);
}

// --- TMeterJob ---

void TMeterJob::Init(TElectricMeter* Owner)
{
    FOwner = Owner;
    // Clearing these on every Init lets a repeated job start over; SetResult only takes a new
    // value while FResult is 0.
    FErrorCode = 0;
    FResult = 0;
    FUnusable = false;
}

int TMeterJob::SetResult(int Value)
{
    // A port error overrides any result, even one set earlier. Otherwise the first value sticks:
    // after CheckRequestText stores JR_UNSAFE_VALUE, a later SetResult(JR_DONE) still returns
    // -1002.
    if (FErrorCode != 0)
        FResult = JR_PORT_ERROR;
    else if (FResult == 0)
        FResult = Value;
    return FResult;
}

void TMeterJob::LogResult()
{
    QString text;
    // Only these codes have a text. JR_NONE, JR_NEXT_STEP, JR_MISMATCH, JR_UNSAFE_VALUE and meter
    // errors from -8 down to -999 fall to the default branch and log nothing.
    switch (FResult) {
    case 1:
        text = Translate(QStringLiteral("JobDone"), QStringLiteral("Команда выполнена успешно."));
        break;
    case 2:
        text = Translate(QStringLiteral("JobRepeat"), QStringLiteral("-> ОШИБКА: Необходим повтор."));
        break;
    case -1:
        text = Translate(QStringLiteral("JobError1"), QStringLiteral("-> ОШИБКА: Команда не поддерживается."));
        break;
    case -2:
        text = Translate(QStringLiteral("JobError2"), QStringLiteral("-> ОШИБКА: Неверная контрольная сумма."));
        break;
    case -3:
        text = Translate(QStringLiteral("JobError3"), QStringLiteral("-> ОШИБКА: Неверные данные."));
        break;
    case -4:
        text = Translate(QStringLiteral("JobError4"), QStringLiteral("-> ОШИБКА: Команда записи не поддерживается."));
        break;
    case -5:
        text = Translate(QStringLiteral("JobError5"), QStringLiteral("-> ОШИБКА: Программирование запрещено."));
        break;
    case -6:
        text = Translate(QStringLiteral("JobError6"), QStringLiteral("-> ОШИБКА: (Нет описания)."));
        break;
    case -7:
        text = Translate(QStringLiteral("JobError7"), QStringLiteral("-> ОШИБКА: Ошибка обращения к порту."));
        break;
    case JR_REFUSED:
        text = Translate(QStringLiteral("JobRefused"), QStringLiteral("-> ОШИБКА: Команда отклонена счетчиком."));
        break;
    case JR_BAD_ANSWER:
        text = Translate(QStringLiteral("JobBadAnswer"), QStringLiteral("-> ОШИБКА: Ответ не соответствует запросу."));
        break;
    default:
        return;
    }
    Log(text);
}

void TMeterJob::WriteFmt(const QString& frame)
{
    // Without an owner nothing is sent, and the job still goes on as if the request went out.
    if (FOwner)
        FOwner->PortWrite(frame, true);
}

void TMeterJob::Log(const QString& Text)
{
    // Both a log flag and an owner are needed; scale jobs clear the flag and stay silent.
    if (FSendToLog && FOwner)
        FOwner->SendToLog(Text);
}

void TMeterJob::SetParameter(const QString& Name, const QString& Value)
{
    if (FOwner)
        FOwner->Parameters().SetValue(Name, Value);
}

TBooleans* TMeterJob::OwnerScaleToRead() const
{
    // Returns a pointer into the owner's own table, so marks made by the parse functions are seen
    // by later jobs. It is null without an owner, and every caller checks.
    return FOwner ? &FOwner->FScaleToRead : nullptr;
}

// --- TMeterCmd ---

TMeterCmd::TMeterCmd(const TMeterCommand& Cmd) : TMeterCmd(Cmd, Cmd.curMode) {}

// The one-argument constructor delegates here with Cmd's own curMode, so both paths start a job at
// stage 0 and log by default.
TMeterCmd::TMeterCmd(const TMeterCommand& Cmd, TMeterCurrentMode ACurMode) : Command(Cmd)
{
    Command.curMode = ACurMode;
    FStage = 0;
    FIgnoreErrors = false;
    FSendToLog = true;
    FStatus = 0;
}

int TMeterCmd::Run()
{
    SendRequest();
    // Only CheckRequestText sets JR_UNSAFE_VALUE, and Init cleared FResult before this call, so
    // RUN_REFUSED means this request was held back.
    return FResult == JR_UNSAFE_VALUE ? RUN_REFUSED : RUN_SENT;
}

bool TMeterCmd::SameCommand(const TMeterCommand& Cmd) const
{
    return Cmd.Cmd == Command.Cmd;
}

bool TMeterCmd::IsCommand(int C, int D, int E, int F) const
{
    // A -1 matches any number, so IsCommand(21, 0, 4, 255) matches only that one code.
    const int want[4] = {C, D, E, F};
    for (int i = 0; i < 4; ++i)
        if (want[i] != -1 && want[i] != Command.Cmd[i])
            return false;
    return true;
}

QString TMeterCmd::WireCode() const
{
    // ParseAnswer compares the answer's address against this same truncated text.
    return ::WireCode(Command).left(8);
}

QDateTime TMeterCmd::TimeTo(int Index) const
{
    if (Index < 0 || Index >= int(FTimeTo.size()))
        return QDateTime();
    const QDateTime& t = FTimeTo[size_t(Index)];
    // A stamp from a hook comes back unchanged.
    return t.timeSpec() == Qt::UTC ? t.toLocalTime() : t;
}

void TMeterCmd::SendRequest()
{
    // The stamp is renewed on every round, stage 1 of a bit job included.
    FTimeTo[0] = Stamp();
    // Frames and texts are joined, not formatted: a request goes out every round.
    const QString code = WireCode();
    const auto readFrame = [&] {
        return QString(QLatin1String("\001R1\002") % code % QLatin1String("()\003"));
    };
    const auto writeFrame = [&](const QString& value) {
        return QString(QLatin1String("\001W1\002") % code % u'(' % value % QLatin1String(")\003"));
    };

    // Only the low seven bits of the mode choose the frame.
    switch (int(Command.curMode) & 0x7F) {
    case CM_R:
        Log(Translate(QStringLiteral("JobRead"), QStringLiteral("Чтение параметра: %1")).arg(Command.Value));
        WriteFmt(readFrame());
        break;
    case CM_W: {
        Log(Translate(QStringLiteral("JobWrite"), QStringLiteral("Запись параметра: %1")).arg(Command.Value));
        // Computed before the check, so a value refused by CheckRequestText is never framed.
        const QString value = RequestValue();
        if (CheckRequestText())
            WriteFmt(writeFrame(value));
        break;
    }
    case CM_E:
        Log(Translate(QStringLiteral("JobExecute"), QStringLiteral("Выполнение команды: %1")).arg(Command.Value));
        if (CheckRequestText())
            WriteFmt(QStringLiteral("\001E1\002%1(%2)\003").arg(code, Command.Param));
        break;
    // A compare sends a plain read and logs nothing here; CompareAnswer judges the reply.
    case CM_C:
        WriteFmt(readFrame());
        break;
    case CM_B1:
    case CM_B2:
        // Stage 0 reads the current value. ParseAnswer keeps that value and moves to stage 1, and
        // the next Run writes the changed value.
        if (FStage == 0) {
            Log(Translate(QStringLiteral("JobRead"), QStringLiteral("Чтение параметра: %1")).arg(Command.Value));
            WriteFmt(readFrame());
        } else if (FStage == 1) {
            const auto p = uint32_t(ToIntDef(FPrevValue, 0));
            const auto m = uint32_t(ToIntDef(Command.Param, 0));
            // With a previous value of "0012" and Param "4", CM_B1 gives 12 & 4 = 4, written
            // "0004", and CM_B2 gives 12 & ~4 = 8, written "0008". Text that is not a number
            // counts as 0, and the result is cut to 16 bits.
            const uint32_t value = (Command.curMode == CM_B1 ? (p & m) : (p & ~m)) & 0xFFFFu;
            const QString text =
                QStringLiteral("%1").arg(value, int(FPrevValue.size()), 10, QLatin1Char('0'));
            Log(Translate(QStringLiteral("JobWrite"), QStringLiteral("Запись параметра: %1")).arg(Command.Value));
            WriteFmt(writeFrame(text));
        }
        break;
    default:
        break;
    }
}

QString TMeterCmd::RequestValue() const
{
    switch (int(Command.curMode) & 0x7F) {
    case CM_W:
        // An empty Param on a date or time write means "now" on the meter's clock, for example
        // "240131" for a date.
        if (SameCommand(DateCommand) && Command.Param.isEmpty())
            return MeterNow().toString(QStringLiteral("yyMMdd"));
        if (SameCommand(TimeCommand) && Command.Param.isEmpty())
            return MeterNow().toString(QStringLiteral("HHmmss"));
        // The matching read answer is turned back at its parse, so written and stored values share
        // one byte order.
        if (IsCommand(21, 0, 4, 255))
            return ReverseBytes(Command.Param);
        return Command.Param;
    case CM_E:
        return Command.Param;
    default:
        return QString();
    }
}

bool TMeterCmd::CheckRequestText()
{
    if (IsSafeFrameText(RequestValue()))
        return true;
    // Stored through SetResult, so a port error still takes precedence. Run then reports
    // RUN_REFUSED.
    SetResult(JR_UNSAFE_VALUE);
    Log(Translate(QStringLiteral("JobUnsafeValue"),
                  QStringLiteral("-> ОШИБКА: Значение команды \"%1\" содержит недопустимый символ; "
                                 "команда не отправлена."))
            .arg(Command.Value));
    return false;
}

int TMeterCmd::CompareAnswer(const QString& v)
{
    bool match = false;
    bool paramCompare = false;
    if (SameCommand(DateCommand)) {
        match = v == MeterNow().toString(QStringLiteral("yyMMdd"));
    } else if (SameCommand(TimeCommand)) {
        // The meter's and our time compared as six-digit numbers HHNNSS, not as seconds.
        // A text that is not a number never matches.
        bool ok = false;
        const qlonglong meter = v.trimmed().toLongLong(&ok);
        const qlonglong ours = MeterNow().toString(QStringLiteral("HHmmss")).toLongLong();
        // Compared as numbers, not seconds: a meter "120005" against our "120007" differs by 2 and
        // matches, but "120000" against "115959" differs by 41 and does not, though they are one
        // second apart.
        match = ok && std::llabs(meter - ours) <= 2;
    } else {
        paramCompare = true;
        match = v == Command.Param;
    }
    const QString text =
        match ? Translate(QStringLiteral("JobMatch"), QStringLiteral("'%1' совпадает.")) : Translate(QStringLiteral("JobMismatch"), QStringLiteral("'%1' НЕ СОВПАДАЕТ."));
    // Only a plain parameter compare also logs the expected Param.
    if (paramCompare)
        Log((text + QStringLiteral(" (%2)")).arg(Command.Value, Command.Param));
    else
        Log(text.arg(Command.Value));
    return SetResult(match ? JR_DONE : JR_MISMATCH);
}

int TMeterCmd::ParseAnswer(const QString& Buffer)
{
    FTimeTo[1] = Stamp();
    const int mode = int(Command.curMode) & 0x7F;
    // The write step of a bit job counts as a write, so its ACK finishes it as done.
    const bool writes =
        mode == CM_W || mode == CM_E || ((mode == CM_B1 || mode == CM_B2) && FStage == 1);
    const auto finish = [this](int result) {
        const int r = SetResult(result);
        LogResult();
        return r;
    };

    // These single-character answers are checked before any frame parsing.
    if (!Buffer.isEmpty() && Buffer.at(0) == QLatin1Char(MeterChars::ACK)) {
        // A write or execute is acknowledged with ACK; an ACK answers no read.
        return finish(writes ? JR_DONE : JR_BAD_ANSWER);
    }
    if (!Buffer.isEmpty() && Buffer.at(0) == QLatin1Char('F'))
        return finish(JR_REPEAT);

    // STX address "(" value ")" ... ETX BCC: the address is the text before the first "(",
    // the value runs to the next ")", and both lie before the ETX (or the EOT of a partial
    // block), so that the check character is never taken for a bracket. An empty address
    // is the meter's refusal.
    const TAnswerFrame parts = SplitAnswerFrame(Buffer);
    if (!parts.valid)
        return finish(JR_BAD_ANSWER);
    QString v = parts.value;

    // A refusal stores "ERROR-" plus its text. "5" gives -5, while "abc" gives 0 and "1500" lies
    // out of range; both of these give JR_REFUSED.
    if (parts.address.isEmpty()) {
        const qlonglong n = ToIntDef(v, 0);
        SetParameter(Command.Name, QStringLiteral("ERROR-") + v);
        return finish(n >= 1 && n <= JR_MAX_METER_ERROR ? int(-n) : JR_REFUSED);
    }
    if (parts.address != WireCode())
        return finish(JR_BAD_ANSWER);

    int r = JR_NONE;
    // The value count is commas plus one, so "1,2,3" has 3. A count not in ValueCounts marks the
    // job unusable, which also makes IgnoreErrors false.
    if (mode == CM_R && !Command.ValueCounts.isEmpty() && !v.isEmpty()) {
        const int count = int(v.count(QLatin1Char(','))) + 1;
        if (!Command.ValueCounts.contains(count)) {
            FUnusable = true;
            QStringList expected;
            for (int n : Command.ValueCounts)
                expected << QString::number(n);
            Log(Translate(QStringLiteral("JobBadValueCount"),
                          QStringLiteral("-> ОШИБКА: в ответе %1 значений, ожидалось %2."))
                    .arg(count)
                    .arg(expected.join(QStringLiteral(", "))));
            return finish(JR_BAD_ANSWER);
        }
    }
    switch (mode) {
    case CM_R:
        // Besides storing the value, these reads mark scripts in the owner's table for the scale
        // jobs that come after.
        if (IsCommand(13, 0, 0, 255)) {
            if (TBooleans* table = OwnerScaleToRead())
                ParseCalendar(v, *table);
        } else if (IsCommand(11, 0, 0, 255)) {
            if (TBooleans* table = OwnerScaleToRead())
                ParseSpecDays(v, *table);
        } else if (IsCommand(21, 0, 4, 255)) {
            v = ReverseBytes(v);
        }
        SetParameter(Command.Name, v);
        r = finish(JR_DONE);
        break;
    case CM_C:
        r = CompareAnswer(v);
        break;
    case CM_B1:
    case CM_B2:
        if (FStage == 0) {
            FPrevValue = v;
            SetParameter(Command.Name, v);
            // The result is set before the stage moves. Init does not reset FStage, so the next
            // Run sends the stage-1 write, and any data answer to that write is a bad answer.
            r = finish(JR_NEXT_STEP);
            FStage = 1;
        } else {
            r = finish(JR_BAD_ANSWER);
        }
        break;
    case CM_W:
    case CM_E:
        // A write or execute is acknowledged with ACK; a data answer says nothing about
        // whether the value was taken.
        r = finish(JR_BAD_ANSWER);
        break;
    default:
        break;
    }
    return r;
}

TAnswerFrame SplitAnswerFrame(const QString& answer)
{
    TAnswerFrame parts;
    if (answer.isEmpty() || answer.at(0) != QLatin1Char(MeterChars::STX))
        return parts;
    // The frame ends at the first ETX, or at an earlier EOT when one comes first.
    qsizetype end = answer.indexOf(QLatin1Char(MeterChars::ETX), 1);
    const qsizetype eot = answer.indexOf(QLatin1Char(MeterChars::EOT), 1);
    if (end < 0 || (eot >= 0 && eot < end))
        end = eot;
    if (end < 0)
        return parts;
    const qsizetype open = answer.indexOf(QLatin1Char('('), 1);
    if (open < 0 || open > end)
        return parts;
    const qsizetype close = answer.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0 || close > end)
        return parts;
    const qsizetype stx = answer.indexOf(QLatin1Char(MeterChars::STX), 1);
    if (stx >= 0 && stx < end)
        return parts;
    // For STX "AB(12)" ETX, address is "AB" and value is "12"; a refusal STX "(5)" ETX gives an
    // empty address.
    parts.address = answer.mid(1, open - 1);
    parts.value = answer.mid(open + 1, close - open - 1);
    parts.valid = true;
    return parts;
}

// --- TMeterScaleCmd ---

TMeterScaleCmd::TMeterScaleCmd(uint8_t ANumber) : FNumber(ANumber)
{
    // The script number is the second code number, and the job is a read-only read.
    Command.Cmd = {10, ANumber, 100, 255};
    Command.curMode = CM_R;
    Command.Mcm = MCM_RO;
    Command.Name = AnswerKey::Indexed(AnswerKey::Scale, ANumber);
    Command.Value = Translate(QStringLiteral("CmdAutoScript"), QStringLiteral("Тарификационный скрипт № %1"))
                        .arg(ANumber);
    Command.Timeout = 0;
    Command.Param.clear();
    Command.Devices = DEVS_LINE;
    // A scale job writes nothing to the log.
    FSendToLog = false;
    FIgnoreErrors = false;
}

int TMeterScaleCmd::Run()
{
    const TBooleans* table = OwnerScaleToRead();
    const int index = int(FNumber) - 1;
    // Number 0 gives index -1 and is skipped, as is a number past the table or a missing owner.
    if (table && index >= 0 && index < table->size() && table->at(index)) {
        SendRequest();
        return RUN_SENT;
    }
    return RUN_SKIPPED;
}

// --- auto-detect builders ---

namespace {
// Only these fields are set; Timeout and all others keep the caller's values.
void FillAutoCmd(TMeterCommand& Cmd, const QString& name, const QString& caption,
                 std::array<int32_t, 4> code, const QString& Param)
{
    Cmd.Name = name;
    Cmd.Value = caption;
    Cmd.Cmd = code;
    Cmd.Mcm = MCM_RW;
    Cmd.curMode = CM_R;
    Cmd.Devices = DEVS_LINE;
    Cmd.Param = Param;
}
} // namespace

void GetLCDCmd(TMeterCommand& Cmd, const QString& Param)
{
    FillAutoCmd(Cmd, AnswerKey::AutoLCD,
                Translate(QStringLiteral("CmdAutoLCD"), QStringLiteral("Конфигурация LCD")),
                {21, 0, 2, 255}, Param);
}

void GetSpecDayCmd(TMeterCommand& Cmd, const QString& Param)
{
    FillAutoCmd(Cmd, AnswerKey::AutoSpecDays,
                Translate(QStringLiteral("CmdAutoSpecDays"), QStringLiteral("Специальные дни")),
                {11, 0, 0, 255}, Param);
}

void GetScriptCmd(TMeterCommand& Cmd, int N, const QString& Param)
{
    FillAutoCmd(Cmd, AnswerKey::Indexed(AnswerKey::AutoScale, N),
                Translate(QStringLiteral("CmdAutoScript"), QStringLiteral("Тарификационный скрипт № %1"))
                    .arg(N),
                {10, N, 100, 255}, Param);
}

void ParseCalendar(const QString& Value, TBooleans& ScaleToRead)
{
    const QStringList items = Value.split(QLatin1Char(','));
    for (const QString& item : items) {
        // Empty items, all-zero items and non-numbers are skipped. For "0101010203", positions 4,
        // 6 and 8 give 1, 2 and 3, which set indexes 0, 1 and 2.
        if (ToIntDef(item, 0) <= 0)
            continue;
        for (int pos : {4, 6, 8})
            MarkScript(ScaleToRead, ToIntDef(item.mid(pos, 2), 0));
    }
}

void ParseSpecDays(const QString& Value, TBooleans& ScaleToRead)
{
    const QStringList items = Value.split(QLatin1Char(','));
    for (const QString& item : items) {
        // For "122505", the script number is taken from position 4 and is 5; a "00" there marks
        // nothing.
        if (ToIntDef(item, 0) > 0)
            MarkScript(ScaleToRead, ToIntDef(item.mid(4, 2), 0));
    }
}
