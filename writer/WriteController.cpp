#include "WriteController.h"

#include "AnswerKeys.h"
#include "lcdfile.h"
#include "rjobs.h"
#include "wTrans.h"
#include "wTransFormat.h"
#include "wjobs.h"

#include <QTime>
#include <QTimer>

#include <cmath>

namespace {

// "%s" of a translated pattern replaced in order.
QString FormatS(QString pattern, const QStringList& args)
{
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

bool IsRefusal(const QString& answer)
{
    return answer.contains(QLatin1String("ERROR"));
}

// The answer as a number in base; 0 when it is not one.
int Number(const QString& answer, int base)
{
    bool ok = false;
    const int v = answer.toInt(&ok, base);
    return ok ? v : 0;
}

// The two digits at pos as a decimal number, 0 when they are not one.
int Two(const QString& entry, int pos)
{
    return GetTwoDigits(entry, pos, 0);
}

// An entry of a list answer that reads as a positive decimal number as a whole.
bool Positive(const QString& entry)
{
    bool ok = false;
    const qlonglong v = entry.toLongLong(&ok, 10);
    return ok && v > 0;
}

// A script number of an answer that names one the meter can hold, else 0.
uint8_t ScriptNumber(int n)
{
    return n >= 1 && n <= METER_SCRIPT_COUNT ? uint8_t(n) : 0;
}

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
    for (const TPasswordTexts& t : kPasswordTexts)
        if (t.Kind == kind)
            return t;
    return kPasswordTexts[0];
}

// The new password of kind as the engineer typed it.
QString InputPassword(const TWriteInputs& inputs, TPasswordKind kind)
{
    return kind == TPasswordKind::Full   ? inputs.FullPassword
           : kind == TPasswordKind::Read ? inputs.ReadPassword
                                         : inputs.RemotePassword;
}

// The password of kind typed a second time; nullopt when the engineer declined.
std::optional<QString> AskPasswordAgain(const TWritePrompts& prompts, TPasswordKind kind)
{
    if (!prompts.ConfirmPassword)
        return std::nullopt;
    const TPasswordTexts& texts = PasswordTexts(kind);
    return prompts.ConfirmPassword(kind, Tr(texts.InfoKey, QString::fromUtf16(texts.Info)));
}

bool GeneratePasswordJob(TElectricMeter& meter, TPasswordKind kind, const QString& password)
{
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

// A maximum voltage above 0 and below 64 is raised to 64 before it is written.
void NormalizeVoltageMax(TSBNFile& file)
{
    TLimitRecord v = file.VoltageMaxLimit();
    if (v.Value > 0 && v.Value < 64) {
        v.Value = 64;
        file.SetVoltageMaxLimit(v);
    }
}

} // namespace

QString WriteGroupNames(unsigned groups)
{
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

TWriteController::TWriteController(TSBNFile* file, const TLCDFile* lcd, QObject* parent)
    : QObject(parent), FMeter(new TElectricMeter(this)), FFile(file), FLCD(lcd), FClock(&Now),
      FPause(new QTimer(this))
{
    // The writer's settings of its meter component.
    FMeter->SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    FMeter->SetMaxRetryJobCount(2);
    FMeter->SetTimeout(5);
    FMeter->SetAutoClearUnusedJobs(true);
    connect(FMeter, &TElectricMeter::meterError, this,
            [this](int code, bool ignore) { SessionError(code, ignore); });
    connect(FMeter, &TElectricMeter::finished, this,
            [this](TElectricMeter::TSessionResult result, int code) {
                if (!FRunning)
                    return; // a dial or hang-up of the window's own
                if (result == TElectricMeter::TSessionResult::Failed && FErrors == 0)
                    FErrors = code != 0 ? code : int(MERR_JOB);
                if (result == TElectricMeter::TSessionResult::Cancelled)
                    FCancelled = true;
                SessionEnded();
            });
    FPause->setSingleShot(true);
    connect(FPause, &QTimer::timeout, this, [this] { StartSession(); });
}

TWriteController::~TWriteController() = default;

// ------------------------------------------------------------------ address list

void TWriteController::SetAddresses(const QStringList& addresses, int currentRow)
{
    FAddresses = addresses;
    FResults = QVector<int>(addresses.size(), RowNotRun);
    FCurrentRow = addresses.isEmpty() ? 0 : std::clamp(currentRow, 0, int(addresses.size()) - 1);
}

QString TWriteController::ResultName(int result)
{
    if (result == RowNotRun)
        return QString();
    if (result == RowOk)
        return Tr("WriteResultOk", QStringLiteral("ОК"));
    return Tr("WriteResultError", QStringLiteral("Ошибка"));
}

QString TWriteController::ResultText(int result) const
{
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
    default:
        return GetMeterErrorMessage(result, FMeter->PortError());
    }
}

int TWriteController::RowResult(int row) const
{
    return row >= 0 && row < FResults.size() ? FResults[row] : RowNotRun;
}

QString TWriteController::RowResultName(int row) const
{
    return ResultName(RowResult(row));
}

QString TWriteController::RowReason(int row) const
{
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
    if (FRunActive || FRunning || ui.MeterActive)
        return e; // everything off while a run is on
    const bool modemDown = ui.ModemConnection && !ui.ModemConnected;
    const bool C = FChecked && !modemDown;
    const bool P = ui.PortValid;
    const TMeterModelType model = FMeter->MeterModel().ModelType;
    const bool L = model == mmtNotDetected || model == mmtSarnKT;
    const bool limits = FCaps.LimitVersion != -1;
    e.SaveAddress = C && ui.NewAddress8 && P;
    e.SaveFullPassword = C && ui.FullPassword8 && P;
    e.SaveRemotePassword = C && ui.RemotePassword8 && P;
    e.SaveReadPassword = C && ui.ReadPassword8 && L && P;
    e.SaveDst = e.SaveDateTime = e.SaveFixDateTime = e.SaveMeasurePeriod = e.Demand =
        e.ReadScales = e.ReadLCD = e.ReadAll = C && L && P;
    e.SaveOptions = C && FConfigAvail && L && P;
    e.SaveParameters = e.ReadParameters = C && P;
    e.SaveLCD = C && ui.HasLCD && L && P;
    e.SaveScales = C && ui.HasScripts && ui.HasScriptLines && ui.HasCalendar && L && P;
    e.MeterWriteAll = e.SaveLCD && e.SaveScales && L && P;
    e.Check = !modemDown && P;
    e.ReadInfo = true;
    e.SaveVoltageMaxLimit = e.SaveActivePowerMaxLimit = C && limits && P;
    e.SaveActiveEnergyMaxLimit = C && FCaps.LimitVersion == 2 && P;
    e.VoltageLimitBox = e.PowerLimitBox = limits;
    e.EnergyLimitBox = FCaps.LimitVersion == 2;
    e.ProductLinePages = L;
    e.FileActions = e.Editors = e.Grids = true;
    return e;
}

void TWriteController::SetWriteType(TWriteType type)
{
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

void TWriteController::ReportError(const QString& text)
{
    if (FPrompts.Error)
        FPrompts.Error(text);
}

bool TWriteController::StartRead(TWriteAction action, TBuild build, bool confirmChanges)
{
    if (FRunning)
        return false;
    FAction = action;
    if (confirmChanges && FPrompts.ConfirmSaveChanges && !FPrompts.ConfirmSaveChanges()) {
        Finish(false);
        return false;
    }
    if (FMeter->ConnectionType() == ctModem && FMeter->Phone().trimmed().isEmpty()) {
        ReportError(Tr("NeedPhone", QStringLiteral("Необходимо ввести номер телефона.")));
        Finish(false);
        return false;
    }
    FOldChanged = FFile->Changed();
    FBuild = std::move(build);
    FCancelled = false;
    FAllOk = true;
    SetWriteType(wtCurrent);
    return StartSession();
}

bool TWriteController::StartWrite(TBuild build, bool askWriteToAll)
{
    if (FRunning)
        return false;
    FAction = waWrite;
    // The values are checked before anything is asked: a file whose values do
    // not fit the meter's fields is not written to any meter.
    FMeter->ClearJobs();
    if (!build(*FMeter)) {
        FMeter->ClearJobs();
        ReportError(Tr("WriteValuesRefused",
                       QStringLiteral("Значения файла параметризации не помещаются в поля команд "
                                      "счетчика или ссылаются на отсутствующие скрипты. Запись "
                                      "отменена.")));
        Finish(false);
        return false;
    }
    FBuild = std::move(build);
    FAllOk = true;
    // ConfirmWrite.
    FCancelled = false;
    TWriteType type = wtCurrent;
    if (askWriteToAll && FAddresses.size() > 1) {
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
    if (type == wtAll)
        std::fill(FResults.begin(), FResults.end(), RowNotRun);
    SetWriteType(type);
    return StartSession();
}

// Every session builds its job list afresh: the meter drops the jobs a meter
// of another class does not understand from the list it runs, so a list is
// never reused for the next address.
bool TWriteController::StartSession()
{
    FMeter->ClearJobs();
    FErrors = 0;
    if (!FBuild(*FMeter)) {
        FMeter->ClearJobs();
        FBuiltJobs = -1;
        FErrors = MERR_PARAMS;
        FRunning = true;
        SessionEnded();
        return false;
    }
    FBuiltJobs = FMeter->JobCount();
    FRunning = true;
    FMeter->RunJobs();
    return true;
}

bool TWriteController::Check()
{
    return StartRead(
        waCheck,
        [](TElectricMeter& m) {
            GenerateCheckJobs(m);
            return true;
        },
        false);
}

bool TWriteController::ReadAll()
{
    return StartRead(
        waReadAll,
        [](TElectricMeter& m) {
            GenerateReadLCDJob(m);
            GenerateReadParametersCmd(m);
            GenerateScalesJob1(m);
            return true;
        },
        true);
}

bool TWriteController::ReadParameters()
{
    return StartRead(
        waReadParameters,
        [](TElectricMeter& m) {
            GenerateReadParametersCmd(m);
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
            GenerateReadParamsJob(m);
            return true;
        },
        false);
}

bool TWriteController::SaveAddress()
{
    if (FRunning)
        return false;
    FAction = waWrite;
    const QString address = FInputs.NewAddress;
    if (address.size() != 8) {
        Finish(false);
        return false;
    }
    // A new address is only ever written to the current meter.
    FBuild = [address](TElectricMeter& m) { return GenerateAddressJob(m, address); };
    FCancelled = false;
    FAllOk = true;
    SetWriteType(wtCurrent);
    return StartSession();
}

bool TWriteController::SavePassword(TPasswordKind kind)
{
    if (FRunning)
        return false;
    FAction = waWrite;
    const QString password = InputPassword(FInputs, kind);
    if (password.size() != 8) {
        ReportError(Tr("PasswordLength", QStringLiteral("Длина пароля должна быть 8 символов")));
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
        ReportError(Tr(texts.MismatchKey, QString::fromUtf16(texts.Mismatch)));
        Finish(false);
        return false;
    }
    return StartWrite(
        [kind, password](TElectricMeter& m) { return GeneratePasswordJob(m, kind, password); },
        true);
}

bool TWriteController::SaveDst()
{
    const int value = FFile->TimeZoneChange() ? 1 : 0;
    return StartWrite([value](TElectricMeter& m) { return GenerateDSTJob(m, value); }, true);
}

TDateTime TWriteController::UserDateTime() const
{
    return FFile->DateTime().ByUser ? FFile->DateTime().DateTime : 0;
}

bool TWriteController::SaveDateTime()
{
    if (FRunning)
        return false;
    ClockOffsetHours = FFile->DateTime().Timezone;
    const TDateTime dateTime = UserDateTime();
    return StartWrite(
        [dateTime](TElectricMeter& m) {
            GenerateDateTimeJob(m, dateTime);
            return true;
        },
        true);
}

bool TWriteController::SaveFixDateTime()
{
    const int value = FFile->FixDate().Day * 100 + FFile->FixDate().Hour;
    return StartWrite([value](TElectricMeter& m) { return GenerateFixJob(m, value); }, true);
}

bool TWriteController::SaveOptions()
{
    const int value = FFile->ConfigByte(), size = FConfigSize;
    return StartWrite(
        [value, size](TElectricMeter& m) { return GenerateConfigJob(m, value, size); }, true);
}

bool TWriteController::SaveMeasurePeriod()
{
    const int minutes = FFile->MeasurePeriod();
    return StartWrite([minutes](TElectricMeter& m) { return GenerateWriteDemandJob(m, minutes); },
                      true);
}

bool TWriteController::VoltageJobs(TElectricMeter& m) const
{
    const TLimitRecord& max = FFile->VoltageMaxLimit();
    const TLimitRecord& min = FFile->VoltageMinLimit();
    const bool on = max.Enabled;
    GenerateWriteVoltageMaxLimit(m, on ? max.Value : 0, on ? max.Seconds : 0);
    if (MeterCapabilities().LimitVersion == 2)
        GenerateWriteVoltageMinLimit(m, on ? min.Value : 0, on ? max.Seconds : 0);
    return true;
}

bool TWriteController::PowerJobs(TElectricMeter& m) const
{
    const TLimitRecord& p = FFile->ActivePowerMaxLimit();
    if (p.Enabled)
        GenerateWriteActivePowerMaxLimit(m, p.Value, p.Seconds, FInputs.ActivePowerCoef);
    else
        GenerateWriteActivePowerMaxLimit(m, 0, 0, 0);
    return true;
}

bool TWriteController::EnergyJobs(TElectricMeter& m) const
{
    const TLimitRecord& e = FFile->ActiveEnergyMaxLimit();
    if (e.Enabled)
        GenerateWriteActiveEnergyMaxLimit(m, e.Value, e.CoefIndication);
    else
        GenerateWriteActiveEnergyMaxLimit(m, 0, 0);
    return true;
}

bool TWriteController::GenerateLimitJobs(TElectricMeter& m) const
{
    const int version = MeterCapabilities().LimitVersion;
    if (version == -1)
        return true;
    VoltageJobs(m);
    PowerJobs(m);
    if (version == 2)
        EnergyJobs(m);
    return true;
}

bool TWriteController::SaveVoltageMaxLimit()
{
    NormalizeVoltageMax(*FFile);
    return StartWrite([this](TElectricMeter& m) { return VoltageJobs(m); }, true);
}

bool TWriteController::SaveActivePowerMaxLimit()
{
    return StartWrite([this](TElectricMeter& m) { return PowerJobs(m); }, true);
}

bool TWriteController::SaveActiveEnergyMaxLimit()
{
    return StartWrite([this](TElectricMeter& m) { return EnergyJobs(m); }, true);
}

bool TWriteController::SaveScales()
{
    if (FRunning)
        return false;
    FFile->RepackScales();
    const bool fullWrite = FInputs.FullWrite;
    return StartWrite(
        [this, fullWrite](TElectricMeter& m) {
            return GenerateWriteScalesJob(m, *FFile, fullWrite);
        },
        true);
}

bool TWriteController::SaveLCD()
{
    return StartWrite([this](TElectricMeter& m) { return GenerateWriteLCDJob(m, *FFile); }, true);
}

bool TWriteController::ConfirmPasswordForAll(TPasswordKind kind,
                                             QList<std::pair<TPasswordKind, QString>>& out)
{
    const QString password = InputPassword(FInputs, kind);
    if (password.size() != 8)
        return true; // a box with another length is skipped silently
    const std::optional<QString> again = AskPasswordAgain(FPrompts, kind);
    if (!again)
        return false;
    if (*again != password) {
        const TPasswordTexts& texts = PasswordTexts(kind);
        return FPrompts.AskSkipPassword &&
               FPrompts.AskSkipPassword(Tr(texts.SkipKey, QString::fromUtf16(texts.Skip)));
    }
    out.append({kind, password});
    return true;
}

bool TWriteController::SaveParameters()
{
    return StartWriteAll({TPasswordKind::Full, TPasswordKind::Read, TPasswordKind::Remote}, false);
}

bool TWriteController::MeterWriteAll()
{
    return StartWriteAll({TPasswordKind::Full, TPasswordKind::Read}, true);
}

bool TWriteController::StartWriteAll(std::initializer_list<TPasswordKind> kinds, bool scalesAndLCD)
{
    if (FRunning)
        return false;
    FAction = waWrite;
    QList<std::pair<TPasswordKind, QString>> passwords;
    for (TPasswordKind kind : kinds)
        if (!ConfirmPasswordForAll(kind, passwords)) {
            Finish(false);
            return false;
        }
    ClockOffsetHours = FFile->DateTime().Timezone;
    if (scalesAndLCD) {
        FFile->RepackScales();
        NormalizeVoltageMax(*FFile);
    }
    const bool withAddress = FInputs.NewAddress.size() == 8 && FAddresses.size() == 1;
    const QString address = FInputs.NewAddress;
    const bool fullWrite = FInputs.FullWrite;
    return StartWrite(
        [=, this](TElectricMeter& m) {
            bool ok = !withAddress || GenerateAddressJob(m, address);
            for (const auto& [kind, password] : passwords)
                ok = ok && GeneratePasswordJob(m, kind, password);
            GenerateDateTimeJob(m, UserDateTime());
            ok = ok && GenerateDSTJob(m, FFile->TimeZoneChange() ? 1 : 0);
            ok = ok && GenerateFixJob(m, FFile->FixDate().Day * 100 + FFile->FixDate().Hour);
            // A configuration of unknown size is never sent.
            if (FConfigAvail)
                ok = ok && GenerateConfigJob(m, FFile->ConfigByte(), FConfigSize);
            if (scalesAndLCD) {
                ok = ok && GenerateWriteScalesJob(m, *FFile, fullWrite);
                ok = ok && GenerateWriteLCDJob(m, *FFile);
            }
            ok = ok && GenerateWriteDemandJob(m, FFile->MeasurePeriod());
            return ok && GenerateLimitJobs(m);
        },
        true);
}

void TWriteController::Cancel()
{
    // Between two addresses of a write to all, or from a handler of its row
    // result, nothing runs but the loop is not over.
    if (!FRunning && FWriteType != wtAll)
        return;
    FCancelled = true;
    if (FPause->isActive()) {
        // Between two addresses: nothing runs, the loop ends here.
        FPause->stop();
        for (int row = FCurrentRow; row < FResults.size(); ++row)
            FResults[row] = RowNotWritten;
        FRunning = false;
        SetWriteType(wtNone);
        Finish(false);
        return;
    }
    // A write to all lets the running address finish: a meter is never left
    // half-written by a cancel. A single session is cancelled at once.
    if (FRunning && FWriteType != wtAll)
        FMeter->Cancel();
}

// ------------------------------------------------------------------ session events

void TWriteController::SessionError(int code, bool ignore)
{
    if (!FRunning)
        return;
    const QString text = GetMeterErrorMessage(code, FMeter->PortError());
    emit logLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                 QStringLiteral("   ") + text);
    if (ignore)
        return;
    if (FMeter->ConnectionType() == ctModem && !FMeter->ModemConnected())
        FMeter->Cancel();
    FErrors = code;
    if (FWriteType != wtAll)
        ReportError(
            FormatS(Tr("ErrorBegin", QStringLiteral("Возникла ошибка со следующим описанием:\r%s")),
                    {text}));
}

int TWriteController::Verdict() const
{
    if (FErrors != 0)
        return FErrors;
    if (FBuiltJobs <= 0 || FMeter->JobCount() != FBuiltJobs)
        return RowUnsupported;
    for (int i = 0; i < FMeter->JobCount(); ++i) {
        const int result = FMeter->JobAt(i)->Result();
        if (result != JR_DONE)
            return TElectricMeter::MapJobError(result);
    }
    return RowOk;
}

void TWriteController::SessionEnded()
{
    FRunning = false;
    if (FAction == waWrite)
        FLastResult = Verdict();
    else
        FLastResult = FErrors != 0 ? FErrors : FCancelled ? RowNotWritten : RowOk;
    const uint8_t phases = FMeter->Phases();
    if (phases != 0)
        FFile->SetPhases(phases == 3 ? 3 : 1);
    CheckMeter();
    // A cancelled session is not interpreted either: its answers are incomplete.
    if ((FErrors != 0 || FCancelled) && FWriteType != wtAll) {
        Finish(false);
        return;
    }
    if (FErrors == 0 && !FCancelled)
        Interpret();
    if (FWriteType != wtAll) {
        Finish(FLastResult == RowOk);
        return;
    }
    const int result = FLastResult;
    if (FCurrentRow < FResults.size())
        FResults[FCurrentRow] = result;
    if (result != RowOk)
        FAllOk = false;
    emit rowFinished(FCurrentRow, result);
    if (FCancelled) {
        for (int row = FCurrentRow + 1; row < FResults.size(); ++row)
            FResults[row] = RowNotWritten;
        SetWriteType(wtNone);
        Finish(false);
        return;
    }
    NextAddress();
}

void TWriteController::NextAddress()
{
    ++FCurrentRow;
    if (FCurrentRow >= FAddresses.size()) {
        FCurrentRow = std::max(0, int(FAddresses.size()) - 1);
        SetWriteType(wtNone);
        Finish(FAllOk);
        return;
    }
    FMeter->SetMeterAddress(FAddresses[FCurrentRow]);
    // The loop goes on after a pause on the event loop; the run counts as busy meanwhile.
    FRunning = true;
    FPause->start(FAddressPause);
}

void TWriteController::Finish(bool ok)
{
    emit finished(FAction, ok);
}

// ------------------------------------------------------------------ interpretation

void TWriteController::Interpret()
{
    switch (FAction) {
    case waWrite:
        break;
    case waCheck:
        DetectParams();
        break;
    case waReadParameters:
    case waReadAll: {
        const bool all = FAction == waReadAll;
        if (all)
            DetectParams();
        const TStringList& a = FMeter->Parameters();
        UpdateLimits();
        if (!all)
            SetMeterType();
        FReadAddress = a.Values(AnswerKey::Address);
        bool ok = false;
        const int dst = a.Values(AnswerKey::DST).toInt(&ok, 10);
        FFile->SetTimeZoneChange(ok && dst != 0);
        int fix = a.Values(AnswerKey::Fix).toInt(&ok, 10);
        if (!ok || fix < 0 || fix > 9999)
            fix = 100;
        FFile->SetFixDate({uint8_t(fix / 100), uint8_t(fix % 100)});
        ParseDateTime();
        const int demand = Number(a.Values(AnswerKey::Demand), 10);
        FFile->SetMeasurePeriod(uint8_t(demand >= 0 && demand <= 99 ? demand : 0));
        // Read all stores the configuration byte too, so that a file read from a
        // meter writes the same configuration back.
        if (!IsRefusal(a.Values(AnswerKey::CfgMeter)))
            FFile->SetConfigByte(uint8_t(Number(a.Values(AnswerKey::CfgMeter), 16)));
        if (all) {
            ParseLCDAnswer();
            ParseScalesAnswer();
        }
        if (!FOldChanged)
            FFile->ResetChange();
        break;
    }
    case waReadScales:
        ParseScalesAnswer();
        if (!FOldChanged)
            FFile->ResetChange();
        break;
    case waReadLCD:
        ParseLCDAnswer();
        if (!FOldChanged)
            FFile->ResetChange();
        break;
    case waReadInfo:
        ParseParams();
        break;
    }
}

void TWriteController::SetMeterType()
{
    const TStringList& a = FMeter->Parameters();
    const QString type = a.Values(AnswerKey::MeterType);
    const QString address = a.Values(AnswerKey::Address);
    FStatusText = address.isEmpty() ? type : type + QStringLiteral(", ") + address;
    if (FLCD)
        if (const TConfig* config = FLCD->DetectConfig(type))
            FFile->SetMeterType(config->name);
}

// Capabilities come only from answers the session holds: a read that did not
// ask for one (a read all asks for no Scale36, and for no limit when the
// meter has none) keeps what the check found.
void TWriteController::DetectParams()
{
    const bool wasChanged = FFile->Changed();
    SetMeterType();
    const TStringList& a = FMeter->Parameters();
    const QString type = a.Values(AnswerKey::MeterType);
    const TMeterModelType model = FMeter->MeterModel().ModelType;
    if (type.size() >= 2 && model == mmtSarnKT) {
        const auto entries = [&](QLatin1StringView key) {
            const QString v = a.Values(key);
            return v.isEmpty() ? 0 : int(v.split(u',').size());
        };
        TMeterCapabilities& caps = MeterCapabilities();
        caps.DetectedSpecDayCount = entries(AnswerKey::SpecDays);
        caps.DetectedLCDFrameCount = entries(AnswerKey::LCD);
        const QString scale36 = AnswerKey::Indexed(AnswerKey::Scale, METER_SCRIPT_COUNT);
        if (a.IndexOfName(scale36) >= 0)
            caps.DetectedScaleCount = IsRefusal(a.Values(scale36)) ? 32 : METER_SCRIPT_COUNT;
        FChecked = true;
        if (a.IndexOfName(AnswerKey::CfgMeter) >= 0) {
            const QString cfg = a.Values(AnswerKey::CfgMeter);
            FConfigAvail = !IsRefusal(cfg) && cfg.size() >= 2;
            FConfigSize = FConfigAvail ? int(cfg.size() / 2) : 0;
        }
        const bool hasMax = a.IndexOfName(AnswerKey::VoltageMax) >= 0;
        const bool hasMin = a.IndexOfName(AnswerKey::VoltageMin) >= 0;
        if (hasMax && IsRefusal(a.Values(AnswerKey::VoltageMax)))
            caps.LimitVersion = -1;
        else if (hasMax && hasMin)
            caps.LimitVersion = IsRefusal(a.Values(AnswerKey::VoltageMin)) ? 1 : 2;
    } else {
        FChecked = model == mmtSarn;
    }
    if (!wasChanged)
        FFile->ResetChange();
}

void TWriteController::UpdateLimits()
{
    const TStringList& a = FMeter->Parameters();
    if (IsRefusal(a.Values(AnswerKey::VoltageMax))) {
        MeterCapabilities().LimitVersion = -1;
        return;
    }
    const int power = Number(a.Values(AnswerKey::ActivePowerMax), 16);
    const int powerSeconds = Number(a.Values(AnswerKey::ActivePowerMaxSeconds), 16);
    const int volts = Number(a.Values(AnswerKey::VoltageMax), 16);
    const int voltSeconds = Number(a.Values(AnswerKey::VoltageMaxSeconds), 16);
    FFile->SetActivePowerMaxLimit(
        {power > 0, power, powerSeconds, FFile->ActivePowerMaxLimit().CoefIndication});
    FFile->SetVoltageMaxLimit(
        {volts > 0, volts, voltSeconds, FFile->VoltageMaxLimit().CoefIndication});
    if (MeterCapabilities().LimitVersion == 2) {
        // The minimum shares the check box and the time of the maximum.
        FFile->SetVoltageMinLimit({volts > 0, Number(a.Values(AnswerKey::VoltageMin), 16),
                                   voltSeconds, FFile->VoltageMinLimit().CoefIndication});
        const int energy = Number(a.Values(AnswerKey::ActiveEnergyMax), 10);
        FFile->SetActiveEnergyMaxLimit(
            {energy > 0, energy, 0, Number(a.Values(AnswerKey::ActiveEnergyMaxCoef), 16)});
    }
}

void TWriteController::ParseDateTime()
{
    if (FMeter->MeterModel().ModelType != mmtSarnKT)
        return;
    const TStringList& a = FMeter->Parameters();
    const TDateParts now = DecodeDateTime(FClock());
    const QString date = a.Values(AnswerKey::Date);
    const QString time = a.Values(AnswerKey::Time);
    const int yy = GetTwoDigits(date, 0, -1);
    const int year = yy < 0 ? now.Year : 2000 + yy;
    const int month = GetTwoDigits(date, 2, now.Month);
    const int day = GetTwoDigits(date, 4, now.Day);
    const int hour = GetTwoDigits(time, 0, now.Hour);
    const int minute = GetTwoDigits(time, 2, now.Minute);
    const int second = GetTwoDigits(time, 4, now.Second);
    TDateTime meterClock = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, meterClock))
        return;
    const TDateTime reference =
        EncodeDateTime(now.Year, now.Month, now.Day, now.Hour, now.Minute, 0);
    const double hours =
        double(DateTimeToMSecs(meterClock) - DateTimeToMSecs(reference)) / 3600000.0;
    // Halves go to the even hour (the default rounding mode of the floating point unit).
    const int offset = int(std::nearbyint(hours));
    ClockOffsetHours = offset;
    FFile->SetDateTime({false, meterClock, offset});
}

void TWriteController::ParseScalesAnswer()
{
    FFile->ClearScales();
    FFile->ClearCalendar();
    FFile->ClearSpecDays();
    if (FMeter->MeterModel().ModelType == mmtSarnKT) {
        const TStringList& a = FMeter->Parameters();
        std::array<bool, METER_SCRIPT_COUNT + 1> used{};
        const TDateTime today = DateOf(FClock());
        const QStringList days = a.Values(AnswerKey::SpecDays).split(u',');
        for (int k = 0; k < std::min<int>(days.size(), SpecDayLineCount); ++k) {
            const QString& e = days[k];
            if (!Positive(e))
                continue;
            const std::optional<TDateTime> date = GetShortDate(e.left(4), today);
            if (!date)
                continue;
            const uint8_t script = ScriptNumber(Two(e, 4));
            used[script] = script != 0;
            FFile->SetSpecDayLines(k, {*date, script});
        }
        const QStringList seasons = a.Values(AnswerKey::Calendar).split(u',');
        for (int k = 0; k < std::min<int>(seasons.size(), CalendarLineCount); ++k) {
            const QString& e = seasons[k];
            if (Number(e.left(4), 10) <= 0)
                continue;
            const std::optional<TDateTime> date = GetShortDate(e.left(4), today);
            if (!date)
                continue;
            const uint8_t work = ScriptNumber(Two(e, 4)), sat = ScriptNumber(Two(e, 6)),
                          sun = ScriptNumber(Two(e, 8));
            for (uint8_t n : {work, sat, sun})
                used[n] = used[n] || n != 0;
            FFile->SetCalendarLine(k, {*date, work, sat, sun});
        }
        for (int n = 1; n <= METER_SCRIPT_COUNT; ++n) {
            if (!used[size_t(n)])
                continue;
            const QStringList lines = a.Values(AnswerKey::Indexed(AnswerKey::Scale, n)).split(u',');
            TScaleRecord record;
            for (int j = 0; j < std::min<int>(lines.size(), ScaleLineCount); ++j) {
                const QString& e = lines[j];
                const int tariff = Two(e, 4);
                const std::optional<TDateTime> time = GetShortTime(e.left(4));
                // A line the meter could not have meant stays empty.
                if (tariff < 1 || tariff > 4 || !time)
                    continue;
                record.ScaleLines[size_t(j)] = {*time, uint8_t(tariff)};
            }
            FFile->SetScaleRecord(n - 1, record);
        }
    }
    // As the editors do when they are refilled: the scripts packed, references renumbered.
    FFile->RepackScales();
}

void TWriteController::ParseLCDAnswer()
{
    FFile->ClearLCD();
    if (FMeter->MeterModel().ModelType != mmtSarnKT)
        return;
    const QStringList entries = FMeter->Parameters().Values(AnswerKey::LCD).split(u',');
    for (int k = 0; k < std::min<int>(entries.size(), FrameLineCount); ++k) {
        const QString& e = entries[k];
        if (Positive(e))
            FFile->SetFrameLines(k, {uint8_t(Two(e, 0)), uint8_t(Two(e, 2)), uint8_t(Two(e, 4))});
    }
}

void TWriteController::ParseParams()
{
    const TStringList& a = FMeter->Parameters();
    FFile->SetParameters(GetOnlyParameters(*FMeter).Text());
    FStatusText = FormatS(
        Tr("AboutMeter", QStringLiteral("%s, Адр: %s, Вер.ПО %s")),
        {a.Values(AnswerKey::MeterType), a.Values(AnswerKey::Address), a.Values(AnswerKey::Model)});
}

void TWriteController::CheckMeter()
{
    FModelCheck.CheckMeter(FMeter->Parameters(), FMeter->MeterModel().Version, false,
                           [this](const QString& text) {
                               if (FPrompts.Warning)
                                   FPrompts.Warning(text);
                           });
}
