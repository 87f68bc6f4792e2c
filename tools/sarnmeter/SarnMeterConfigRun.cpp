/*
 * Runs check, read-config and write-config on a TWriteController, answering the controller's
 * questions from the command line instead of from a window. Start loads or creates the parameter
 * file, settles the address list, sets the prompts and inputs, and launches one controller action.
 * The controller's finished signal returns to ActionEnded, which chains Check into ReadAll and
 * then saves the file for check and read-config, and collects one result per address for
 * write-config. Fail and End share FEnded so that Finished is emitted once. Cancel sets FCancelled
 * and forwards the request to a running controller; the result handlers turn the flag into
 * ExitCancelled.
 */
#include "SarnMeterConfigRun.h"

#include "AnswerKeys.h"
#include "ElectricMeterJobs.h"
#include "ToolCommandLine.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

TSarnMeterConfigRun::TSarnMeterConfigRun(const TSarnMeterArgs& args, QTextStream& out,
                                         QTextStream& err, QObject* parent)
    : QObject(parent), FArgs(args), FOut(out), FErr(err)
{
}

TSarnMeterConfigRun::~TSarnMeterConfigRun() = default;

// A result between the mapped job errors -5 and -1, inclusive, counts as the meter refusing a code
// (ExitRefused). Any other result is ExitFailed.
int TSarnMeterConfigRun::FailureCode(int result)
{
    return result >= TElectricMeter::MapJobError(-5) && result <= TElectricMeter::MapJobError(-1)
               ? ExitRefused
               : ExitFailed;
}

void TSarnMeterConfigRun::Fail(const QString& text, int exitCode)
{
    // ToolOneLine keeps a multi-line reason on the single "sarnmeter:" line.
    FErr << "sarnmeter: " << ToolOneLine(text) << '\n';
    FErr.flush();
    End(exitCode);
}

void TSarnMeterConfigRun::End(int exitCode)
{
    // A second End, for example from a later controller signal after a Fail, is ignored, so the
    // caller sees only the first exit code.
    if (FEnded)
        return;
    FEnded = true;
    // Output is flushed before Finished because the receiver may end the program.
    FOut.flush();
    emit Finished(exitCode);
}

// The flag is set in both branches. With no active run it is read later by ActionEnded, which
// refuses to start ReadAll after a successful check.
void TSarnMeterConfigRun::Cancel()
{
    if (FController && FController->RunActive()) {
        FCancelled = true;
        FController->Cancel();
    } else {
        FCancelled = true;
    }
}

void TSarnMeterConfigRun::Start()
{
    using TCommand = TSarnMeterArgs::TCommand;
    const TSarnMeterConfigArgs& c = FArgs.config;
    // write-config needs a loadable file. Its addresses come from the file's non-blank lines,
    // trimmed, or else from --address, in order.
    if (FArgs.command == TCommand::WriteConfig) {
        QString error;
        FFile = TSBNFile::Load(c.file, error);
        if (!FFile)
            return Fail(QStringLiteral("%1: %2").arg(c.file, error), ExitUsage);
        if (c.addressesFromFile) {
            for (const QString& a : FFile->Address().Lines())
                if (!a.trimmed().isEmpty())
                    FAddresses << a.trimmed();
            if (FAddresses.isEmpty())
                return Fail(QStringLiteral("%1: the file holds no address").arg(c.file), ExitUsage);
        } else {
            FAddresses = c.addresses;
        }
    } else {
        // Only read-config tests for an existing file; check also gets an empty TSBNFile as the
        // controller's target.
        if (FArgs.command == TCommand::ReadConfig && QFileInfo::exists(c.file) && !c.force)
            return Fail(QStringLiteral("%1 exists; --force replaces it").arg(c.file), ExitUsage);
        FFile = std::make_unique<TSBNFile>();
        FAddresses = {FArgs.address};
    }
    // An empty list becomes one empty address, so the controller still runs once against whichever
    // meter answers. PrintRows shows it as "-".
    if (FAddresses.isEmpty())
        FAddresses = {QString()}; // the meter on the line, whatever its address

    // The controller is a QObject child of this run; FFile stays owned here and is passed as a raw
    // pointer.
    FController = new TWriteController(FFile.get(), nullptr, this);
    ConfigureMeter(FController->Meter(), FArgs, FErr);
    TWritePrompts prompts;
    // The new passwords were confirmed when their files were read.
    prompts.ConfirmPassword = [this](TPasswordKind kind, const QString&) -> std::optional<QString> {
        const TSarnMeterConfigArgs& c = FArgs.config;
        return kind == TPasswordKind::Full   ? c.fullPassword
               : kind == TPasswordKind::Read ? c.readPassword
                                             : c.remotePassword;
    };
    // Non-interactive answers: a password is never skipped, all addresses are written, and changes
    // are saved.
    prompts.AskSkipPassword = [](const QString&) { return false; };
    prompts.AskWriteToAll = [](const QString&) { return TWriteToAllChoice::All; };
    prompts.ConfirmSaveChanges = [] { return true; };
    // Errors are printed once, by the command's own end.
    prompts.Error = [](const QString&) {};
    prompts.Warning = [this](const QString& text) {
        FErr << "sarnmeter: " << ToolOneLine(text) << '\n';
        FErr.flush();
    };
    FController->SetPrompts(prompts);
    TWriteInputs& inputs = FController->Inputs();
    inputs.NewAddress = c.newAddress;
    inputs.FullPassword = c.fullPassword;
    inputs.ReadPassword = c.readPassword;
    inputs.RemotePassword = c.remotePassword;
    inputs.FullWrite = c.cleanScripts;
    // The power limit's coefficient is kept in the file (the window has a box for it).
    const int coef = FFile->ActivePowerMaxLimit().CoefIndication;
    // The file's coefficient is used only inside 50..99; for example 75 stays 75, while 40 or 100
    // become 90.
    inputs.ActivePowerCoef = coef >= 50 && coef <= 99 ? coef : 90;
    connect(FController, &TWriteController::finished, this,
            [this](TWriteAction action, bool ok) { ActionEnded(action, ok); });
    FController->SetAddresses(FAddresses, 0);
    // write-config skips the separate Check below, because the write runs its own check for each
    // address.
    if (FArgs.command == TCommand::WriteConfig) {
        // Every address gets its own check within the write.
        if (FArgs.config.paramsOnly)
            FController->SaveParameters();
        else
            FController->MeterWriteAll();
        return;
    }
    // check and read-config start with the check: it tells what the meter holds.
    FController->SetTolerantCheck(FArgs.command == TCommand::Check && !FArgs.strict);
    FController->Check();
}

// Each CR and LF becomes one space, so "a\r\nb" turns into "a  b" with two spaces.
QString TSarnMeterConfigRun::OneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The action that ended picks the branch: waCheck, then waReadAll, and any other action is treated
// as the write.
void TSarnMeterConfigRun::ActionEnded(TWriteAction action, bool ok)
{
    using TCommand = TSarnMeterArgs::TCommand;
    const int result = FController->LastResult();
    if (action == waCheck) {
        if (FArgs.command == TCommand::Check) {
            // The meter identified: what it told is printed, "unknown" where it refused
            // or where the session ended before the answer.
            const TElectricMeter& m = FController->Meter();
            // The meter counts as identified once its meter-type answer holds a value, even if
            // later answers failed.
            const bool identified = !m.Parameters().Values(AnswerKey::MeterType).isEmpty();
            // A check that failed but identified the meter still prints, with "unknown" fields,
            // and exits 0, unless --strict is given.
            if (ok || (identified && !FArgs.strict)) {
                PrintCheck(ok);
                return End(ExitOk);
            }
            const QString why = FController->LastReason().isEmpty()
                                    ? QStringLiteral("the check failed")
                                    : OneLine(FController->LastReason());
            // An identified meter that failed exits with ExitFailed. An unidentified one exits
            // with 3 if the meter refused a code, otherwise 1.
            return Fail(why, identified ? ExitFailed : FailureCode(result));
        }
        if (!ok)
            return Fail(OneLine(FController->LastReason()), FailureCode(result));
        // A failed check is reported before a cancel. A successful check that was cancelled does
        // not start ReadAll.
        if (FCancelled)
            return Fail(QStringLiteral("cancelled; nothing was read"), ExitCancelled);
        FController->ReadAll();
        return;
    }
    if (action == waReadAll) {
        if (!ok) {
            const QString why = FCancelled ? QStringLiteral("cancelled; nothing was stored")
                                           : OneLine(FController->LastReason());
            return Fail(why + QStringLiteral(" (") + FArgs.config.file +
                            QStringLiteral(" not written)"),
                        FCancelled ? ExitCancelled : ExitFailed);
        }
        // With --address, that address is stored in the new file; without it, the file keeps the
        // address of a fresh TSBNFile.
        if (!FArgs.address.isEmpty())
            FFile->SetAddress(TStringList(QStringList{FArgs.address}));
        QString error;
        // The file is written only after ReadAll succeeded, so a failed read leaves any existing
        // file untouched.
        if (!FFile->SaveToFile(FArgs.config.file, error))
            return Fail(QStringLiteral("%1: %2").arg(FArgs.config.file, error), ExitFailed);
        return End(ExitOk);
    }
    // The write: one result per address.
    QVector<int> rows(FAddresses.size(), RowNotRun);
    QStringList reasons;
    for (int i = 0; i < FAddresses.size(); ++i) {
        rows[i] = FController->RowResult(i);
        reasons << FController->RowReason(i);
    }
    // If no row ran, the write was refused before any session. Each line of the reason is printed
    // with its own prefix, and the exit code is 2.
    const bool started = std::any_of(rows.begin(), rows.end(), [](int r) { return r != RowNotRun; });
    if (!started) {
        // Refused before anything was sent: the values, the builders, the addresses.
        const QString why = FController->LastReason().isEmpty()
                                ? QStringLiteral("nothing was written")
                                : FController->LastReason();
        for (const QString& line : why.split(QLatin1Char('\n')))
            FErr << "sarnmeter: " << OneLine(line) << '\n';
        FErr.flush();
        return End(ExitUsage);
    }
    PrintRows(FAddresses, rows, reasons);
    int code = ExitOk;
    bool cancelled = false;
    // ExitFailed is kept once it is reached, so any failure gives 1, and only refusals give 3. For
    // example, [refused, failed] goes 3 then 1, and [failed, refused] stays 1.
    for (int r : rows) {
        if (r == RowOk)
            continue;
        if (r == RowCancelled || r == RowNotWritten)
            cancelled = true;
        else
            code = code == ExitFailed ? ExitFailed : FailureCode(r);
    }
    if (FCancelled || cancelled) {
        FErr << "sarnmeter: cancelled; written to the last meter: "
             << (FController->WrittenGroups() ? WriteGroupNames(FController->WrittenGroups())
                                              : QStringLiteral("nothing"))
             << '\n';
        FErr.flush();
        return End(ExitCancelled);
    }
    End(code);
}

// Adds five capability fields to the identification fields, only for mmtSarnKT meters; all five
// are "unknown" when the check was not answered.
void TSarnMeterConfigRun::PrintCheck(bool answered)
{
    QList<std::pair<QString, QJsonValue>> fields = IdentificationFields(FController->Meter());
    if (FController->Meter().MeterModel().ModelType == mmtSarnKT && !answered) {
        for (const char* head :
             {"Scripts=", "LimitVersion=", "SpecialDays=", "LCDEntries=", "ConfigSize="})
            fields << std::make_pair(QString::fromLatin1(head), QJsonValue(QStringLiteral("unknown")));
    } else if (FController->Meter().MeterModel().ModelType == mmtSarnKT) {
        const TCheckAnswers& c = FController->LastCheck();
        const TStringList& a = FController->Meter().Parameters();
        // A key counts as refused when it is missing from the answers, listed as unknown by the
        // check, or holds a refusal answer.
        const auto refused = [&](QLatin1StringView key) {
            return a.IndexOfName(key) < 0 || c.Unknown.contains(key) ||
                   IsRefusalAnswer(a.Values(key));
        };
        const QJsonValue unknown(QStringLiteral("unknown"));
        // The scale key indexed by METER_SCRIPT_COUNT decides whether the script count is known.
        const QString scale36 = AnswerKey::Indexed(AnswerKey::Scale, METER_SCRIPT_COUNT);
        fields << std::make_pair(QStringLiteral("Scripts="),
                                 a.IndexOfName(scale36) < 0 ? unknown
                                                            : QJsonValue(c.Caps.DetectedScaleCount))
               << std::make_pair(QStringLiteral("LimitVersion="),
                                 a.IndexOfName(AnswerKey::VoltageMax) < 0 ||
                                         c.Unknown.contains(AnswerKey::VoltageMax) ||
                                         c.Unknown.contains(AnswerKey::VoltageMin)
                                     ? unknown
                                     : QJsonValue(c.Caps.LimitVersion))
               << std::make_pair(QStringLiteral("SpecialDays="),
                                 refused(AnswerKey::SpecDays)
                                     ? unknown
                                     : QJsonValue(c.Caps.DetectedSpecDayCount))
               << std::make_pair(QStringLiteral("LCDEntries="),
                                 refused(AnswerKey::LCD) ? unknown
                                                         : QJsonValue(c.Caps.DetectedLCDFrameCount))
               << std::make_pair(QStringLiteral("ConfigSize="),
                                 c.Unknown.contains(AnswerKey::CfgMeter)
                                     ? unknown
                                     : QJsonValue(c.ConfigAvail ? c.ConfigSize : 0));
    }
    QJsonObject json;
    // The JSON key drops the trailing '=', so "Scripts=" becomes "Scripts". Text mode prints the
    // head followed by the value, e.g. "Scripts=12".
    for (const auto& [head, value] : fields) {
        json[head.chopped(1)] = value;
        if (!FArgs.json)
            FOut << head << (value.isString() ? value.toString() : QString::number(value.toInt()))
                 << '\n';
    }
    if (FArgs.json)
        FOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) << '\n';
}

// A result missing for an index is taken as RowNotWritten. An empty reason on a failed row is
// replaced by the controller's ResultText. JSON keeps the empty address instead of "-".
void TSarnMeterConfigRun::PrintRows(const QStringList& addresses, const QVector<int>& results,
                                    const QStringList& reasons)
{
    for (int i = 0; i < addresses.size(); ++i) {
        // Guards against results or reasons shorter than the address list.
        const int r = i < results.size() ? results[i] : RowNotWritten;
        QString text = OneLine(i < reasons.size() ? reasons[i] : QString());
        if (r != RowOk && text.isEmpty())
            text = OneLine(FController->ResultText(r));
        // "-": the meter on the line, whatever its address.
        const QString address = addresses[i].isEmpty() ? QStringLiteral("-") : addresses[i];
        if (FArgs.json) {
            QJsonObject o{{QStringLiteral("address"), addresses[i]},
                          {QStringLiteral("result"), r == RowOk ? "OK" : "ERROR"}};
            if (r != RowOk) {
                o[QStringLiteral("error")] = r;
                o[QStringLiteral("text")] = text;
            }
            FOut << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
        } else if (r == RowOk) {
            FOut << address << " OK\n";
        } else {
            FOut << address << " ERROR " << text << '\n';
        }
    }
}
