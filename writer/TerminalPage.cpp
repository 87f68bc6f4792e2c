/*
 * Builds the terminal page: a toolbar, a TTerminalView and a QSerialPort, with the bytes the port
 * reads fed to the view's screen and the screen's bytesToSend written to the port while it is
 * open. Port settings live in TTerminalPortSettings, which is loaded from and saved to QSettings,
 * edited in the TfrmTerminalPort dialog through EditTerminalPort, and applied to the port only
 * when it opens; local echo and the LF rule reach the screen at once. Opening claims the port with
 * ClaimPort so a meter session cannot take it, and closing releases it. Line errors other than
 * refused modem signals and time-outs close the port and report it once the port's signal has
 * returned.
 */
#include "TerminalPage.h"

#include "EnumPorts.h"
#include "PortHolds.h"
#include "Terminal.h"
#include "wTrans.h"
#include "wTransFormat.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// Offered in the baud-rate box; the box is editable, so any other positive rate may be typed.
const qint32 StandardRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                19200, 38400, 57600, 115200, 230400, 460800, 921600};

// One entry of a combo box: the value is stored as int item data, which SelectData finds and
// Settings reads back.
template <typename T>
struct TChoice
{
    T Value;
    const char* Key;  // translation key; nullptr: a number, shown as it is
    const char* Text; // Russian
};

// Load accepts a stored number for a field only if it equals one of these values; anything else
// keeps the default.
const TChoice<QSerialPort::DataBits> DataBitsChoices[] = {
    {QSerialPort::Data5, nullptr, "5"},
    {QSerialPort::Data6, nullptr, "6"},
    {QSerialPort::Data7, nullptr, "7"},
    {QSerialPort::Data8, nullptr, "8"},
};
const TChoice<QSerialPort::Parity> ParityChoices[] = {
    {QSerialPort::NoParity, "TerminalParityNone", "Нет"},
    {QSerialPort::EvenParity, "TerminalParityEven", "Чет"},
    {QSerialPort::OddParity, "TerminalParityOdd", "Нечет"},
    {QSerialPort::MarkParity, "TerminalParityMark", "Маркер (1)"},
    {QSerialPort::SpaceParity, "TerminalParitySpace", "Пробел (0)"},
};
const TChoice<QSerialPort::StopBits> StopBitsChoices[] = {
    {QSerialPort::OneStop, nullptr, "1"},
    {QSerialPort::OneAndHalfStop, "TerminalStopBits15", "1,5"},
    {QSerialPort::TwoStop, nullptr, "2"},
};
const TChoice<QSerialPort::FlowControl> FlowChoices[] = {
    {QSerialPort::NoFlowControl, "TerminalFlowNone", "Нет"},
    {QSerialPort::HardwareControl, "TerminalFlowHardware", "Аппаратное (RTS/CTS)"},
    {QSerialPort::SoftwareControl, "TerminalFlowSoftware", "Программное (XON/XOFF)"},
};

// True when value equals the int of any entry; Load uses it so a stale or hand-edited setting
// cannot become an enum value the box has no item for.
template <typename T, size_t N>
bool IsChoice(const TChoice<T> (&choices)[N], int value)
{
    return std::any_of(std::begin(choices), std::end(choices),
                       [value](const TChoice<T>& c) { return int(c.Value) == value; });
}

// Entries with a key are translated with the Russian text as fallback; bare numbers are shown as
// written.
template <typename T, size_t N>
void FillChoices(QComboBox* box, const TChoice<T> (&choices)[N])
{
    for (const TChoice<T>& c : choices) {
        const QString text = QString::fromUtf8(c.Text);
        box->addItem(c.Key ? Translate(QString::fromLatin1(c.Key), text) : text, int(c.Value));
    }
}

void SelectData(QComboBox* box, int value)
{
    // findData gives -1 for a value with no item, so the first entry is chosen instead; for
    // example a parity of 7 selects "Нет".
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

QString PageCaption()
{
    return Tr("TerminalPage", "Терминал");
}

} // namespace

// --- settings ---

TTerminalPortSettings TTerminalPortSettings::Defaults()
{
    // Default-constructed fields, with the port set to the first enumerated port's device path;
    // with no ports, or no list at all, Port keeps its default.
    TTerminalPortSettings s;
    const auto ports = EnumAllPorts();
    if (ports && !ports->empty())
        s.Port = ports->front().DevicePath;
    return s;
}

TTerminalPortSettings TTerminalPortSettings::Load(QSettings& settings, const QString& group)
{
    namespace K = TerminalSettingsKeys;
    // Starting from the defaults means any key that is missing or invalid leaves the default value
    // in place.
    TTerminalPortSettings s = Defaults();
    settings.beginGroup(group);
    // An empty stored port keeps the first enumerated one rather than clearing the choice.
    const QString port = settings.value(K::Port).toString();
    if (!port.isEmpty())
        s.Port = port;
    bool ok = false;
    // A value that does not convert to an int (for example "abc") yields def; ok is shared by
    // every call and is reset by each toInt.
    const auto number = [&](const char* key, int def) {
        const int v = settings.value(key, def).toInt(&ok);
        return ok ? v : def;
    };
    const int baud = number(K::BaudRate, s.BaudRate);
    // Only a positive rate replaces the default; there is no upper bound here, unlike the dialog's
    // validator.
    if (baud > 0)
        s.BaudRate = baud;
    if (const int v = number(K::DataBits, s.DataBits); IsChoice(DataBitsChoices, v))
        s.DataBits = QSerialPort::DataBits(v);
    if (const int v = number(K::Parity, s.Parity); IsChoice(ParityChoices, v))
        s.Parity = QSerialPort::Parity(v);
    if (const int v = number(K::StopBits, s.StopBits); IsChoice(StopBitsChoices, v))
        s.StopBits = QSerialPort::StopBits(v);
    if (const int v = number(K::FlowControl, s.FlowControl); IsChoice(FlowChoices, v))
        s.FlowControl = QSerialPort::FlowControl(v);
    // Flags are read as they are, defaulting to the current value when the key is absent.
    s.DTR = settings.value(K::DTR, s.DTR).toBool();
    s.RTS = settings.value(K::RTS, s.RTS).toBool();
    s.LocalEcho = settings.value(K::LocalEcho, s.LocalEcho).toBool();
    s.SendLF = settings.value(K::SendLF, s.SendLF).toBool();
    settings.endGroup();
    return s;
}

void TTerminalPortSettings::Save(QSettings& settings, const QString& group) const
{
    namespace K = TerminalSettingsKeys;
    // Enums are written as plain ints, the form Load checks against the choice tables.
    settings.beginGroup(group);
    settings.setValue(K::Port, Port);
    settings.setValue(K::BaudRate, BaudRate);
    settings.setValue(K::DataBits, int(DataBits));
    settings.setValue(K::Parity, int(Parity));
    settings.setValue(K::StopBits, int(StopBits));
    settings.setValue(K::FlowControl, int(FlowControl));
    settings.setValue(K::DTR, DTR);
    settings.setValue(K::RTS, RTS);
    settings.setValue(K::LocalEcho, LocalEcho);
    settings.setValue(K::SendLF, SendLF);
    settings.endGroup();
}

// --- settings dialog ---

TfrmTerminalPort::TfrmTerminalPort(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmTerminalPort"));
    setWindowTitle(Tr("TerminalPortCaption", "Настройки порта"));

    // Items show the friendly name and carry the device path as data; the box is editable so a
    // path not enumerated can be typed.
    cbPort = new QComboBox(this);
    cbPort->setObjectName(QStringLiteral("cbPort"));
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->setMinimumContentsLength(28);
    if (const auto ports = EnumAllPorts())
        for (const TPort& p : *ports)
            cbPort->addItem(p.FrendlyName, p.DevicePath);

    cbBaudRate = new QComboBox(this);
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    cbBaudRate->setEditable(true);
    cbBaudRate->setInsertPolicy(QComboBox::NoInsert);
    // The validator limits typing to 1..4000000, but an empty field still converts to 0, which
    // Accept rejects.
    cbBaudRate->setValidator(new QIntValidator(1, 4000000, cbBaudRate));
    for (const qint32 rate : StandardRates)
        cbBaudRate->addItem(QString::number(rate));

    cbDataBits = new QComboBox(this);
    cbDataBits->setObjectName(QStringLiteral("cbDataBits"));
    FillChoices(cbDataBits, DataBitsChoices);
    cbParity = new QComboBox(this);
    cbParity->setObjectName(QStringLiteral("cbParity"));
    FillChoices(cbParity, ParityChoices);
    cbStopBits = new QComboBox(this);
    cbStopBits->setObjectName(QStringLiteral("cbStopBits"));
    FillChoices(cbStopBits, StopBitsChoices);
    cbFlowControl = new QComboBox(this);
    cbFlowControl->setObjectName(QStringLiteral("cbFlowControl"));
    FillChoices(cbFlowControl, FlowChoices);

    cbDTR = new QCheckBox(Tr("TerminalDTR", "Сигнал DTR включен"), this);
    cbDTR->setObjectName(QStringLiteral("cbDTR"));
    cbRTS = new QCheckBox(Tr("TerminalRTS", "Сигнал RTS включен"), this);
    cbRTS->setObjectName(QStringLiteral("cbRTS"));
    cbLocalEcho = new QCheckBox(Tr("TerminalLocalEcho", "Локальное эхо"), this);
    cbLocalEcho->setObjectName(QStringLiteral("cbLocalEcho"));
    cbSendLF = new QCheckBox(Tr("TerminalSendLF", "Посылать LF после CR"), this);
    cbSendLF->setObjectName(QStringLiteral("cbSendLF"));

    auto* form = new QFormLayout;
    form->addRow(Tr("TerminalPortLabel", "Порт:"), cbPort);
    form->addRow(Tr("TerminalBaudLabel", "Скорость, бод:"), cbBaudRate);
    form->addRow(Tr("TerminalDataBitsLabel", "Биты данных:"), cbDataBits);
    form->addRow(Tr("TerminalParityLabel", "Четность:"), cbParity);
    form->addRow(Tr("TerminalStopBitsLabel", "Стоповые биты:"), cbStopBits);
    form->addRow(Tr("TerminalFlowLabel", "Управление потоком:"), cbFlowControl);
    form->addRow(QString(), cbDTR);
    form->addRow(QString(), cbRTS);
    form->addRow(QString(), cbLocalEcho);
    form->addRow(QString(), cbSendLF);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("TerminalOk", "ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("TerminalCancel", "Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmTerminalPort::Accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // RTS is greyed out again whenever the flow control changes.
    connect(cbFlowControl, &QComboBox::currentIndexChanged, this, &TfrmTerminalPort::UpdateControls);

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);
    top->setSizeConstraint(QLayout::SetMinimumSize);

    // Gives every box a selection before EditTerminalPort loads the real settings.
    SetSettings(TTerminalPortSettings());
}

void TfrmTerminalPort::SetSettings(const TTerminalPortSettings& s)
{
    // A stored path matches an item's data; a path no longer enumerated is shown as typed text
    // instead.
    const int portIndex = cbPort->findData(s.Port);
    if (portIndex >= 0)
        cbPort->setCurrentIndex(portIndex);
    else
        cbPort->setEditText(s.Port);
    // Set as edit text so a non-standard rate such as 250000 shows even though it has no item.
    cbBaudRate->setEditText(QString::number(s.BaudRate));
    SelectData(cbDataBits, s.DataBits);
    SelectData(cbParity, s.Parity);
    SelectData(cbStopBits, s.StopBits);
    SelectData(cbFlowControl, s.FlowControl);
    cbDTR->setChecked(s.DTR);
    cbRTS->setChecked(s.RTS);
    cbLocalEcho->setChecked(s.LocalEcho);
    cbSendLF->setChecked(s.SendLF);
    // Brings the RTS box's enabled state into line with the flow control just selected.
    UpdateControls();
}

TTerminalPortSettings TfrmTerminalPort::Settings() const
{
    TTerminalPortSettings s;
    // The shown text is compared with the friendly names: a match is turned into that item's
    // device path, otherwise the trimmed text itself is taken as the path.
    const int i = cbPort->findText(cbPort->currentText());
    s.Port = i >= 0 ? cbPort->itemData(i).toString() : cbPort->currentText().trimmed();
    // Non-numeric text gives 0; Accept keeps such a value from leaving the dialog.
    s.BaudRate = cbBaudRate->currentText().toInt();
    s.DataBits = QSerialPort::DataBits(cbDataBits->currentData().toInt());
    s.Parity = QSerialPort::Parity(cbParity->currentData().toInt());
    s.StopBits = QSerialPort::StopBits(cbStopBits->currentData().toInt());
    s.FlowControl = QSerialPort::FlowControl(cbFlowControl->currentData().toInt());
    s.DTR = cbDTR->isChecked();
    s.RTS = cbRTS->isChecked();
    s.LocalEcho = cbLocalEcho->isChecked();
    s.SendLF = cbSendLF->isChecked();
    return s;
}

void TfrmTerminalPort::UpdateControls()
{
    // With RTS/CTS handshaking the driver owns RTS.
    cbRTS->setEnabled(cbFlowControl->currentData().toInt() != QSerialPort::HardwareControl);
}

void TfrmTerminalPort::Accept()
{
    // An empty or zero rate keeps the dialog open and puts the focus back on the rate.
    if (cbBaudRate->currentText().toInt() <= 0) {
        QMessageBox::warning(this, windowTitle(),
                             Tr("TerminalBadBaud", "Неверная скорость порта."));
        cbBaudRate->setFocus();
        return;
    }
    accept();
}

bool EditTerminalPort(TTerminalPortSettings& settings, QWidget* parent)
{
    // The caller's settings change only when the dialog is accepted; on cancel they are left as
    // they were.
    TfrmTerminalPort dlg(parent);
    dlg.SetSettings(settings);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    settings = dlg.Settings();
    return true;
}

// --- page ---

TTerminalPage::TTerminalPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TerminalPage"));
    // The page translates its own texts; a window's TranslateForm passes it by.
    setProperty("sarnOwnTexts", true);
    setWindowTitle(PageCaption());

    // Makes one page action; the status tip repeats the translated tool tip.
    const auto action = [this](const char* name, const char* icon, const char* captionKey,
                               const char* caption, const char* hintKey, const char* hint) {
        auto* a = new QAction(QIcon::fromTheme(QString::fromLatin1(icon)), Tr(captionKey, caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(Tr(hintKey, hint));
        a->setStatusTip(a->toolTip());
        return a;
    };
    actTerminalOpen = action("actTerminalOpen", "network-connect", "actTerminalOpen", "Открыть",
                             "actTerminalOpenHint", "Открыть порт");
    actTerminalClose = action("actTerminalClose", "network-disconnect", "actTerminalClose",
                              "Закрыть", "actTerminalCloseHint", "Закрыть порт");
    actTerminalOptions = action("actTerminalOptions", "preferences-system", "actTerminalOptions",
                                "Настройки...", "actTerminalOptionsHint", "Настройки порта...");
    actTerminalClear = action("actTerminalClear", "edit-clear", "actTerminalClear", "Очистить",
                              "actTerminalClearHint", "Очистить экран терминала");

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("tbTerminal"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBar->addAction(actTerminalOpen);
    ToolBar->addAction(actTerminalClose);
    ToolBar->addSeparator();
    ToolBar->addAction(actTerminalOptions);
    ToolBar->addAction(actTerminalClear);

    FView = new TTerminalView(this);
    FView->setObjectName(QStringLiteral("Terminal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(FView, 1);

    // A child of the page, so it is destroyed with it after the destructor has closed it.
    FPort = new QSerialPort(this);
    connect(FPort, &QSerialPort::readyRead, this, &TTerminalPage::PortReadyRead);
    connect(FPort, &QSerialPort::errorOccurred, this, &TTerminalPage::PortError);
    // However the port closes, a meter session may have it again.
    connect(FPort, &QIODevice::aboutToClose, this, [this] { ReleasePort(this); });
    // Typed bytes and answers to the device are lost while the port is closed, not queued.
    connect(FView->Screen(), &TTerminalScreen::bytesToSend, this, [this](const QByteArray& bytes) {
        if (FPort->isOpen())
            FPort->write(bytes);
    });

    connect(actTerminalOpen, &QAction::triggered, this, &TTerminalPage::actTerminalOpenExecute);
    connect(actTerminalClose, &QAction::triggered, this, &TTerminalPage::actTerminalCloseExecute);
    connect(actTerminalOptions, &QAction::triggered, this, &TTerminalPage::actTerminalOptionsExecute);
    connect(actTerminalClear, &QAction::triggered, this, &TTerminalPage::actTerminalClearExecute);

    // The rest of the page reports problems and asks for settings through these two callables, not
    // through the dialogs directly.
    ShowMessage = [this](const QString& text) {
        QMessageBox::warning(this, PageCaption(), text);
    };
    AskSettings = [this](TTerminalPortSettings& settings) {
        return EditTerminalPort(settings, this);
    };

    // Takes the first enumerated port until LoadSettings replaces it.
    SetSettings(TTerminalPortSettings::Defaults());
    UpdateTerminalActions();
}

TTerminalPage::~TTerminalPage()
{
    // Disconnected first so closing no longer runs the page's slots, the aboutToClose release
    // included; that is why the release follows explicitly.
    FPort->disconnect(this);
    if (FPort->isOpen())
        FPort->close();
    ReleasePort(this);
}

bool TTerminalPage::PortOpen() const
{
    return FPort->isOpen();
}

void TTerminalPage::SetSettings(const TTerminalPortSettings& settings)
{
    // The port settings take effect at the next open; echo and the LF rule take effect now.
    FSettings = settings;
    ApplyScreenOptions();
}

void TTerminalPage::ApplyScreenOptions()
{
    FView->Screen()->SetLocalEcho(FSettings.LocalEcho);
    FView->Screen()->SetSendLF(FSettings.SendLF);
}

void TTerminalPage::LoadSettings(QSettings& settings, const QString& group)
{
    SetSettings(TTerminalPortSettings::Load(settings, group));
}

void TTerminalPage::SaveSettings(QSettings& settings, const QString& group) const
{
    FSettings.Save(settings, group);
}

bool TTerminalPage::OpenPort()
{
    // An open port is reused as it is; its settings are not applied again.
    if (FPort->isOpen())
        return true;
    const QString name = FSettings.Port;
    if (name.isEmpty()) {
        ShowMessage(Tr("TerminalNoPort",
                       "Порт терминала не выбран. Выберите его в настройках порта."));
        return false;
    }
    // Fails while a meter session holds the port; nothing has been opened yet, so there is nothing
    // to undo.
    if (!ClaimPort(name, TPortHolder::Terminal, this)) {
        ShowMessage(Tr("TerminalPortHeld",
                       "Порт %1 занят сеансом связи со счетчиком. Откройте его в терминале "
                       "после окончания сеанса.")
                        .arg(name));
        return false;
    }
    FPort->setPortName(name);
    // Undoes a partial open: clears the error, closes, releases the claim, reports the reason and
    // re-enables the actions; it returns false so callers can return its result.
    const auto fail = [&](const QString& reason) {
        FPort->clearError();
        if (FPort->isOpen())
            FPort->close();
        ReleasePort(this);
        ShowMessage(Tr("TerminalOpenError", "Ошибка открытия порта %1: %2").arg(name, reason));
        UpdateTerminalActions();
        return false;
    };
    {
        // Failures of the open are reported here, not as errors of an open port.
        const QSignalBlocker quiet(FPort);
        // The signal blocker keeps errorOccurred from reaching PortError during the open, so a
        // failure is reported once, by fail.
        if (!FPort->open(QIODevice::ReadWrite))
            return fail(FPort->errorString());
        // The && stops at the first setting refused, so errorString describes that one.
        const bool set = FPort->setBaudRate(FSettings.BaudRate) &&
                         FPort->setDataBits(FSettings.DataBits) &&
                         FPort->setParity(FSettings.Parity) &&
                         FPort->setStopBits(FSettings.StopBits) &&
                         FPort->setFlowControl(FSettings.FlowControl);
        if (!set)
            return fail(FPort->errorString());
        // A line without modem signals (a pseudo-terminal, some adapters) refuses them;
        // that does not keep the terminal from working.
        FPort->setDataTerminalReady(FSettings.DTR);
        // Under hardware flow control RTS is left alone, as the dialog disables it.
        if (FSettings.FlowControl != QSerialPort::HardwareControl)
            FPort->setRequestToSend(FSettings.RTS);
        // Clears an error left by refused modem signals before signals are unblocked.
        FPort->clearError();
    }
    // Kept for the error messages, which are built after the port has closed.
    FOpenedName = name;
    // The options are set again in case the screen was changed since SetSettings.
    ApplyScreenOptions();
    FView->SetKeyboardEnabled(true);
    UpdateTerminalActions();
    FView->setFocus();
    emit portStateChanged(true);
    return true;
}

void TTerminalPage::ClosePort()
{
    // Pending output is written out before the close.
    const bool wasOpen = FPort->isOpen();
    if (wasOpen) {
        FPort->flush();
        FPort->close();
    }
    // Released even when the port was not open, so a claim is never left behind.
    ReleasePort(this);
    FView->SetKeyboardEnabled(false);
    UpdateTerminalActions();
    // Listeners hear of a close only when the port was actually open.
    if (wasOpen)
        emit portStateChanged(false);
}

// Settings can be edited only while the port is closed, since they are applied only when it opens.
void TTerminalPage::UpdateTerminalActions()
{
    const bool open = FPort->isOpen();
    actTerminalOpen->setEnabled(!open);
    actTerminalOptions->setEnabled(!open);
    actTerminalClose->setEnabled(open);
}

void TTerminalPage::actTerminalOpenExecute()
{
    OpenPort();
    // OpenPort's early returns (no port chosen, port held) do not update the actions themselves.
    UpdateTerminalActions();
}

void TTerminalPage::actTerminalCloseExecute()
{
    ClosePort();
}

void TTerminalPage::actTerminalOptionsExecute()
{
    TTerminalPortSettings edited = FSettings;
    // The dialog edits a copy, so cancelling leaves FSettings unchanged; with no AskSettings set
    // nothing happens.
    if (AskSettings && AskSettings(edited))
        SetSettings(edited);
    UpdateTerminalActions();
}

void TTerminalPage::actTerminalClearExecute()
{
    // Empties the screen and scroll-back; the focus goes back to the view only while typing is
    // possible.
    FView->Screen()->Clear();
    if (FPort->isOpen())
        FView->setFocus();
}

void TTerminalPage::PortReadyRead()
{
    // Each read goes to the screen as one chunk; an escape sequence split between reads is held by
    // the guard until its rest arrives.
    FView->Screen()->Feed(FPort->readAll());
}

void TTerminalPage::PortError(QSerialPort::SerialPortError error)
{
    // Errors reported after the port is closed, and NoError, need no handling.
    if (error == QSerialPort::NoError || !FPort->isOpen())
        return;
    // Refused modem signals and read time-outs are no failure of the line.
    if (error == QSerialPort::UnsupportedOperationError || error == QSerialPort::TimeoutError) {
        FPort->clearError();
        return;
    }
    // Taken before clearError, which resets the error string.
    const QString reason = FPort->errorString();
    FPort->clearError();
    // What was received before the failure is still shown.
    if (FPort->bytesAvailable() > 0)
        FView->Screen()->Feed(FPort->readAll());
    // Closing releases the port, turns the keyboard off and emits portStateChanged(false).
    ClosePort();
    // A device that goes away (an adapter pulled out, the other end of a pseudo-terminal
    // closed) ends the reads: the system reports it as gone or as the end of the data.
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    // FOpenedName names the port that was open, e.g. "Порт COM3 отключен. Терминал закрыт." when
    // COM3 is unplugged.
    const QString text =
        gone ? Tr("TerminalPortLost", "Порт %1 отключен. Терминал закрыт.").arg(FOpenedName)
             : Tr("TerminalPortError", "Ошибка порта %1: %2. Терминал закрыт.")
                   .arg(FOpenedName, reason);
    // Shown once the port's own signal has returned: the message box runs an event loop.
    QMetaObject::invokeMethod(
        this, [this, text] { ShowMessage(text); }, Qt::QueuedConnection);
}
