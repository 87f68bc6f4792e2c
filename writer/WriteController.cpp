/*
 * Drives a TElectricMeter to read parameters from meters and to write the parameter file to one
 * meter or to every meter of the address list. A read runs StartRead, StartSession, the meter's
 * finished signal, SessionEnded, InterpretRead and Finish. A write goes through StartWrite, which
 * checks the values and dry-builds the jobs; then, for each address, a check session
 * (StartAddress, CheckStageEnded) is followed after a timer pause by a write session built from
 * that meter's answers (WriteStageEnded, AddressDone, NextAddress). BeginAction must come before
 * StartRead and StartWrite. FRunActive and FRunning mark the controller busy until Finish emits
 * finished.
 */
#include "WriteController.h"

#include "AnswerKeys.h"
#include "lcdfile.h"
#include "rjobs.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "WriteCheck.h"
#include "wjobs.h"

#include <QHash>
#include <QTime>
#include <QTimer>

#include <cmath>

namespace {

// "%s" of a translated pattern replaced in order.
QString FormatS(QString pattern, const QStringList& args)
{
    // Replaces the %s placeholders from left to right. The search resumes after the inserted text,
    // so an argument that itself contains "%s" is not filled in again. Arguments beyond the
    // placeholders are dropped and unmatched placeholders stay: FormatS("%s: %s", {"a"}) gives "a:
    // %s".
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = pattern.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        pattern.replace(at, 2, arg);
        from = at + arg.size();
    }
    return pattern;
}

// For each password kind: the key and text of the confirmation prompt's caption, of the mismatch
// message, and of the question whether to skip that password in a write of all settings.
struct TPasswordTexts
{
    TPasswordKind Kind;
    const char* InfoKey;
    const char16_t* Info;
    const char* MismatchKey;
    const char16_t* Mismatch;
    const char* SkipKey;
    const char16_t* Skip;
};

const TPasswordTexts kPasswordTexts[] = {
    {TPasswordKind::Full, "PasswordInfoFull", u"ПОЛНЫЙ ДОСТУП", "PasswordMismatchFull",
     u"Пароль НА ПОЛНЫЙ ДОСТУП не совпадает с введенным ранее.\rПопробуйте еще раз.",
     "PasswordSkipFull",
     u"Пароль НА ПОЛНЫЙ ДОСТУП не совпадает с введенным ранее.\rПропустить запись пароля на "
     u"ПОЛНЫЙ ДОСТУП?"},
    {TPasswordKind::Read, "PasswordInfoRead", u"ЧТЕНИЕ", "PasswordMismatchRead",
     u"Пароль на ЧТЕНИЕ не совпадает с введенным ранее.\rПопробуйте еще раз.", "PasswordSkipRead",
     u"Пароль на доступ ДЛЯ ЧТЕНИЯ не совпадает с введенным ранее.\rПропустить запись пароля ДЛЯ "
     u"ЧТЕНИЯ?"},
    {TPasswordKind::Remote, "PasswordInfoRemote", u"УДАЛЕННЫЙ ДОСТУП", "PasswordMismatchRemote",
     u"Пароль на УДАЛЕННЫЙ ДОСТУП не совпадает с введенным ранее.\rПопробуйте еще раз.",
     "PasswordSkipRemote",
     u"Пароль на УДАЛЕННЫЙ ДОСТУП не совпадает с введенным ранее.\rПропустить запись пароля на "
     u"УДАЛЕННЫЙ ДОСТУП?"},
};

const TPasswordTexts& PasswordTexts(TPasswordKind kind)
{
    // A kind missing from the table falls back to the first entry, the full-access texts.
    for (const TPasswordTexts& t : kPasswordTexts)
        if (t.Kind == kind)
            return t;
    return kPasswordTexts[0];
}

// The new password of kind as the engineer typed it.
QString InputPassword(const TWriteInputs& inputs, TPasswordKind kind)
{
    // Any kind other than Full and Read maps to the remote-access box.
    return kind == TPasswordKind::Full   ? inputs.FullPassword
           : kind == TPasswordKind::Read ? inputs.ReadPassword
                                         : inputs.RemotePassword;
}

// The password of kind typed a second time; nullopt when the engineer declined.
std::optional<QString> AskPasswordAgain(const TWritePrompts& prompts, TPasswordKind kind)
{
    // Without a ConfirmPassword prompt the answer counts as declined, so that password is not
    // written.
    if (!prompts.ConfirmPassword)
        return std::nullopt;
    const TPasswordTexts& texts = PasswordTexts(kind);
    return prompts.ConfirmPassword(kind, Tr(texts.InfoKey, QString::fromUtf16(texts.Info)));
}

bool GeneratePasswordJob(TElectricMeter& meter, TPasswordKind kind, const QString& password)
{
    // A kind outside the switch returns false, which makes BuildWrite refuse the whole password
    // group.
    switch (kind) {
    case TPasswordKind::Full:
        return GenerateFillPasswordJob(meter, password);
    case TPasswordKind::Read:
        return GenerateReadPasswordJob(meter, password);
    case TPasswordKind::Remote:
        return GenerateRemotePasswordJob(meter, password);
    }
    return false;
}

} // namespace

QString WriteGroupNames(unsigned groups)
{
    // Names the set bits in this table's order, joined by commas, whatever order the bits were
    // or-ed in; 0 gives an empty string.
    static const struct
    {
        TWriteGroup Group;
        const char* Key;
        const char16_t* Name;
    } names[] = {
        {wgAddress, "WriteGroupAddress", u"адрес"},
        {wgPasswords, "WriteGroupPasswords", u"пароли"},
        {wgDateTime, "WriteGroupDateTime", u"дата и время"},
        {wgDst, "WriteGroupDst", u"переход на летнее время"},
        {wgFix, "WriteGroupFix", u"число и время фиксации"},
        {wgConfig, "WriteGroupConfig", u"конфигурация"},
        {wgDemand, "WriteGroupDemand", u"интервал усреднения"},
        {wgScales, "WriteGroupScales", u"тарифные скрипты, специальные дни и календарь"},
        {wgLCD, "WriteGroupLCD", u"конфигурация ЖКИ"},
        {wgVoltage, "WriteGroupVoltage", u"лимит напряжения"},
        {wgPower, "WriteGroupPower", u"лимит активной мощности"},
        {wgEnergy, "WriteGroupEnergy", u"лимит активной энергии"},
    };
    QStringList out;
    for (const auto& n : names)
        if (groups & n.Group)
            out << Tr(n.Key, QString::fromUtf16(n.Name));
    return out.join(QStringLiteral(", "));
}

// FClock starts as Now, and a write run's clock takes it from here. FPause is the gap between two
// sessions of a run.
TWriteController::TWriteController(TSBNFile* file, const TLCDFile* lcd, QObject* parent)
    : QObject(parent), FMeter(new TElectricMeter(this)), FFile(file), FLCD(lcd), FClock(&Now),
      FPause(new QTimer(this))
{
    // The writer's settings of its meter component.
    FMeter->SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    FMeter->SetMaxRetryJobCount(2);
    FMeter->SetTimeout(5);
    FMeter->SetAutoClearUnusedJobs(true);
    // Meter errors go to SessionError, which logs each one and records only those not flagged
    // ignore.
    connect(FMeter, &TElectricMeter::meterError, this,
            [this](int code, bool ignore) { SessionError(code, ignore); });
    connect(FMeter, &TElectricMeter::finished, this,
            [this](TElectricMeter::TSessionResult result, int code) {
                // A session is counted only while FRunning is set, so sessions this controller did
                // not start do not reach SessionEnded.
                if (!FRunning)
                    return; // a dial or hang-up of the window's own
                // A failed session that reported no error still leaves FErrors non-zero: MERR_JOB
                // when the code is 0. SessionEnded therefore never treats it as a success.
                if (result == TElectricMeter::TSessionResult::Failed && FErrors == 0)
                    FErrors = code != 0 ? code : int(MERR_JOB);
                if (result == TElectricMeter::TSessionResult::Cancelled)
                    FCancelled = true;
                SessionEnded();
            });
    FPause->setSingleShot(true);
    // The pause's timeout runs whatever step was queued: the write session of the same address or
    // the check of the next one.
    connect(FPause, &QTimer::timeout, this, [this] {
        if (FAfterPause)
            FAfterPause();
    });
}

TWriteController::~TWriteController() = default;

// ------------------------------------------------------------------ address list

void TWriteController::SetAddresses(const QStringList& addresses, int currentRow)
{
    // Every row starts as RowNotRun with an empty reason. currentRow is clamped, so 5 with three
    // addresses becomes 2, and an empty list gives 0.
    FAddresses = addresses;
    FResults = QVector<int>(addresses.size(), RowNotRun);
    FReasons = QStringList(QList<QString>(addresses.size()));
    FCurrentRow = addresses.isEmpty() ? 0 : std::clamp(currentRow, 0, int(addresses.size()) - 1);
}

QString TWriteController::ResultName(int result)
{
    // Only RowOk reads as OK; every other value, including a meter error code, reads as an error.
    if (result == RowNotRun)
        return QString();
    if (result == RowOk)
        return Tr("WriteResultOk", QStringLiteral("ОК"));
    return Tr("WriteResultError", QStringLiteral("Ошибка"));
}

QString TWriteController::ResultText(int result) const
{
    // Any value without its own case is taken as a meter error code and described together with
    // the port's last error.
    switch (result) {
    case RowNotRun:
    case RowOk:
        return QString();
    case RowNotWritten:
        return Tr("WriteRowNotWritten",
                  QStringLiteral("Не записан: запись во все счетчики отменена."));
    case RowUnsupported:
        return Tr("WriteRowUnsupported",
                  QStringLiteral("Счетчик не поддерживает часть команд записи: они не выполнены."));
    case RowWrongMeter:
        return Tr("WriteRowWrongMeter",
                  QStringLiteral("Ответил не тот счетчик: запись не выполнена."));
    case RowCancelled:
        return Tr("WriteRowCancelled", QStringLiteral("Запись прервана."));
    default:
        return GetMeterErrorMessage(result, FMeter->PortError());
    }
}

int TWriteController::RowResult(int row) const
{
    // A row outside the list reads as RowNotRun, so callers get an empty name and reason for it.
    return row >= 0 && row < FResults.size() ? FResults[row] : RowNotRun;
}

QString TWriteController::RowResultName(int row) const
{
    return ResultName(RowResult(row));
}

QString TWriteController::RowReason(int row) const
{
    // A reason stored for the row takes precedence; otherwise the generic text of its result is
    // used.
    const int result = RowResult(row);
    if (result == RowNotRun || result == RowOk)
        return QString();
    if (row < FReasons.size() && !FReasons[row].isEmpty())
        return FReasons[row];
    return ResultText(result);
}

TWriteEnabled TWriteController::Enabled(const TWriteUiState& ui) const
{
    TWriteEnabled e;
    // TWriteEnabled is returned as default-constructed while any run, session or meter activity is
    // under way.
    if (FRunActive || FRunning || ui.MeterActive)
        return e; // everything off while a run is on
    // C: a check has passed and no modem link is down. P: the port is valid. L: the model is
    // undetected or mmtSarnKT. A LimitVersion of -1 means the meter has no limit commands.
    const bool modemDown = ui.ModemConnection && !ui.ModemConnected;
    const bool C = FChecked && !modemDown;
    const bool P = ui.PortValid;
    const TMeterModelType model = FMeter->MeterModel().ModelType;
    const bool L = model == mmtNotDetected || model == mmtSarnKT;
    const bool limits = FCaps.LimitVersion != -1;
    e.SaveAddress = C && ui.NewAddress8 && P;
    e.SaveFullPassword = C && ui.FullPassword8 && P;
    e.SaveRemotePassword = C && ui.RemotePassword8 && P;
    // Unlike the other password, the read-only one also needs the L condition.
    e.SaveReadPassword = C && ui.ReadPassword8 && L && P;
    e.SaveDst = e.SaveDateTime = e.SaveFixDateTime = e.SaveMeasurePeriod = e.Demand =
        e.ReadScales = e.ReadLCD = e.ReadAll = C && L && P;
    e.SaveOptions = C && FConfigAvail && L && P;
    e.SaveParameters = e.ReadParameters = C && P;
    e.SaveLCD = C && ui.HasLCD && L && P;
    e.SaveScales = C && ui.HasScripts && ui.HasScriptLines && ui.HasCalendar && L && P;
    // Writing everything needs both the LCD and the scales writes enabled.
    e.MeterWriteAll = e.SaveLCD && e.SaveScales && L && P;
    // Check needs no earlier check, so it is how C first becomes true.
    e.Check = !modemDown && P;
    e.ReadInfo = true;
    e.SaveVoltageMaxLimit = e.SaveActivePowerMaxLimit = C && limits && P;
    // The energy limit exists only at limit version 2; versions 1 and 2 have the voltage and power
    // limits.
    e.SaveActiveEnergyMaxLimit = C && FCaps.LimitVersion == 2 && P;
    e.VoltageLimitBox = e.PowerLimitBox = limits;
    e.EnergyLimitBox = FCaps.LimitVersion == 2;
    e.ProductLinePages = L;
    e.FileActions = e.Editors = e.Grids = true;
    return e;
}

void TWriteController::SetWriteType(TWriteType type)
{
    // Only the meter's address changes here. wtAll restarts at row 0, and an empty list gives the
    // empty address, which reaches whichever meter answers on the line.
    FWriteType = type;
    switch (type) {
    case wtNone:
        FMeter->SetMeterAddress(QString());
        break;
    case wtCurrent:
        FMeter->SetMeterAddress(FAddresses.isEmpty() ? QString() : FAddresses[FCurrentRow]);
        break;
    case wtAll:
        FCurrentRow = 0;
        FMeter->SetMeterAddress(FAddresses.isEmpty() ? QString() : FAddresses[0]);
        break;
    }
}

// ------------------------------------------------------------------ actions

// The copy a write run works on: the file, the boxes and the clock as they
// were at the click, and per address what its check found.
struct TWriteController::TWriteRun
{
    // A copy, so editing the file or the boxes during a run does not change what the run sends.
    TSBNFile File;
    TWriteInputs Inputs;
    TWriteRunPlan Plan;
    TWriteClock Clock;
    enum class TStage
    {
        // Each address passes Check, then Write; StartAddress resets to Check.
        Check,
        Write
    } Stage = TStage::Check;
    // Of the address that runs.
    TCheckAnswers Check;
    // Jobs are matched by command name when a session ends (WriteStageEnded) and when a cancel
    // trims the list (TrimToRunningGroup).
    QList<std::pair<QString, unsigned>> Jobs; // answer key and group of every job built
    QStringList NotWritten;
};

namespace {

QString Stamped(const QString& text)
{
    // Prefixes the wall-clock time with milliseconds, such as "14:03:07.125", and three spaces.
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("   ") +
           text;
}

// The capabilities of the meter the values are checked against before a run:
// one that holds everything, so that only the values themselves can refuse.
TCheckAnswers FullMeter()
{
    TCheckAnswers c;
    c.Checked = c.ProductLine = true;
    c.Caps = {2, METER_SCRIPT_COUNT, SpecDayLineCount, FrameLineCount};
    c.ConfigAvail = true;
    // A one-byte configuration size suffices for the dry build, which only tests whether the
    // values fit.
    c.ConfigSize = 1;
    c.SpecDaysKnown = c.LCDKnown = true;
    return c;
}

QString Count(int n)
{
    return QString::number(n);
}

} // namespace

void TWriteController::ReportError(const QString& text)
{
    // Without an Error prompt the text is dropped here; callers keep it in FLastReason as well.
    if (FPrompts.Error)
        FPrompts.Error(text);
}

bool TWriteController::BeginAction(TWriteAction action)
{
    // Refuses while busy; otherwise marks the controller busy and clears the previous action's
    // reason, counters and run copy. Every later failure path must end in Finish to release it.
    if (FRunActive || FRunning)
        return false;
    FRunActive = true;
    FAction = action;
    FLastReason.clear();
    FWrittenGroups = 0;
    FCancelCount = 0;
    FCancelled = false;
    FRun.reset();
    return true;
}

bool TWriteController::StartRead(TWriteAction action, TBuild build, bool confirmChanges)
{
    if (!BeginAction(action))
        return false;
    // Declining to continue with unsaved changes ends the action without a message.
    if (confirmChanges && FPrompts.ConfirmSaveChanges && !FPrompts.ConfirmSaveChanges()) {
        Finish(false);
        return false;
    }
    // A modem connection needs a phone number before any session is started.
    if (FMeter->ConnectionType() == ctModem && FMeter->Phone().trimmed().isEmpty()) {
        FLastReason = Tr("NeedPhone", QStringLiteral("Необходимо ввести номер телефона."));
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    // Only the current row's address is checked. An empty list checks an empty list, which passes,
    // and the meter on the line is read.
    const TWriteProblems problems =
        CheckAddressList(FAddresses.isEmpty() ? QStringList() : QStringList{FAddresses[FCurrentRow]});
    if (!problems.isEmpty()) {
        FLastReason = WriteProblemsText(problems);
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    // Remembered so that a successful read into an unchanged file leaves it marked unchanged.
    FOldChanged = FFile->Changed();
    FBuild = std::move(build);
    FAllOk = true;
    // A read always goes to the current row's address.
    SetWriteType(wtCurrent);
    return StartSession();
}

bool TWriteController::StartWrite(TWriteRunPlan plan, bool askWriteToAll, bool currentOnly)
{
    // The values are checked before anything is asked: a file whose values do
    // not fit the meter's fields is not written to any meter.
    const TWriteProblems problems = CheckWrite(*FFile, FInputs, QStringList(), plan.Parts);
    if (!problems.isEmpty()) {
        FLastReason = WriteProblemsText(problems);
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    auto run = std::make_unique<TWriteRun>();
    run->File = *FFile;
    run->Inputs = FInputs;
    run->Plan = std::move(plan);
    const TDateTimeRecord& dt = FFile->DateTime();
    // Without a user date the clock value is 0, so the date and time job takes its time from
    // FClock when it is built.
    run->Clock = TWriteClock{dt.ByUser ? dt.DateTime : 0, FClock, dt.Timezone};
    // Once more where the frames are built: a value the builders refuse stops the run.
    run->Check = FullMeter();
    // A dry build between two ClearJobs calls: the meter's list is empty afterwards, and refused
    // collects why each group was refused.
    FMeter->ClearJobs();
    QStringList refused;
    const bool built = BuildWrite(*FMeter, *run, refused);
    FMeter->ClearJobs();
    if (!built) {
        FLastReason = Tr("WriteValuesRefused",
                         QStringLiteral("Значения файла параметризации не помещаются в поля "
                                        "команд счетчика или ссылаются на отсутствующие скрипты. "
                                        "Запись отменена.")) +
                      QStringLiteral("\n") + refused.join(QStringLiteral("\n"));
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    // ConfirmWrite.
    TWriteType type = wtCurrent;
    // The question is asked only when more than one address is listed and the write is not limited
    // to the current meter. Without an AskWriteToAll prompt the answer is Cancel.
    if (askWriteToAll && !currentOnly && FAddresses.size() > 1) {
        const TWriteToAllChoice choice =
            FPrompts.AskWriteToAll
                ? FPrompts.AskWriteToAll(Tr(
                      "WriteToAll",
                      QStringLiteral("Записать информацию во все счетчики?\r\rДа: запись "
                                     "информации во все счетчики.\rНет: запись информации только в "
                                     "текущий счетчик.\rОтмена: отмена запись.")))
                : TWriteToAllChoice::Cancel;
        if (choice == TWriteToAllChoice::Cancel) {
            SetWriteType(wtNone);
            Finish(false);
            return false;
        }
        type = choice == TWriteToAllChoice::All ? wtAll : wtCurrent;
    }
    // The addresses it goes to: each names one meter.
    QStringList addresses;
    if (type == wtAll)
        addresses = FAddresses;
    else if (!FAddresses.isEmpty())
        addresses = {FAddresses[FCurrentRow]};
    // Checked for the chosen targets only: with wtCurrent, a bad address in another row does not
    // stop the write.
    const TWriteProblems wrong = CheckAddressList(addresses);
    if (!wrong.isEmpty()) {
        FLastReason = WriteProblemsText(wrong);
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    FRun = std::move(run);
    FAllOk = true;
    // Writing to all clears every row's earlier result; a current-only write keeps the other rows'
    // results.
    if (type == wtAll) {
        std::fill(FResults.begin(), FResults.end(), RowNotRun);
        for (QString& r : FReasons)
            r.clear();
    }
    SetWriteType(type);
    StartAddress();
    return true;
}

void TWriteController::StartAddress()
{
    // Each address starts with fresh answers, so one meter's capabilities never decide what is
    // written to the next.
    FRun->Stage = TWriteRun::TStage::Check;
    FRun->Check = TCheckAnswers();
    // The check of this meter, and its own address to compare with the one asked.
    FBuild = [](TElectricMeter& m) {
        GenerateReadAddressJob(m);
        // The check at the start of a write is always tolerant, whatever FTolerantCheck says.
        GenerateCheckJobs(m, true);
        return true;
    };
    StartSession();
}

// Every session builds its job list afresh: the meter drops the jobs a meter
// of another class does not understand from the list it runs, so a list is
// never reused for the next address.
bool TWriteController::StartSession()
{
    // StartSession clears the list and calls FBuild every time, so jobs dropped from one session
    // never carry over into the next.
    FMeter->ClearJobs();
    FErrors = 0;
    if (!FBuild(*FMeter)) {
        FMeter->ClearJobs();
        // A build failure ends the session at once through SessionEnded with MERR_PARAMS. FRunning
        // is set first, so the ending runs as it would after a real session.
        FErrors = MERR_PARAMS;
        FRunning = true;
        SessionEnded();
        return false;
    }
    FRunning = true;
    FMeter->RunJobs();
    return true;
}

bool TWriteController::Check()
{
    // Captured at the click, so later changes of FTolerantCheck do not change this check.
    const bool tolerant = FTolerantCheck;
    return StartRead(
        waCheck,
        [tolerant](TElectricMeter& m) {
            GenerateCheckJobs(m, tolerant);
            return true;
        },
        false);
}

bool TWriteController::ReadAll()
{
    // The limit version is captured when the action starts; the jobs run in this order: LCD,
    // parameters, scales.
    const int version = FCaps.LimitVersion;
    return StartRead(
        waReadAll,
        [version](TElectricMeter& m) {
            GenerateReadLCDJob(m);
            GenerateReadParametersCmd(m, version);
            GenerateScalesJob1(m);
            return true;
        },
        true);
}

bool TWriteController::ReadParameters()
{
    const int version = FCaps.LimitVersion;
    return StartRead(
        waReadParameters,
        [version](TElectricMeter& m) {
            GenerateReadParametersCmd(m, version);
            return true;
        },
        true);
}

bool TWriteController::ReadScales()
{
    return StartRead(
        waReadScales,
        [](TElectricMeter& m) {
            GenerateScalesJob1(m);
            return true;
        },
        true);
}

bool TWriteController::ReadLCD()
{
    return StartRead(
        waReadLCD,
        [](TElectricMeter& m) {
            GenerateReadLCDJob(m);
            return true;
        },
        true);
}

bool TWriteController::ReadInfo()
{
    return StartRead(
        waReadInfo,
        [](TElectricMeter& m) {
            // Passes false for confirmChanges, so reading the meter's information never asks about
            // unsaved changes.
            GenerateReadParamsJob(m);
            return true;
        },
        false);
}

bool TWriteController::SaveAddress()
{
    if (!BeginAction(waWrite))
        return false;
    // A box that is not eight characters long ends the action without a message.
    if (FInputs.NewAddress.size() != 8) {
        Finish(false);
        return false;
    }
    // A new address is only ever written to the current meter.
    TWriteRunPlan plan;
    plan.Parts = wpAddress;
    plan.WithAddress = true;
    // Passing false and true keeps the question about all meters away, so only the current row is
    // written.
    return StartWrite(plan, false, true);
}

bool TWriteController::SavePassword(TPasswordKind kind)
{
    if (!BeginAction(waWrite))
        return false;
    const QString password = InputPassword(FInputs, kind);
    // The box is checked by length only; the confirmation then asks for the same password again.
    if (password.size() != 8) {
        FLastReason = Tr("PasswordLength", QStringLiteral("Длина пароля должна быть 8 символов"));
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    const std::optional<QString> again = AskPasswordAgain(FPrompts, kind);
    if (!again) {
        Finish(false);
        return false;
    }
    if (*again != password) {
        const TPasswordTexts& texts = PasswordTexts(kind);
        FLastReason = Tr(texts.MismatchKey, QString::fromUtf16(texts.Mismatch));
        ReportError(FLastReason);
        Finish(false);
        return false;
    }
    TWriteRunPlan plan;
    plan.Parts = wpPasswords;
    plan.Passwords = {{kind, password}};
    // Unlike the address, a new password may go to every meter after the question.
    return StartWrite(plan, true);
}

namespace {

TWriteRunPlan Parts(unsigned parts)
{
    // A plan with only the parts set; every other field of the plan keeps its default.
    TWriteRunPlan plan;
    plan.Parts = parts;
    return plan;
}

} // namespace

bool TWriteController::SaveDst()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpDst), true);
}

bool TWriteController::SaveDateTime()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpDateTime), true);
}

bool TWriteController::SaveFixDateTime()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpFix), true);
}

bool TWriteController::SaveOptions()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpConfig), true);
}

bool TWriteController::SaveMeasurePeriod()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpDemand), true);
}

bool TWriteController::SaveVoltageMaxLimit()
{
    TWriteRunPlan plan = Parts(wpVoltage);
    // With LimitsRequired, a meter without the limit's commands refuses the group even when the
    // limit is switched off.
    plan.LimitsRequired = true;
    return BeginAction(waWrite) && StartWrite(plan, true);
}

bool TWriteController::SaveActivePowerMaxLimit()
{
    TWriteRunPlan plan = Parts(wpPower);
    plan.LimitsRequired = true;
    return BeginAction(waWrite) && StartWrite(plan, true);
}

bool TWriteController::SaveActiveEnergyMaxLimit()
{
    TWriteRunPlan plan = Parts(wpEnergy);
    plan.LimitsRequired = true;
    return BeginAction(waWrite) && StartWrite(plan, true);
}

bool TWriteController::SaveScales()
{
    if (!BeginAction(waWrite))
        return false;
    // The live file is repacked before StartWrite copies it, and it stays repacked even when the
    // write is refused.
    FFile->RepackScales();
    return StartWrite(Parts(wpScales), true);
}

bool TWriteController::SaveLCD()
{
    return BeginAction(waWrite) && StartWrite(Parts(wpLCD), true);
}

bool TWriteController::ConfirmPasswordForAll(TPasswordKind kind,
                                             QList<std::pair<TPasswordKind, QString>>& out)
{
    // true lets the write continue and false stops it. A password confirmed twice is added to out.
    const QString password = InputPassword(FInputs, kind);
    if (password.size() != 8)
        return true; // a box with another length is skipped silently
    const std::optional<QString> again = AskPasswordAgain(FPrompts, kind);
    if (!again)
        return false;
    if (*again != password) {
        const TPasswordTexts& texts = PasswordTexts(kind);
        // On a mismatch, agreeing to skip continues without this password; refusing, or having no
        // prompt, stops the whole write.
        return FPrompts.AskSkipPassword &&
               FPrompts.AskSkipPassword(Tr(texts.SkipKey, QString::fromUtf16(texts.Skip)));
    }
    out.append({kind, password});
    return true;
}

bool TWriteController::SaveParameters()
{
    // All three passwords but no scales or LCD; MeterWriteAll sends full and read passwords
    // together with scales and LCD.
    return StartWriteAll({TPasswordKind::Full, TPasswordKind::Read, TPasswordKind::Remote}, false);
}

bool TWriteController::MeterWriteAll()
{
    return StartWriteAll({TPasswordKind::Full, TPasswordKind::Read}, true);
}

bool TWriteController::StartWriteAll(std::initializer_list<TPasswordKind> kinds, bool scalesAndLCD)
{
    if (!BeginAction(waWrite))
        return false;
    TWriteRunPlan plan;
    for (TPasswordKind kind : kinds)
        if (!ConfirmPasswordForAll(kind, plan.Passwords)) {
            Finish(false);
            return false;
        }
    if (scalesAndLCD)
        FFile->RepackScales();
    // The new address goes out only when it has eight characters and the list holds exactly one
    // address.
    plan.WithAddress = FInputs.NewAddress.size() == 8 && FAddresses.size() == 1;
    // For example, no address, one confirmed password and scalesAndLCD false gives the date and
    // time, daylight saving, fixation, configuration, demand, the three limits and the passwords.
    plan.Parts = wpDateTime | wpDst | wpFix | wpConfig | wpDemand | wpLimits |
                 (plan.WithAddress ? unsigned(wpAddress) : 0u) |
                 (plan.Passwords.isEmpty() ? 0u : unsigned(wpPasswords)) |
                 (scalesAndLCD ? unsigned(wpScales | wpLCD) : 0u);
    // In the write with scales and LCD, a meter that did not report its configuration is skipped
    // silently when the file's configuration byte is 0; in the other writes it is refused.
    plan.ConfigWhenAvail = scalesAndLCD;
    return StartWrite(plan, true);
}

// Appends the jobs group by group. A refused group is left out and named in notWritten, and the
// other groups are still built. The result is false when any group was refused or nothing at all
// was built.
bool TWriteController::BuildWrite(TElectricMeter& m, TWriteRun& run, QStringList& notWritten) const
{
    run.Jobs.clear();
    notWritten.clear();
    const TCheckAnswers& c = run.Check;
    const TSBNFile& f = run.File;
    const TWriteRunPlan& plan = run.Plan;
    const unsigned parts = plan.Parts;
    bool ok = true;
    const auto refuse = [&](unsigned group, const QString& why) {
        notWritten << WriteGroupNames(group) + QStringLiteral(": ") + why;
        ok = false;
    };
    // Appends the jobs of one group; a value its builder refuses refuses the group.
    const auto group = [&](unsigned g, const std::function<bool()>& add) {
        // Jobs added before the builder failed are removed, so a group is never sent in part.
        const int before = m.JobCount();
        if (!add()) {
            while (m.JobCount() > before)
                m.RemoveJobAt(m.JobCount() - 1);
            refuse(g, Tr("WriteValueRefused", QStringLiteral("значение не подходит для команды "
                                                             "счетчика.")));
            return;
        }
        // Records each job's command name and group; WriteStageEnded uses this list to tell which
        // groups were written.
        for (int i = before; i < m.JobCount(); ++i)
            run.Jobs.append({m.JobAt(i)->Command.Name, g});
    };
    const QString noCommand =
        Tr("WriteNoCommand", QStringLiteral("у счетчика нет такой команды."));
    if (plan.WithAddress)
        group(wgAddress, [&] { return GenerateAddressJob(m, run.Inputs.NewAddress); });
    if (!plan.Passwords.isEmpty())
        group(wgPasswords, [&] {
            for (const auto& [kind, password] : plan.Passwords)
                if (!GeneratePasswordJob(m, kind, password))
                    return false;
            return true;
        });
    if (parts & wpDateTime)
        group(wgDateTime, [&] { return GenerateDateTimeJob(m, run.Clock); });
    if (parts & wpDst)
        group(wgDst, [&] { return GenerateDSTJob(m, f.TimeZoneChange() ? 1 : 0); });
    if (parts & wpFix)
        group(wgFix, [&] { return GenerateFixJob(m, f.FixDate().Day * 100 + f.FixDate().Hour); });
    if (parts & wpConfig) {
        if (c.ConfigAvail) {
            // The file holds the configuration's first byte; the meter keeps its other bytes.
            const qint64 value = (c.ConfigValue & ~qint64(0xFF)) | f.ConfigByte();
            group(wgConfig, [&] { return GenerateConfigJob(m, value, c.ConfigSize); });
        } else if (!plan.ConfigWhenAvail || f.ConfigByte() != 0) {
            refuse(wgConfig, Tr("WriteNoConfig", QStringLiteral("счетчик не сообщил свою "
                                                                "конфигурацию.")));
        }
    }
    const TMeterCapabilities& caps = c.Caps;
    if (parts & wpScales) {
        const int scripts = f.ScaleCount();
        const int days = UsedSpecDays(f);
        // Scales are refused for the first failing condition, in this order: not the product line,
        // too many scripts, unknown special-day count, too many special days.
        if (!c.ProductLine) {
            refuse(wgScales, noCommand);
        } else if (scripts > caps.DetectedScaleCount) {
            refuse(wgScales, FormatS(Tr("WriteFewerScripts",
                                        QStringLiteral("в файле скриптов %s, счетчик хранит %s.")),
                                     {Count(scripts), Count(caps.DetectedScaleCount)}));
        } else if (!c.SpecDaysKnown) {
            refuse(wgScales, Tr("WriteSpecDaysUnknown",
                                QStringLiteral("счетчик не сообщил число специальных дней.")));
        } else if (days > caps.DetectedSpecDayCount) {
            refuse(wgScales,
                   FormatS(Tr("WriteFewerSpecDays",
                              QStringLiteral("в файле специальных дней %s, счетчик хранит %s.")),
                           {Count(days), Count(caps.DetectedSpecDayCount)}));
        } else {
            // FullWrite from the window's boxes goes to the builder together with the meter's
            // capabilities.
            group(wgScales, [&] { return GenerateWriteScalesJob(m, f, run.Inputs.FullWrite, caps); });
        }
    }
    if (parts & wpLCD) {
        const int used = UsedLCDEntries(f);
        // The LCD is refused when the meter is not the product line, has not reported its frame
        // count, or stores fewer frames than the file uses.
        if (!c.ProductLine) {
            refuse(wgLCD, noCommand);
        } else if (!c.LCDKnown) {
            refuse(wgLCD, Tr("WriteLCDUnknown",
                             QStringLiteral("счетчик не сообщил число кадров ЖКИ.")));
        } else if (used > caps.DetectedLCDFrameCount) {
            refuse(wgLCD, FormatS(Tr("WriteFewerLCD",
                                     QStringLiteral("в файле кадров ЖКИ %s, счетчик хранит %s.")),
                                  {Count(used), Count(caps.DetectedLCDFrameCount)}));
        } else {
            group(wgLCD, [&] { return GenerateWriteLCDJob(m, f, caps); });
        }
    }
    if (parts & wpDemand)
        group(wgDemand, [&] { return GenerateWriteDemandJob(m, f.MeasurePeriod()); });
    // The limits: a switched-off limit goes out as 0 with the shortest time and
    // the lowest coefficient; a meter without a limit's commands only takes a
    // write all whose limit is off.
    const int version = caps.LimitVersion;
    if (parts & wpVoltage) {
        const TLimitRecord& max = f.VoltageMaxLimit();
        const TLimitRecord& min = f.VoltageMinLimit();
        const bool on = max.Enabled;
        // The minimum has the maximum's time unless the file keeps its own.
        const int minSeconds = min.Seconds != 0 ? min.Seconds : max.Seconds;
        if (version == -1) {
            if (on || plan.LimitsRequired)
                refuse(wgVoltage, noCommand);
        } else if (version == 1 && on && min.Value != 0) {
            refuse(wgVoltage, Tr("WriteNoVoltageMin",
                                 QStringLiteral("у счетчика нет лимита минимального "
                                                "напряжения.")));
        } else {
            group(wgVoltage, [&] {
                // Only version 2 also sends the minimum; a limit switched off goes out with value
                // 0 and LimitOffSeconds.
                return GenerateWriteVoltageMaxLimit(m, on ? max.Value : 0,
                                                    on ? max.Seconds : LimitOffSeconds) &&
                       (version != 2 ||
                        GenerateWriteVoltageMinLimit(m, on ? min.Value : 0,
                                                     on ? minSeconds : LimitOffSeconds));
            });
        }
    }
    if (parts & wpPower) {
        const TLimitRecord& p = f.ActivePowerMaxLimit();
        const bool on = p.Enabled;
        if (version == -1) {
            if (on || plan.LimitsRequired)
                refuse(wgPower, noCommand);
        } else {
            group(wgPower, [&] {
                return GenerateWriteActivePowerMaxLimit(
                    m, on ? p.Value : 0, on ? p.Seconds : LimitOffSeconds,
                    on ? run.Inputs.ActivePowerCoef : LimitOffCoef, version);
            });
        }
    }
    if (parts & wpEnergy) {
        const TLimitRecord& e = f.ActiveEnergyMaxLimit();
        const bool on = e.Enabled;
        // The energy limit is written only at version 2; other versions refuse it when it is on or
        // required.
        if (version != 2) {
            if (on || plan.LimitsRequired)
                refuse(wgEnergy, noCommand);
        } else {
            group(wgEnergy, [&] {
                return GenerateWriteActiveEnergyMaxLimit(m, on ? e.Value : 0,
                                                         on ? e.CoefIndication : LimitOffCoef);
            });
        }
    }
    // An empty list with no refusals still fails, so a session with nothing to send is never
    // started.
    if (ok && m.JobCount() == 0) {
        notWritten << Tr("WriteNothing", QStringLiteral("нечего записывать."));
        ok = false;
    }
    return ok;
}

void TWriteController::TrimToRunningGroup()
{
    // The last job sent is the one that runs; its group finishes.
    int sent = -1;
    // The sent job is the last one with a valid time; with none, sent stays -1 and every job is
    // removed.
    for (int i = 0; i < FMeter->JobCount(); ++i)
        if (FMeter->JobAt(i)->TimeTo(0).isValid())
            sent = i;
    int keep = sent; // the last job that stays
    // In a write session the jobs after the sent one are kept while they belong to its group, so
    // that group completes. In any other session only the sent job remains.
    if (sent >= 0 && FRun && FRun->Stage == TWriteRun::TStage::Write) {
        const auto groupOf = [&](int i) {
            const QString name = FMeter->JobAt(i)->Command.Name;
            for (const auto& [key, g] : FRun->Jobs)
                if (key == name)
                    return g;
            // A name missing from the run's list maps to group 0, and the jobs that follow with
            // group 0 are kept as well.
            return 0u;
        };
        const unsigned g = groupOf(sent);
        while (keep + 1 < FMeter->JobCount() && groupOf(keep + 1) == g)
            ++keep;
    }
    while (FMeter->JobCount() > keep + 1)
        FMeter->RemoveJobAt(FMeter->JobCount() - 1);
}

void TWriteController::Cancel()
{
    if (!FRunActive)
        return;
    // The first cancel trims the list so the running group still finishes; a second one cancels
    // the meter at once.
    FCancelled = true;
    ++FCancelCount;
    if (FPause->isActive()) {
        // Between two sessions: nothing runs, the run ends here.
        FPause->stop();
        FRunning = false;
        // With wtAll, five rows and the current row at 2, rows 2 to 4 are marked not written;
        // otherwise only the current row is.
        const int last = FWriteType == wtAll ? int(FResults.size()) : FCurrentRow + 1;
        for (int row = FCurrentRow; row < last && row < FResults.size(); ++row) {
            FResults[row] = RowNotWritten;
            FReasons[row] = ResultText(RowNotWritten);
        }
        FLastResult = RowNotWritten;
        FLastReason = ResultText(RowNotWritten);
        if (FWriteType == wtAll)
            SetWriteType(wtNone);
        Finish(false);
        return;
    }
    if (!FRunning)
        return;
    // A second cancel does not wait.
    if (FCancelCount > 1)
        FMeter->Cancel();
    else
        TrimToRunningGroup();
}

// ------------------------------------------------------------------ session events

void TWriteController::SessionError(int code, bool ignore)
{
    if (!FRunning)
        return;
    // Every error is logged, including the ignored ones.
    const QString text = GetMeterErrorMessage(code, FMeter->PortError());
    emit logLine(Stamped(text));
    if (ignore)
        return;
    // A dropped modem link cancels the session, because no later job can reach the meter.
    if (FMeter->ConnectionType() == ctModem && !FMeter->ModemConnected())
        FMeter->Cancel();
    FErrors = code;
    // A write run reports at the end of each address, with what was not written.
    if (FWriteType != wtAll && !FRun)
        ReportError(
            FormatS(Tr("ErrorBegin", QStringLiteral("Возникла ошибка со следующим описанием:\r%s")),
                    {text}));
}

void TWriteController::SessionEnded()
{
    FRunning = false;
    const uint8_t phases = FMeter->Phases();
    // Three phases stay 3 and any other non-zero count becomes 1; a count of 0 leaves the file
    // alone.
    if (phases != 0)
        FFile->SetPhases(phases == 3 ? 3 : 1);
    // Runs after every session, so the model warnings also come after a write.
    CheckMeter();
    if (FRun) {
        if (FRun->Stage == TWriteRun::TStage::Check)
            CheckStageEnded();
        else
            WriteStageEnded();
        return;
    }
    // A read. A cancelled session is not interpreted either: its answers are incomplete.
    if (FErrors != 0 || FCancelled) {
        // An error takes precedence over a cancel in the result and the reason.
        FLastResult = FErrors != 0 ? FErrors : RowNotWritten;
        FLastReason = FErrors != 0 ? GetMeterErrorMessage(FErrors, FMeter->PortError())
                                   : Tr("ReadCancelled", QStringLiteral("Чтение прервано."));
        Finish(false);
        return;
    }
    QString reason;
    const bool ok = InterpretRead(reason);
    // A read whose answers are not accepted is recorded as MERR_JOB, with the reason from
    // InterpretRead.
    FLastResult = ok ? RowOk : MERR_JOB;
    FLastReason = reason;
    if (!ok) {
        emit logLine(Stamped(reason));
        ReportError(reason);
    }
    Finish(ok);
}

void TWriteController::CheckStageEnded()
{
    TWriteRun& run = *FRun;
    const QString nothing = Tr("WriteNothingWritten", QStringLiteral("Ничего не записано."));
    // An error or a cancel at this stage ends the address before any write job is sent.
    if (FErrors != 0)
        return AddressDone(FErrors, GetMeterErrorMessage(FErrors, FMeter->PortError()) +
                                        QStringLiteral(" ") + nothing);
    if (FCancelled)
        return AddressDone(RowNotWritten, ResultText(RowNotWritten));
    // Empty capabilities, rather than FCaps, so each meter is judged only by its own answers.
    run.Check = ParseCheckAnswers(FMeter->Parameters(), FMeter->MeterModel().ModelType,
                                  TMeterCapabilities());
    const QString asked = FMeter->MeterAddress();
    // An empty asked address reaches the meter on the line, so there is nothing to compare.
    if (!asked.isEmpty()) {
        if (!run.Check.Address)
            return AddressDone(RowWrongMeter,
                               FormatS(Tr("WriteAddressUnknown",
                                          QStringLiteral("Счетчик по адресу %s не сообщил свой "
                                                         "адрес. %s")),
                                       {asked, nothing}));
        if (*run.Check.Address != asked)
            return AddressDone(RowWrongMeter,
                               FormatS(Tr("WriteAddressOther",
                                          QStringLiteral("На адрес %s ответил счетчик с адресом "
                                                         "%s. %s")),
                                       {asked, *run.Check.Address, nothing}));
    }
    FMeter->ClearJobs();
    QStringList notWritten;
    // Built once here only to learn whether something is refused; the write session's FBuild
    // builds the list again, because StartSession clears it.
    const bool ok = BuildWrite(*FMeter, run, notWritten);
    FMeter->ClearJobs();
    if (!ok)
        return AddressDone(RowUnsupported,
                           Tr("WriteNotWritten", QStringLiteral("Не записано:")) + QStringLiteral(" ") +
                               notWritten.join(QStringLiteral("; ")) + QStringLiteral(" ") +
                               nothing);
    run.Stage = TWriteRun::TStage::Write;
    FBuild = [this](TElectricMeter& m) {
        QStringList unused;
        return BuildWrite(m, *FRun, unused);
    };
    // FRunning stays set during the pause, so Enabled keeps everything off and Cancel takes its
    // branch for the pause.
    FRunning = true;
    FAfterPause = [this] { StartSession(); };
    FPause->start(FAddressPause);
}

void TWriteController::WriteStageEnded()
{
    TWriteRun& run = *FRun;
    // A group is written when every job of it is still in the list and was taken.
    QHash<QString, int> results;
    // Results are keyed by command name; when two jobs share a name, the later one's result is the
    // one kept.
    for (int i = 0; i < FMeter->JobCount(); ++i)
        results.insert(FMeter->JobAt(i)->Command.Name, FMeter->JobAt(i)->Result());
    unsigned attempted = 0, missing = 0;
    int firstFailure = 0;
    bool dropped = false;
    for (const auto& [name, g] : run.Jobs) {
        attempted |= g;
        const auto it = results.constFind(name);
        // A job no longer in the list was dropped by the meter or trimmed by a cancel, so its
        // group counts as not written.
        if (it == results.constEnd()) {
            missing |= g;
            dropped = true;
        } else if (*it != JR_DONE) {
            missing |= g;
            if (firstFailure == 0 && *it != 0)
                firstFailure = TElectricMeter::MapJobError(*it);
        }
    }
    FWrittenGroups = attempted & ~missing;
    if (missing == 0 && FErrors == 0)
        return AddressDone(RowOk, QString());
    QStringList reason;
    if (FErrors != 0)
        reason << GetMeterErrorMessage(FErrors, FMeter->PortError());
    reason << Tr("WriteNotWritten", QStringLiteral("Не записано:")) + QStringLiteral(" ") +
                  WriteGroupNames(missing) +
                  QStringLiteral(".");
    if (FWrittenGroups != 0)
        reason << Tr("WriteWritten", QStringLiteral("Записано:")) + QStringLiteral(" ") +
                      WriteGroupNames(FWrittenGroups) + QStringLiteral(".");
    // Precedence: a session error, then a cancel, then the first job failure mapped to an error
    // code, then dropped jobs, else MERR_JOB. A group trimmed away by a cancel therefore gives
    // RowCancelled.
    const int result = FErrors != 0  ? FErrors
                       : FCancelled  ? RowCancelled
                       : firstFailure != 0 ? firstFailure
                       : dropped     ? RowUnsupported
                                     : int(MERR_JOB);
    AddressDone(result, reason.join(QStringLiteral(" ")));
}

void TWriteController::AddressDone(int result, const QString& reason)
{
    FLastResult = result;
    FLastReason = reason;
    const QString address = FMeter->MeterAddress().isEmpty() ? QStringLiteral("-")
                                                              : FMeter->MeterAddress();
    if (FCurrentRow < FResults.size()) {
        FResults[FCurrentRow] = result;
        // A successful row keeps no reason, so RowReason shows nothing for it.
        FReasons[FCurrentRow] = result == RowOk ? QString() : reason;
    }
    if (result != RowOk)
        FAllOk = false;
    emit logLine(Stamped(result == RowOk
                             ? FormatS(Tr("WriteLogOk", QStringLiteral("%s: записано.")), {address})
                             : FormatS(Tr("WriteLogError", QStringLiteral("%s: ошибка. %s")),
                                       {address, reason})));
    emit rowFinished(FCurrentRow, result);
    // Writing to all moves on after every result, good or bad, until a cancel.
    if (FWriteType == wtAll && !FCancelled) {
        NextAddress();
        return;
    }
    if (FWriteType == wtAll) {
        // After a cancel, every later row is marked not written.
        for (int row = FCurrentRow + 1; row < FResults.size(); ++row) {
            FResults[row] = RowNotWritten;
            FReasons[row] = ResultText(RowNotWritten);
        }
        SetWriteType(wtNone);
    } else if (result != RowOk && !FCancelled) {
        ReportError(reason);
    }
    // Success needs every address done in this action to have ended with RowOk.
    Finish(FAllOk && result == RowOk);
}

void TWriteController::NextAddress()
{
    ++FCurrentRow;
    if (FCurrentRow >= FAddresses.size()) {
        // After the last address the current row stays on the last row, not past the end.
        FCurrentRow = std::max(0, int(FAddresses.size()) - 1);
        SetWriteType(wtNone);
        Finish(FAllOk);
        return;
    }
    FMeter->SetMeterAddress(FAddresses[FCurrentRow]);
    // The loop goes on after a pause on the event loop; the run counts as busy meanwhile.
    FRunning = true;
    FAfterPause = [this] { StartAddress(); };
    FPause->start(FAddressPause);
}

void TWriteController::Finish(bool ok)
{
    // Releases the busy flags and the run copy before the signal, so a slot connected to finished
    // can start the next action.
    FRunActive = false;
    FRunning = false;
    FRun.reset();
    emit finished(FAction, ok);
}

// ------------------------------------------------------------------ interpretation

namespace {

QString FailedText(const QStringList& keys)
{
    // Names the answer keys that were not understood, joined by commas.
    return FormatS(Tr("ReadFailed", QStringLiteral("Ответ счетчика не принят (отказ или "
                                                   "непонятный ответ): %s. Файл не изменен.")),
                   {keys.join(QStringLiteral(", "))});
}

} // namespace

bool TWriteController::InterpretRead(QString& reason)
{
    const TStringList& a = FMeter->Parameters();
    switch (FAction) {
    case waWrite:
        // A write's answers are read elsewhere, so nothing is interpreted here.
        return true;
    case waCheck: {
        DetectParams();
        // A tolerant check accepts answers it does not understand; a strict one fails on them and
        // clears FChecked.
        if (!FTolerantCheck && !FLastCheck.Unknown.isEmpty()) {
            FChecked = false;
            reason = FailedText(FLastCheck.Unknown);
            return false;
        }
        return true;
    }
    case waReadInfo:
        ParseParams();
        return true;
    default:
        break;
    }
    // The reads of settings: into a copy, which replaces the file only when
    // every answer asked for was understood.
    TSBNFile copy = *FFile;
    QStringList failed;
    const bool all = FAction == waReadAll;
    if (all) {
        DetectParams();
        // For ReadAll, the answers of the check not understood also count as failures.
        failed << FLastCheck.Unknown;
    }
    if (FAction == waReadParameters || all) {
        // ReadAll already ran SetMeterType through DetectParams.
        if (!all)
            SetMeterType();
        const TParameterAnswers p = ParseParameterAnswers(a, FCaps.LimitVersion, FConfigAvail,
                                                          FClock());
        failed << p.Failed;
        FReadAddress = p.Address;
        copy.SetTimeZoneChange(p.Dst);
        copy.SetFixDate(p.Fix);
        copy.SetMeasurePeriod(p.Demand);
        // The meter's clock only for the product line, whose answers it reads.
        if (p.Clock && FMeter->MeterModel().ModelType == mmtSarnKT)
            copy.SetDateTime({false, p.Clock->DateTime, p.Clock->OffsetHours});
        if (p.ConfigByte)
            copy.SetConfigByte(*p.ConfigByte);
        if (p.VoltageMax)
            copy.SetVoltageMaxLimit(*p.VoltageMax);
        if (p.VoltageMin)
            copy.SetVoltageMinLimit(*p.VoltageMin);
        if (p.ActivePower) {
            copy.SetActivePowerMaxLimit(*p.ActivePower);
            // At version 2 the read coefficient also fills the window's box, which the power write
            // sends.
            if (FCaps.LimitVersion == 2)
                FInputs.ActivePowerCoef = p.ActivePower->CoefIndication;
        }
        if (p.ActiveEnergy)
            copy.SetActiveEnergyMaxLimit(*p.ActiveEnergy);
    }
    if (FAction == waReadScales || all)
        failed << ParseScalesAnswer(a, DateOf(FClock()), copy);
    if (FAction == waReadLCD || all)
        failed << ParseLCDAnswer(a, copy);
    // For another meter, the failures are cleared and the copy restarts from the file with its
    // lists emptied. For ReadAll this also drops the parameters just parsed.
    if (FMeter->MeterModel().ModelType != mmtSarnKT && FAction != waReadParameters) {
        // Another kind of meter has none of these lists.
        failed.clear();
        copy = *FFile;
        copy.ClearScales();
        copy.ClearCalendar();
        copy.ClearSpecDays();
        copy.ClearLCD();
    }
    failed.removeDuplicates();
    if (!failed.isEmpty()) {
        reason = FailedText(failed);
        return false;
    }
    *FFile = copy;
    // A read into an unchanged file leaves it marked unchanged.
    if (!FOldChanged)
        FFile->ResetChange();
    return true;
}

// The status bar text and the meter type of the LCD configurations.
void TWriteController::SetMeterType()
{
    const TStringList& a = FMeter->Parameters();
    const QString type = a.Values(AnswerKey::MeterType);
    const QString address = a.Values(AnswerKey::Address);
    // With an empty address the status shows only the type, otherwise "type, address".
    FStatusText = address.isEmpty() ? type : type + QStringLiteral(", ") + address;
    if (FLCD)
        if (const TConfig* config = FLCD->DetectConfig(type))
            FFile->SetMeterType(config->name);
}

void TWriteController::DetectParams()
{
    // Remembered so that detecting the meter type does not mark an unchanged file as changed.
    const bool wasChanged = FFile->Changed();
    SetMeterType();
    FLastCheck = ParseCheckAnswers(FMeter->Parameters(), FMeter->MeterModel().ModelType, FCaps);
    FChecked = FLastCheck.Checked;
    // Capabilities come only from the product line; configuration facts only when the meter
    // answered the configuration key.
    if (FLastCheck.ProductLine) {
        FCaps = FLastCheck.Caps;
        if (FMeter->Parameters().IndexOfName(AnswerKey::CfgMeter) >= 0) {
            FConfigAvail = FLastCheck.ConfigAvail;
            FConfigSize = FLastCheck.ConfigSize;
        }
    }
    if (!wasChanged)
        FFile->ResetChange();
}

void TWriteController::ParseParams()
{
    const TStringList& a = FMeter->Parameters();
    // Stores the meter's parameter text in the file and shows type, address and version in the
    // status bar.
    FFile->SetParameters(GetOnlyParameters(*FMeter).Text());
    FStatusText = FormatS(
        Tr("AboutMeter", QStringLiteral("%s, Адр: %s, Вер.ПО %s")),
        {a.Values(AnswerKey::MeterType), a.Values(AnswerKey::Address), a.Values(AnswerKey::Model)});
}

void TWriteController::CheckMeter()
{
    // Warnings about the model go through the Warning prompt, if one is set.
    FModelCheck.CheckMeter(FMeter->Parameters(), FMeter->MeterModel().Version, false,
                           [this](const QString& text) {
                               if (FPrompts.Warning)
                                   FPrompts.Warning(text);
                           });
}
