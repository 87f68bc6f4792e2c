#include "ReadController.h"

#include "rjobs.h"
#include "sbdfile.h"
#include "wTrans.h"

#include <utility>

QList<TReadQuantity> ActionQuantities(TReadAction action)
{
    switch (action) {
    case raReadAll:
        return {rqParameters, rqCurrent, rqDays, rqMonths, rqLoad, rqEvents, rqRelay};
    case raParameters:
        return {rqParameters};
    case raCurrent:
        return {rqCurrent};
    case raLoad:
        return {rqLoad};
    case raDays:
        return {rqDays};
    case raMonths:
        return {rqMonths};
    case raEvents:
        return {rqEvents};
    default:
        return {};
    }
}

QList<TReadQuantity> PollQuantities(int info)
{
    static constexpr std::pair<TPollInfoBit, TReadQuantity> bits[] = {
        {piCurrent, rqCurrent}, {piLoad, rqLoad},     {piDays, rqDays},
        {piMonths, rqMonths},   {piEvents, rqEvents},
    };
    QList<TReadQuantity> out;
    for (const auto& [bit, quantity] : bits)
        if (info & bit)
            out << quantity;
    return out;
}

void GenerateReadJobs(TElectricMeter& meter, const QList<TReadQuantity>& quantities,
                      const TReaderData& data, TDateTime now)
{
    for (TReadQuantity q : quantities) {
        switch (q) {
        case rqParameters:
            GenerateReadParamsJob(meter);
            break;
        case rqCurrent:
            GenerateReadCurrentJob(meter);
            break;
        case rqDays:
            GenerateReadDaysJob(meter, data.LastDay(), now);
            break;
        case rqMonths:
            GenerateReadMonthJob(meter, data.LastMonth(), now);
            break;
        case rqLoad:
            GenerateReadLoadActiveJob(meter, data.LastLoad(), now);
            break;
        case rqEvents:
            GenerateReadEventsJob(meter);
            break;
        case rqRelay:
            GenerateRelayJob(meter, true, true, 0);
            break;
        }
    }
}

TRelayStep RelayStep(int relayState)
{
    if (relayState == RelayOpen || relayState == RelayClosed)
        return {raRelayWrite, 1 - relayState};
    return {raRelayRead, RelayUnknown};
}

// ------------------------------------------------------------------ controller

TReadController::TReadController(QObject* parent)
    : QObject(parent), FMeter(new TElectricMeter(this))
{
    FMeter->setObjectName(QStringLiteral("meter"));
    FMeter->SetOptions(TMeterOptions{moSetDTR, moEmulate7Bit});
    connect(FMeter, &TElectricMeter::meterError, this,
            [this](int code, bool ignore) { MeterError(code, ignore); });
    // The end of the dial that brought the line up follows its modemConnected
    // in the same turn of the event loop; a reading started from there (the
    // poll's) must not take it for its own end.
    connect(FMeter, &TElectricMeter::modemConnected, this, [this] {
        FLineUp = true;
        QMetaObject::invokeMethod(this, [this] { FLineUp = false; }, Qt::QueuedConnection);
    });
    connect(FMeter, &TElectricMeter::finished, this,
            [this](TElectricMeter::TSessionResult result, int code) {
                if (std::exchange(FLineUp, false))
                    return;
                // An error the session reports only with its end still counts.
                if (result == TElectricMeter::TSessionResult::Failed && !FFailed) {
                    FFailed = true;
                    FError = SessionErrorText(code != 0 ? code : int(MERR_JOB));
                }
                SessionEnded(result == TElectricMeter::TSessionResult::Done);
            });
}

TReadController::~TReadController() = default;

void TReadController::SetAddress(const QString& address)
{
    FDocument.SetAddress(address);
    FMeter->SetMeterAddress(FDocument.Address());
}

void TReadController::SetPassword(const QString& password)
{
    FDocument.SetPassword(password);
    FMeter->SetMeterPassword(FDocument.Password());
}

void TReadController::SetLink(const TReadLink& link)
{
    FDocument.SetLink(link);
    FDocument.ApplyTo(*FMeter);
}

void TReadController::SetPhone(const QString& phone)
{
    FDocument.SetPhone(phone);
    FMeter->SetPhone(phone);
}

void TReadController::NewFile()
{
    FDocument.New();
    FDocument.ApplyTo(*FMeter);
}

void TReadController::NewFileForMeter()
{
    FDocument.NewForMeter();
    FDocument.ApplyTo(*FMeter);
}

bool TReadController::OpenFile(const QString& fileName, QString& error,
                               const TReadOpenOptions& options, bool* heldByOther)
{
    if (!FDocument.Open(fileName, error, options, heldByOther))
        return false;
    FDocument.ApplyTo(*FMeter);
    return true;
}

bool TReadController::SaveFileAs(const QString& fileName, QString& error)
{
    return FDocument.SaveAs(fileName, error);
}

bool TReadController::SaveFile(QString& error)
{
    return FDocument.Save(error);
}

bool TReadController::Busy() const
{
    return FRunning || FMeter->MeterActive();
}

bool TReadController::Read(TReadAction action)
{
    const QList<TReadQuantity> quantities = ActionQuantities(action);
    if (quantities.isEmpty())
        return false;
    return Start(action, quantities,
                 [&] { GenerateReadJobs(*FMeter, quantities, Data()); });
}

bool TReadController::ReadRelay()
{
    if (Busy())
        return false;
    const TRelayStep step = RelayStep(Data().RelayEnabled());
    if (step.Action == raRelayRead)
        return Start(raRelayRead, {rqRelay}, [this] { GenerateRelayJob(*FMeter, true, false, 0); });
    // A misclick must not cut a customer's supply: nobody confirming is a no.
    if (!FQuestions.ConfirmRelaySwitch || !FQuestions.ConfirmRelaySwitch(step.NewState))
        return false;
    return Start(raRelayWrite, {rqRelay},
                 [&] { GenerateRelayJob(*FMeter, false, false, uint8_t(step.NewState)); });
}

bool TReadController::ReadPoll(int info)
{
    const QList<TReadQuantity> quantities = PollQuantities(info);
    return Start(raReadAll, quantities,
                 [&] { GenerateReadJobs(*FMeter, quantities, Data()); });
}

void TReadController::Cancel()
{
    FMeter->Cancel();
}

bool TReadController::Start(TReadAction action, const QList<TReadQuantity>& quantities,
                            const std::function<void()>& build)
{
    if (Busy())
        return false;
    FMeter->ClearJobs();
    build();
    FAction = action;
    FQuantities = quantities;
    FFailed = false;
    FError.clear();
    FInterpretFailure = nullptr;
    // Busy from here: until the session's own start event (over TCP up to the
    // answer time-out) nothing else may start or change the document.
    FRunning = true;
    FMeter->RunJobs();
    emit started(action);
    return true;
}

QString TReadController::SessionErrorText(int code) const
{
    QString text = GetMeterErrorMessage(code, FMeter->PortError());
    // A link that could not be set up is named, with the system's reason.
    if (code == MERR_PORT) {
        text = FormatS(Translate(QStringLiteral("PortOpenError"),
                                 QStringLiteral("Ошибка открытия порта %s: %s")),
                       {FMeter->SerialPortName(), text});
    } else if (code == MERR_SOCKET) {
        const QString reason = FMeter->SocketErrorText();
        text += u' ' + FMeter->TCPAddress() +
                (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    } else if (code == MERR_BAD_ANSWER && FMeter->LastCmd()) {
        // Which request got the unusable answer: its wire code and answer key.
        const TMeterCmd* job = FMeter->LastCmd();
        text += QStringLiteral(" (%1 %2, %3)")
                    .arg(Translate(QStringLiteral("CommandWord"), QStringLiteral("команда")),
                         job->WireCode(), job->Command.Name);
    }
    return text;
}

void TReadController::MeterError(int code, bool ignore)
{
    const QString text = SessionErrorText(code);
    if (!ignore) {
        FFailed = true;
        if (FError.isEmpty())
            FError = text;
    }
    emit sessionError(text, ignore);
    // A modem that has not connected stops dialling.
    if (!ignore && FMeter->ConnectionType() == ctModem && !FMeter->ModemConnected())
        FMeter->Cancel();
}

void TReadController::SessionEnded(bool done)
{
    const TReadAction action = FAction;
    const QList<TReadQuantity> quantities = std::exchange(FQuantities, {});
    emit interpreting(action);

    // A meter of another phase count than the readings held, or one whose
    // identification cannot be used, never changes the document unasked. A
    // meter that tells no phase count leaves the document's.
    const TMeterFit fit = FitMeter(*FMeter, Data().Phases(), Data().HasReadings());
    FModelCheck.CheckMeter(FMeter->Parameters(), FMeter->MeterModel().Version, FUnattended,
                           [this](const QString& text) {
                               if (FQuestions.Warning)
                                   FQuestions.Warning(text);
                           });
    bool take = fit.Kind == TMeterFit::mfFits;
    // A person is asked only when the meter answered more than its identification.
    if (!take && action != raIdle) {
        if (FUnattended)
            emit meterRefused(fit.Reason);
        else if (FMeter->Parameters().Count() > 1 && FQuestions.AcceptOtherMeter)
            take = FQuestions.AcceptOtherMeter(fit.Reason);
    }
    if (take && fit.Phases != 0) {
        Data().SetPhases(uint8_t(fit.Phases));
        if (File())
            File()->SetPhases(Data().Phases());
        emit phasesChanged(Data().Phases());
    }
    // A reading that failed before the meter answered anything but its
    // identification (a refused connection, a silent meter) leaves the
    // document as it was: its parsers would take the missing answers for
    // empty ones. A meter's refusals are answers and are interpreted.
    if (FFailed && FMeter->Parameters().Count() <= 1)
        take = false;

    // Whatever the interpretation does, the next action may start after it.
    FAction = raIdle;
    FInterpreted.clear();
    const QString error = FError;
    bool ok = done && !FFailed;
    if (take && action != raIdle) {
        QString failure;
        try {
            Interpret(action, quantities);
            FInterpreted = quantities;
        } catch (const std::exception& e) {
            FInterpretFailure = std::current_exception();
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            FInterpretFailure = std::current_exception();
            failure = FormatS(Translate(QStringLiteral("InternalError"),
                                        QStringLiteral("Внутренняя ошибка (%s).")),
                              {QStringLiteral("EndJobs")});
        }
        if (FInterpretFailure) {
            ok = false;
            emit interpretFailed(failure);
        }
    }
    FRunning = false;
    FFailed = false;
    FError.clear();
    emit finished(action, ok, error);
}

void TReadController::Interpret(TReadAction action, const QList<TReadQuantity>& quantities)
{
    if (action == raRelayWrite) {
        // Switched, not read: the state is known again after the next reading.
        Data().SetRelayEnabled(RelayUnknown);
        return;
    }
    const TParseContext ctx = MakeParseContext(FMeter->Parameters());
    // The one order of interpretation; each parser runs only for what was asked.
    static constexpr TReadQuantity order[] = {rqCurrent, rqMonths, rqParameters, rqEvents,
                                              rqLoad,    rqDays,   rqRelay};
    for (TReadQuantity q : order) {
        if (!quantities.contains(q))
            continue;
        switch (q) {
        case rqCurrent:
            ParseCurrent(ctx, Data());
            break;
        case rqMonths:
            ParseMonth(ctx, Data());
            break;
        case rqParameters: {
            const TParamsInfo info = ParseParams(*FMeter);
            FMeterLine = info.StatusText;
            if (File())
                File()->SetParameters(info.Parameters.Text());
            emit parametersRead(info);
            break;
        }
        case rqEvents:
            ParseEvents(ctx, Data());
            break;
        case rqLoad:
            ParseLoad(ctx, Data());
            break;
        case rqDays:
            ParseDay(ctx, Data());
            break;
        case rqRelay:
            ParseRelay(ctx, Data());
            break;
        }
    }
    for (const QString& text : BadAnswerTexts(ctx, *FMeter))
        emit badAnswer(text);
}
