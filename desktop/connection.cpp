/*
 * Provides the connection dialog, in which the user picks a link type (optical, RS, modem or TCP)
 * and a port and edits the modem init string, the TCP address and the gateway IMEI; DoConnection
 * copies values into the dialog and back out. Ports come from EnumAllPorts: on the GUI thread when
 * the dialog opens, and on a worker thread after a USB arrival or removal. A short single-shot
 * timer merges a burst of such reports into one scan, and a rerun is queued when a scan is still
 * running. The last chosen port's number and path are kept in two globals, which every refill of
 * the list uses to reselect it. Which controls show depends on the type and on a mode that offers
 * only the choice of port.
 */
#include "connection.h"

#include "ElectricMeterJobsCommands.h"
#include "SignalStack.h"
#include "USBNotify.h"
#include "wTrans.h"
#include "wTransForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

// Set by DoConnection before the dialog opens and by cbPortsSelect whenever a listed port becomes
// current.
int LastPortNumber = -1;
QString LastPortPath;

namespace {
QString NaText()
{
    return Translate(QStringLiteral("NA"), QStringLiteral("Нет данных"));
}

// The values are cbType's indices, in the order its items are added.
enum
{
    TypeOptical = 0,
    TypeRS = 1,
    TypeModem = 2,
    TypeTCP = 3
};
} // namespace

TfrmConnection::TfrmConnection(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConnection"));
    setWindowTitle(QStringLiteral("Настройка соединения"));

    auto named = [this](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    Label2 = named(new QLabel(QStringLiteral("Тип соединения:"), this), "Label2");
    cbType = named(new QComboBox(this), "cbType");
    cbType->addItems({QStringLiteral("Оптическая голова/ИК преобразователь"),
                      QStringLiteral("RS485/RS232"), QStringLiteral("Модем/Удаленный доступ"),
                      QStringLiteral("TCP/IP")});
    Label1 = named(new QLabel(QStringLiteral("Порт:"), this), "Label1");
    cbPorts = named(new QComboBox(this), "cbPorts");
    cbPorts->setMinimumContentsLength(32);
    cbPorts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    labSerial = named(new QLabel(this), "labSerial");
    labSerial->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labTcp = named(new QLabel(QStringLiteral("Сетевой адрес : порт"), this), "labTcp");
    edTcp = named(new QLineEdit(this), "edTcp");
    Label3 = named(new QLabel(QStringLiteral("Строка инициализации модема:"), this), "Label3");
    edModem = named(new QLineEdit(this), "edModem");
    labModemError = named(new QLabel(this), "labModemError");
    labModemError->setWordWrap(true);
    labModemError->setStyleSheet(QStringLiteral("color: #b00020"));
    labModemError->hide();
    cbImeiMode = named(new QCheckBox(QStringLiteral("IMEI шлюза"), this), "cbImeiMode");
    edImei = named(new QLineEdit(this), "edImei");
    edImei->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edImei));
    butOk = named(new QPushButton(QStringLiteral("Запомнить"), this), "butOk");
    butOk->setDefault(true);
    butCancel = named(new QPushButton(QStringLiteral("Отменить"), this), "butCancel");
    USBNotify1 = named(new TUSBNotify(this), "USBNotify1");

    Label1->setBuddy(cbPorts);
    Label2->setBuddy(cbType);
    Label3->setBuddy(edModem);
    labTcp->setBuddy(edTcp);

    auto* grid = new QGridLayout;
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(cbType, 0, 1);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(cbPorts, 1, 1);
    grid->addWidget(labSerial, 2, 1);
    grid->addWidget(labTcp, 3, 0);
    grid->addWidget(edTcp, 3, 1);
    grid->addWidget(Label3, 4, 0);
    grid->addWidget(edModem, 4, 1);
    grid->addWidget(labModemError, 5, 1);
    grid->addWidget(cbImeiMode, 6, 0);
    grid->addWidget(edImei, 6, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butOk);
    buttons->addWidget(butCancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addStretch();
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetMinimumSize);

    connect(butOk, &QPushButton::clicked, this, &TfrmConnection::butOkClick);
    connect(edModem, &QLineEdit::textEdited, labModemError, &QLabel::hide);
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbType, &QComboBox::currentIndexChanged, this, &TfrmConnection::UpdateControls);
    connect(cbPorts, &QComboBox::activated, this, &TfrmConnection::cbPortsSelect);
    connect(cbImeiMode, &QCheckBox::clicked, this, &TfrmConnection::cbImeiModeClick);
    // One plug-in brings several reports (the USB device, its interfaces, the
    // tty node a moment later): they are gathered into one refresh.
    FRefreshTimer = new QTimer(this);
    // Each RefreshPorts restarts the timer, so reports arriving less than 150 ms apart lead to one
    // scan, 150 ms after the last report.
    FRefreshTimer->setSingleShot(true);
    FRefreshTimer->setInterval(150);
    connect(FRefreshTimer, &QTimer::timeout, this, &TfrmConnection::StartEnumeration);
    FEnumeration = new QFutureWatcher<std::optional<TPortList>>(this);
    // A finished scan refills the list. If more reports arrived during that scan, a new scan
    // starts at once, and portsRefreshed is emitted only after the last scan, so a listener sees
    // the final list.
    connect(FEnumeration, &QFutureWatcherBase::finished, this, [this] {
        FillPorts(FEnumeration->result(), LastPortNumber, LastPortPath);
        if (FRefreshAgain) {
            FRefreshAgain = false;
            StartEnumeration();
            return;
        }
        emit portsRefreshed();
    });
    const auto refresh = [this](TUSBNotify*) { RefreshPorts(); };
    USBNotify1->OnUSBArrival = refresh;
    USBNotify1->OnUSBRemove = refresh;

    TranslateForm(this);
    // This first list is built on the GUI thread, so the dialog opens with its ports already
    // listed.
    FillPorts(LastPortNumber, LastPortPath);
    UpdateControls();
}

TfrmConnection::~TfrmConnection() = default;

void TfrmConnection::RefreshPorts()
{
    FRefreshTimer->start();
}

void TfrmConnection::StartEnumeration()
{
    // Only one scan runs at a time, and any number of requests made during a scan collapse into
    // this one flag.
    if (FEnumeration->isRunning()) {
        FRefreshAgain = true;
        return;
    }
    // The scan runs in the thread pool, and its result comes back through FEnumeration's finished
    // signal.
    FEnumeration->setFuture(QtConcurrent::run(WithSignalStack([] { return EnumAllPorts(); })));
}

void TfrmConnection::FillPorts(int number, const QString& path)
{
    FillPorts(EnumAllPorts(), number, path);
}

void TfrmConnection::FillPorts(std::optional<TPortList> ports, int number, const QString& path)
{
    // Row 0 is always the no-data item, so port i sits at row i+1, and FindPort's index is shifted
    // by one to match. Signals are blocked while the list is rebuilt, and cbPortsSelect is called
    // once at the end instead. An empty optional leaves only row 0.
    const QSignalBlocker block(cbPorts);
    cbPorts->clear();
    FPorts.clear();
    cbPorts->addItem(NaText());
    if (ports) {
        FPorts = std::move(*ports);
        for (const TPort& p : FPorts)
            cbPorts->addItem(p.FrendlyName);
    }
    cbPorts->setCurrentIndex(FindPort(FPorts, number, path) + 1);
    cbPortsSelect();
}

TPort TfrmConnection::SelectedPort() const
{
    const int i = cbPorts->currentIndex();
    // Row 0, or a row beyond the list, gives a port whose Number is -1.
    if (i <= 0 || i > int(FPorts.size())) {
        TPort none;
        none.Number = -1;
        return none;
    }
    return FPorts[i - 1];
}

void TfrmConnection::cbPortsSelect()
{
    QString serial = NaText();
    const int i = cbPorts->currentIndex();
    // Choosing row 0 leaves LastPortNumber and LastPortPath unchanged and shows the no-data text
    // as the serial.
    if (i > 0 && i <= int(FPorts.size())) {
        const TPort& p = FPorts[i - 1];
        LastPortNumber = p.Number;
        LastPortPath = p.DevicePath;
        // The enumeration (off the GUI thread) marks a missing number untranslated.
        if (p.Serial != NoDataText())
            serial = p.Serial;
    }
    labSerial->setText(Translate(QStringLiteral("Serial"), QStringLiteral("Серийный №: %s"))
                           .replace(QStringLiteral("%s"), serial));
}

void TfrmConnection::butOkClick()
{
    // The string is stored in the window's files and sent to the modem as it stands: one
    // that would send a second command is refused here, with the field named.
    if (!FOnlySelectPort && !IsValidModemInit(edModem->text())) {
        labModemError->setText(ModemInitError());
        labModemError->show();
        Label3->show(); // also for another link type: the stored string is to be corrected
        edModem->show();
        edModem->setFocus();
        return;
    }
    accept();
}

void TfrmConnection::cbImeiModeClick()
{
    UpdateControls();
    if (cbImeiMode->isChecked())
        edImei->setFocus();
}

void TfrmConnection::UpdateControls()
{
    const int type = cbType->currentIndex();
    // The modem fields appear only for the modem type outside port-only mode, and the port row
    // appears for every type but TCP. isVisibleTo is used because the dialog may not be shown yet,
    // and until then isVisible would be false for every child.
    Label3->setVisible(type == TypeModem && !FOnlySelectPort);
    edModem->setVisible(type == TypeModem && !FOnlySelectPort);
    labTcp->setVisible(type == TypeTCP);
    edTcp->setVisible(type == TypeTCP);
    const bool portsShown = !labTcp->isVisibleTo(this);
    Label1->setVisible(portsShown);
    cbPorts->setVisible(portsShown);
    labSerial->setVisible(portsShown);
    cbImeiMode->setEnabled(type == TypeTCP);
    // The IMEI field can be edited only when the type is TCP and the box is checked.
    edImei->setEnabled(cbImeiMode->isChecked() && type == TypeTCP);
    if (edModem->isVisibleTo(this))
        edModem->setFocus();
}

// UpdateControls is not called again here, so the port row keeps the visibility set by the last
// update.
void TfrmConnection::SetOnlySelectPort(bool value)
{
    FOnlySelectPort = value;
    Label2->setVisible(!value);
    cbType->setVisible(!value);
    cbImeiMode->setVisible(!value);
    edImei->setVisible(!value);
    const bool modem = !value && cbType->currentIndex() == TypeModem;
    Label3->setVisible(modem);
    edModem->setVisible(modem);
}

bool DoConnection(int& portNumber, int& connectionType, QString& portPath, QString& imei,
                  bool& imeiMode, QString& tcpAddress, QString& modemInit, QWidget* parent)
{
    LastPortNumber = portNumber;
    LastPortPath = portPath;
    TfrmConnection dlg(parent);
    dlg.edModem->setText(modemInit);
    // A type outside 0..3 selects no item. For -1, UpdateControls hides the modem and TCP rows and
    // shows the ports, and SetOnlySelectPort(true) then also hides the type and IMEI controls.
    dlg.cbType->setCurrentIndex(connectionType >= 0 && connectionType <= 3 ? connectionType : -1);
    dlg.edTcp->setText(tcpAddress);
    dlg.edImei->setText(imei);
    dlg.cbImeiMode->setChecked(imeiMode);
    dlg.UpdateControls();
    dlg.SetOnlySelectPort(connectionType == -1);
    // On cancel no argument is changed. On accept every argument is overwritten, connectionType
    // included, with cbType's current index, which stays -1 in port-only mode because the type box
    // is hidden there.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const TPort port = dlg.SelectedPort();
    portNumber = port.Number;
    portPath = port.DevicePath;
    connectionType = dlg.cbType->currentIndex();
    tcpAddress = dlg.edTcp->text();
    imei = dlg.edImei->text();
    imeiMode = dlg.cbImeiMode->isChecked();
    modemInit = dlg.edModem->text();
    return true;
}

QString PortNumberText(int number, const QString& path)
{
    // A non-negative number is shown in decimal; otherwise the name comes from the path.
    if (number >= 0)
        return QString::number(number);
    const QFileInfo fi(path);
    // A /dev/serial/by-id link names the adapter; the node it points to is
    // the name a user knows the port by.
    if (fi.isSymLink())
        return QFileInfo(fi.canonicalFilePath()).fileName();
    return fi.fileName();
}
