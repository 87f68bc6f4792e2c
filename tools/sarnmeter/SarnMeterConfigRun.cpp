#include "SarnMeterConfigRun.h"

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

int TSarnMeterConfigRun::FailureCode(int result)
{
    return result >= TElectricMeter::MapJobError(-5) && result <= TElectricMeter::MapJobError(-1)
               ? ExitRefused
               : ExitFailed;
}

void TSarnMeterConfigRun::Fail(const QString& text, int exitCode)
{
    FErr << "sarnmeter: " << ToolOneLine(text) << '\n';
    FErr.flush();
    End(exitCode);
}

void TSarnMeterConfigRun::End(int exitCode)
{
    if (FEnded)
        return;
    FEnded = true;
    FOut.flush();
    emit Finished(exitCode);
}

void TSarnMeterConfigRun::Start()
{
    using TCommand = TSarnMeterArgs::TCommand;
    const TSarnMeterConfigArgs& c = FArgs.config;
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
        if (FArgs.command == TCommand::ReadConfig && QFileInfo::exists(c.file) && !c.force)
            return Fail(QStringLiteral("%1 exists; --force replaces it").arg(c.file), ExitUsage);
        FFile = std::make_unique<TSBNFile>();
        FAddresses = {FArgs.address};
    }
    if (FAddresses.isEmpty())
        FAddresses = {QString()}; // the meter on the line, whatever its address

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
    prompts.AskSkipPassword = [](const QString&) { return false; };
    prompts.AskWriteToAll = [](const QString&) { return TWriteToAllChoice::All; };
    prompts.ConfirmSaveChanges = [] { return true; };
    prompts.Error = [this](const QString& text) {
        FErr << "sarnmeter: " << ToolOneLine(text) << '\n';
        FErr.flush();
    };
    prompts.Warning = prompts.Error;
    FController->SetPrompts(prompts);
    TWriteInputs& inputs = FController->Inputs();
    inputs.NewAddress = c.newAddress;
    inputs.FullPassword = c.fullPassword;
    inputs.ReadPassword = c.readPassword;
    inputs.RemotePassword = c.remotePassword;
    inputs.FullWrite = c.cleanScripts;
    connect(FController, &TWriteController::finished, this,
            [this](TWriteAction action, bool ok) { ActionEnded(action, ok); });
    // Every command starts with the check: it tells what the meter holds.
    FController->SetAddresses(FAddresses, 0);
    FController->Check();
}

void TSarnMeterConfigRun::ActionEnded(TWriteAction action, bool ok)
{
    using TCommand = TSarnMeterArgs::TCommand;
    const int result = FController->LastResult();
    if (action == waCheck) {
        if (!ok) {
            if (FArgs.command == TCommand::WriteConfig) {
                QVector<int> rows(FAddresses.size(), RowNotWritten);
                rows[0] = result;
                PrintRows(FAddresses, rows);
            }
            return End(FailureCode(result));
        }
        if (FArgs.command == TCommand::Check) {
            PrintCheck();
            return End(ExitOk);
        }
        if (FArgs.command == TCommand::ReadConfig) {
            FController->ReadAll();
            return;
        }
        FController->SetAddresses(FAddresses, 0);
        if (FArgs.config.paramsOnly)
            FController->SaveParameters();
        else
            FController->MeterWriteAll();
        return;
    }
    if (action == waReadAll) {
        if (!ok)
            return End(FailureCode(result));
        if (!FArgs.address.isEmpty())
            FFile->SetAddress(TStringList(QStringList{FArgs.address}));
        QString error;
        if (!FFile->SaveToFile(FArgs.config.file, error))
            return Fail(QStringLiteral("%1: %2").arg(FArgs.config.file, error), ExitFailed);
        return End(ExitOk);
    }
    // The write: one result per address. A single address runs as the current one.
    QVector<int> rows = FController->Results();
    if (FAddresses.size() == 1 || rows.size() != FAddresses.size())
        rows = QVector<int>(FAddresses.size(), result);
    PrintRows(FAddresses, rows);
    int code = ExitOk;
    for (int r : rows)
        if (r != RowOk)
            code = code == ExitFailed ? ExitFailed : FailureCode(r);
    End(code);
}

void TSarnMeterConfigRun::PrintCheck()
{
    QList<std::pair<QString, QJsonValue>> fields = IdentificationFields(FController->Meter());
    if (FController->Meter().MeterModel().ModelType == mmtSarnKT) {
        const TMeterCapabilities& caps = MeterCapabilities();
        fields << std::make_pair(QStringLiteral("Scripts="), QJsonValue(caps.DetectedScaleCount))
               << std::make_pair(QStringLiteral("LimitVersion="), QJsonValue(caps.LimitVersion))
               << std::make_pair(QStringLiteral("SpecialDays="),
                                 QJsonValue(caps.DetectedSpecDayCount))
               << std::make_pair(QStringLiteral("LCDEntries="),
                                 QJsonValue(caps.DetectedLCDFrameCount))
               << std::make_pair(
                      QStringLiteral("ConfigSize="),
                      QJsonValue(FController->ConfigAvail() ? FController->ConfigSize() : 0));
    }
    QJsonObject json;
    for (const auto& [head, value] : fields) {
        json[head.chopped(1)] = value;
        if (!FArgs.json)
            FOut << head << (value.isString() ? value.toString() : QString::number(value.toInt()))
                 << '\n';
    }
    if (FArgs.json)
        FOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) << '\n';
}

void TSarnMeterConfigRun::PrintRows(const QStringList& addresses, const QVector<int>& results)
{
    for (int i = 0; i < addresses.size(); ++i) {
        const int r = i < results.size() ? results[i] : RowNotWritten;
        const QString text = FController->ResultText(r);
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
