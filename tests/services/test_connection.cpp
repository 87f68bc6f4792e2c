// Port discovery and the connection dialog, driven offscreen.

#include "GuiTestSupport.h"
#include "USBNotify.h"
#include "connection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a port with DevicePath and SystemLocation both set to path. The default number of -1 is
// what the tests treat as "no COM number", as on the Linux ports.
TPort MakePort(const QString& name, const QString& path, const QString& serial, int number = -1)
{
    TPort p;
    p.FrendlyName = name;
    p.DevicePath = path;
    p.SystemLocation = path;
    p.Serial = serial;
    p.Number = number;
    return p;
}

const TPort kProbe =
    MakePort("FT232R USB UART (ttyUSB0)",
             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0", "A600ABCD");
const TPort kRs485 = MakePort("CP2102 USB to UART (ttyUSB1)",
                              "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", "0001");
// The only fake port with a COM number. Its serial is the same text the list uses for its
// placeholder.
const TPort kCom5 = MakePort("USB Serial Port (COM5)", "\\\\.\\COM5", "Нет данных", 5);

// The ports the dialog sees, changed by a test between refreshes.
struct PortWorld
{
    // Read at each enumeration, so a test can change the ports between refreshes of a dialog that
    // is already open.
    TPortList ports;
    // While false, the source returns nullopt, and EnumAllPorts then gives no list at all.
    bool available = true;
    // Installs the source for the lifetime of the object. The destructor removes it before this
    // goes away, so the captured this never outlives the object. Tests without a PortWorld, such
    // as the system-port test, then enumerate without it.
    PortWorld()
    {
        SetPortSource([this]() -> std::optional<TPortList> {
            if (!available)
                return std::nullopt;
            return ports;
        });
    }
    ~PortWorld() { SetPortSource(nullptr); }
};

// Collects the combo texts in order, so that a whole list can be compared in one expectation.
QStringList Items(const QComboBox* cb)
{
    QStringList out;
    for (int i = 0; i < cb->count(); ++i)
        out << cb->itemText(i);
    return out;
}

} // namespace

// Per the cases, a number comes only from a "(COM" followed by digits and a closing bracket. For
// example "Modem (COM123)" gives 123. A bare "COM1", a Linux tty name and the empty name give -1.
TEST(PortNames, NumberFromTheFirstComOfTheName)
{
    const struct
    {
        const char* name;
        int number;
    } cases[] = {
        {"USB Serial Port (COM5)", 5},
        {"Prolific USB-to-Serial Comm Port (COM12)", 12},
        {"Modem (COM123)", 123},
        {"USB-COM Adapter (COM7)", -1}, // the first "COM" is not the port's
        {"FT232R USB UART (ttyUSB0)", -1},
        {"COM1", -1}, // the rule drops the closing bracket, here the digit
        {"", -1},
    };
    // Each failure is tagged with the name that produced it.
    for (const auto& c : cases)
        EXPECT_EQ(PortNumberFromName(QString::fromUtf8(c.name)), c.number) << c.name;
}

// Per the cases, a Windows interface path yields its third '#'-separated field, so the FTDIBUS
// path yields "0000", not the text between the plus signs. A by-id path yields the text after its
// last underscore up to "-if". Plain device nodes and COM paths yield an empty string.
TEST(PortNames, SerialFromDevicePath)
{
    const struct
    {
        const char* path;
        const char* serial;
    } cases[] = {
        {"\\\\?\\USB#VID_0403&PID_6001#A600ABCD#{86E0D1E0-8089-11D0-9CE4-08003E301F73}",
         "A600ABCD"},
        {"\\\\?\\FTDIBUS#VID_0403+PID_6001+A9GBXJ1UA#0000#{86E0D1E0-8089-11D0-9CE4-08003E301F73}",
         "0000"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0", "A600ABCD"},
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
         "0001"},
        {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "Serial"},
        {"/dev/ttyUSB0", ""},
        {"\\\\.\\COM3", ""},
    };
    // Each failure is tagged with the path that produced it.
    for (const auto& c : cases)
        EXPECT_EQ(SerialFromDevicePath(QString::fromUtf8(c.path)), QString::fromUtf8(c.serial))
            << c.path;
}

// The lookups run over the fake ports. PortExists matches by COM number, and PortAvailable matches
// by path. PortAvailable re-enumerates, so it turns false once the source is unavailable, even for
// a port it found before.
TEST(PortList, LookupsOverTheEnumeratedPorts)
{
    PortWorld world;
    world.ports = {kProbe, kCom5};
    const std::optional<TPortList> list = EnumAllPorts();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(PortExists(*list, 5));
    EXPECT_FALSE(PortExists(*list, 6));
    EXPECT_TRUE(PortAvailable(kProbe.DevicePath));
    EXPECT_TRUE(PortAvailable("\\\\.\\com5")); // letters compared without case
    EXPECT_FALSE(PortAvailable(kRs485.DevicePath));
    EXPECT_FALSE(PortAvailable(QString()));
    world.available = false;
    EXPECT_FALSE(EnumAllPorts().has_value());
    EXPECT_FALSE(PortAvailable(kProbe.DevicePath));
    std::optional<TPortList> gone;
    FreePortsList(gone); // harmless on an absent list
    EXPECT_FALSE(gone.has_value());
}

// There is no PortWorld here, so this is the real system enumeration. Every port found must carry
// a path, a name and a serial and have no COM number. An empty system list passes without checking
// anything.
TEST(PortList, SystemPortsHaveAPathAndNoComNumberOnLinux)
{
    const std::optional<TPortList> list = EnumAllPorts();
    ASSERT_TRUE(list.has_value());
    for (const TPort& p : *list) {
        EXPECT_FALSE(p.DevicePath.isEmpty());
        EXPECT_FALSE(p.FrendlyName.isEmpty());
        EXPECT_FALSE(p.Serial.isEmpty());
        EXPECT_EQ(p.Number, -1) << p.FrendlyName.toStdString();
    }
}

// With a number, the number is the text. With -1, the last component of the path is shown, e.g.
// "/dev/ttyUSB3" gives "ttyUSB3".
TEST(PortList, NumberTextShowsTheNameWhereThereIsNoNumber)
{
    EXPECT_EQ(PortNumberText(5, QString()), QStringLiteral("5"));
    EXPECT_EQ(PortNumberText(-1, QStringLiteral("/dev/ttyUSB3")), QStringLiteral("ttyUSB3"));
}

// The dialog is never shown, so isHidden is checked rather than isVisible. isVisible would be
// false for every child of an unshown window.
TEST(ConnectionDialog, ControlsShownPerConnectionType)
{
    PortWorld world;
    TfrmConnection dlg;
    struct Case
    {
        int type;
        bool modem, tcp, ports, imeiEnabled;
    };
    // Type index to rows: the modem row appears only for 2. The TCP row and an enabled IMEI box
    // appear only for 3. The port row appears for 0 to 2.
    const Case cases[] = {
        {0, false, false, true, false},
        {1, false, false, true, false},
        {2, true, false, true, false},
        {3, false, true, false, true},
    };
    // Each type is run with the IMEI box unchecked and then checked. edImei is enabled only for
    // type 3 with the box checked.
    for (bool imeiChecked : {false, true}) {
        dlg.cbImeiMode->setChecked(imeiChecked);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " imei " << imeiChecked);
            dlg.cbType->setCurrentIndex(c.type); // runs UpdateControls
            EXPECT_EQ(!dlg.Label3->isHidden(), c.modem);
            EXPECT_EQ(!dlg.edModem->isHidden(), c.modem);
            EXPECT_EQ(!dlg.labTcp->isHidden(), c.tcp);
            EXPECT_EQ(!dlg.edTcp->isHidden(), c.tcp);
            EXPECT_EQ(!dlg.Label1->isHidden(), c.ports);
            EXPECT_EQ(!dlg.cbPorts->isHidden(), c.ports);
            EXPECT_EQ(!dlg.labSerial->isHidden(), c.ports);
            EXPECT_EQ(dlg.cbImeiMode->isEnabled(), c.imeiEnabled);
            EXPECT_EQ(dlg.edImei->isEnabled(), c.imeiEnabled && imeiChecked);
            EXPECT_FALSE(dlg.cbType->isHidden());
        }
    }
    // The IMEI takes digits only.
    dlg.edImei->clear();
    // Type 3 with the box checked enables edImei, which must hold before keys are sent to it.
    dlg.cbType->setCurrentIndex(3);
    dlg.cbImeiMode->setChecked(true);
    dlg.UpdateControls();
    // The letter, the hyphen and the space are dropped, leaving "35208".
    QTest::keyClicks(dlg.edImei, QStringLiteral("35a-20 8"));
    EXPECT_EQ(dlg.edImei->text(), QStringLiteral("35208"));
}

// A modem string that would send more than one command is refused by "Запомнить" with
// the field named; the dialog stays open until it is corrected.
TEST(ConnectionDialog, AModemStringWithASecondCommandIsRefused)
{
    PortWorld world;
    const struct
    {
        const char* Init;
        int Type;
        bool Accepted;
    } cases[] = {
        {"AT\r\nATD0900666", 2, false},
        {"ATE0 ATD0900666", 2, false},
        {"ATZ\x1b", 2, false},
        {"AT\r\nATD0900666", 3, false}, // stored with the file whatever the link
        {"AT&F E0 V1", 2, true},
        {"", 2, true},
    };
    // Each case gets a fresh dialog. It is shown so that the isVisible checks mean something: a
    // refused OK keeps it and the error label on screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Init);
        TfrmConnection dlg;
        dlg.cbType->setCurrentIndex(c.Type);
        dlg.edModem->setText(QString::fromLatin1(c.Init));
        dlg.show();
        // Clicking OK outside exec still sets result() and hides the dialog when accepted.
        dlg.butOk->click();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.Accepted);
        EXPECT_EQ(dlg.isVisible(), !c.Accepted);
        EXPECT_EQ(dlg.labModemError->isVisible(), !c.Accepted);
        if (!c.Accepted) {
            EXPECT_TRUE(dlg.labModemError->text().startsWith(
                QStringLiteral("Строка инициализации модема")))
                << dlg.labModemError->text().toStdString();
            EXPECT_TRUE(dlg.edModem->isVisible());
            // Corrected, it is taken.
            dlg.edModem->setText(QStringLiteral("ATZ"));
            dlg.butOk->click();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
    }
}

// The same dialog is refilled for every case. The expected list shows that the placeholder always
// comes first, followed by the ports in source order, without duplicates from earlier fills.
TEST(ConnectionDialog, SelectsByPathThenByNumberElseThePlaceholder)
{
    PortWorld world;
    world.ports = {kProbe, kCom5, kRs485};
    TfrmConnection dlg;
    const struct
    {
        int number;
        const char* path;
        int index;
        const char* serial;
    } cases[] = {
        {-1, "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", 3, "0001"},
        // The path names the port; the number only when no port has the path.
        {5, "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", 3, "0001"},
        {5, "/dev/serial/by-id/gone", 2, "Нет данных"},
        {-1, "/dev/serial/by-id/gone", 0, "Нет данных"},
        {-1, "", 0, "Нет данных"},
        {7, "", 0, "Нет данных"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " " << c.path);
        dlg.FillPorts(c.number, QString::fromUtf8(c.path));
        EXPECT_EQ(Items(dlg.cbPorts), (QStringList{"Нет данных", kProbe.FrendlyName,
                                                   kCom5.FrendlyName, kRs485.FrendlyName}));
        EXPECT_EQ(dlg.cbPorts->currentIndex(), c.index);
        EXPECT_EQ(dlg.labSerial->text(),
                  QStringLiteral("Серийный №: ") + QString::fromUtf8(c.serial));
    }
    // Without an enumeration only the placeholder is listed.
    world.available = false;
    // Even a path that was just listed finds nothing when there is no enumeration.
    dlg.FillPorts(5, kProbe.DevicePath);
    EXPECT_EQ(Items(dlg.cbPorts), QStringList{"Нет данных"});
    EXPECT_EQ(dlg.cbPorts->currentIndex(), 0);
}

TEST(ConnectionDialog, HotPlugRefillsTheListAndKeepsTheUsersPort)
{
    PortWorld world;
    world.ports = {kProbe, kRs485};
    // The remembered port is cleared so that the dialog opens on the placeholder.
    LastPortNumber = -1;
    LastPortPath.clear();
    TfrmConnection dlg;
    dlg.show();
    ASSERT_EQ(dlg.cbPorts->currentIndex(), 0);
    // The user picks the RS-485 adapter.
    dlg.cbPorts->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices. The
    // dialog records LastPortPath from activated, so the test emits it by hand.
    emit dlg.cbPorts->activated(2);
    EXPECT_EQ(LastPortPath, kRs485.DevicePath);
    EXPECT_EQ(dlg.labSerial->text(), QStringLiteral("Серийный №: 0001"));

    // A new adapter arrives ahead of it in the list; the reports of one
    // plug-in (device, interface, tty node) make one refresh.
    QSignalSpy arrivals(dlg.USBNotify1, &TUSBNotify::usbArrival);
    QSignalSpy refreshed(&dlg, &TfrmConnection::portsRefreshed);
    world.ports = {kCom5, kProbe, kRs485};
    for (int i = 0; i < 3; ++i)
        dlg.USBNotify1->Deliver(true);
    EXPECT_EQ(arrivals.count(), 3);
    // wait returns on the first refresh. The final count of 3 (one per plug event) proves that the
    // three arrival reports merged into one refresh.
    ASSERT_TRUE(refreshed.wait(5000));
    EXPECT_EQ(dlg.cbPorts->count(), 4);
    // The selection follows the device by path to its new index, 3.
    EXPECT_EQ(dlg.cbPorts->currentText(), kRs485.FrendlyName);

    // It is unplugged: the placeholder is selected, the choice is remembered.
    world.ports = {kCom5, kProbe};
    dlg.USBNotify1->Deliver(false);
    ASSERT_TRUE(refreshed.wait(5000));
    EXPECT_EQ(Items(dlg.cbPorts),
              (QStringList{"Нет данных", kCom5.FrendlyName, kProbe.FrendlyName}));
    EXPECT_EQ(dlg.cbPorts->currentIndex(), 0);
    EXPECT_EQ(dlg.labSerial->text(), QStringLiteral("Серийный №: Нет данных"));
    // Unplugging does not forget the choice, which is why plugging the adapter back in reselects
    // it.
    EXPECT_EQ(LastPortPath, kRs485.DevicePath);

    // Plugged back in: selected again.
    world.ports = {kCom5, kRs485, kProbe};
    dlg.USBNotify1->Deliver(true);
    ASSERT_TRUE(refreshed.wait(5000));
    EXPECT_EQ(dlg.cbPorts->currentText(), kRs485.FrendlyName);
    EXPECT_EQ(dlg.SelectedPort().DevicePath, kRs485.DevicePath);
    EXPECT_EQ(refreshed.count(), 3);
}

namespace {
// The seven values DoConnection edits in place. The defaults name kProbe's path, with a COM number
// that kProbe does not have.
struct Values
{
    int number = 5;
    int type = 1;
    QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0");
    QString imei = QStringLiteral("356938035643809");
    bool imeiMode = true;
    QString tcp = QStringLiteral("10.0.0.7:5000");
    QString modem = QStringLiteral("AT&F");

    bool Run(QWidget* parent = nullptr)
    {
        return DoConnection(number, type, path, imei, imeiMode, tcp, modem, parent);
    }
    // The defaulted comparison covers all seven members, which is what the cancel test needs.
    bool operator==(const Values&) const = default;
};
} // namespace

TEST(ConnectionDialog, CancelLeavesAllSevenValues)
{
    PortWorld world;
    world.ports = {kProbe, kRs485};
    Values v;
    const Values before = v;
    bool seen = false;
    // WhenModal must be armed before Run, because Run blocks inside exec. The poll then fires from
    // exec's event loop. seen proves that the dialog actually appeared.
    WhenModal<TfrmConnection>(
        [](TfrmConnection* d) {
            // Edit everything, then cancel.
            d->cbType->setCurrentIndex(3);
            d->edTcp->setText(QStringLiteral("1.2.3.4:1"));
            d->cbPorts->setCurrentIndex(2);
            emit d->cbPorts->activated(2);
            d->edImei->setText(QStringLiteral("1"));
            d->cbImeiMode->setChecked(false);
            d->edModem->setText(QStringLiteral("ATZ"));
            QTest::mouseClick(d->butCancel, Qt::LeftButton);
        },
        &seen);
    EXPECT_FALSE(v.Run());
    EXPECT_TRUE(seen);
    // Cancel writes nothing back, although every field was edited.
    EXPECT_TRUE(v == before);
}

TEST(ConnectionDialog, OkWritesBackTheEditedValues)
{
    PortWorld world;
    world.ports = {kProbe, kRs485};
    Values v;
    bool seen = false;
    WhenModal<TfrmConnection>(
        [](TfrmConnection* d) {
            EXPECT_EQ(d->cbType->currentIndex(), 1);
            // The stored number 5 matches no listed port, so the path decides.
            EXPECT_EQ(d->cbPorts->currentText(), kProbe.FrendlyName); // by the remembered path
            EXPECT_EQ(d->edTcp->text(), QStringLiteral("10.0.0.7:5000"));
            d->cbType->setCurrentIndex(2);
            d->cbPorts->setCurrentIndex(2);
            emit d->cbPorts->activated(2);
            d->edModem->setText(QStringLiteral("ATZ"));
            QTest::mouseClick(d->butOk, Qt::LeftButton);
        },
        &seen);
    ASSERT_TRUE(v.Run());
    EXPECT_TRUE(seen);
    EXPECT_EQ(v.type, 2);
    EXPECT_EQ(v.path, kRs485.DevicePath);
    // The newly chosen kRs485 has no COM number, so the number written back is -1, replacing the
    // old 5.
    EXPECT_EQ(v.number, -1);
    EXPECT_EQ(v.modem, QStringLiteral("ATZ"));
    // Fields left untouched come back unchanged.
    EXPECT_EQ(v.imei, QStringLiteral("356938035643809"));
    EXPECT_TRUE(v.imeiMode);
    EXPECT_EQ(v.tcp, QStringLiteral("10.0.0.7:5000"));
}

TEST(ConnectionDialog, OkOnThePlaceholderGivesNoPort)
{
    PortWorld world;
    world.ports = {kProbe};
    Values v;
    // Neither this path nor number 9 matches a listed port, so the dialog opens on the
    // placeholder.
    v.path = QStringLiteral("/dev/serial/by-id/unplugged");
    v.number = 9;
    bool seen = false;
    WhenModal<TfrmConnection>(
        [](TfrmConnection* d) {
            EXPECT_EQ(d->cbPorts->currentIndex(), 0);
            QTest::mouseClick(d->butOk, Qt::LeftButton);
        },
        &seen);
    ASSERT_TRUE(v.Run());
    // OK on the placeholder clears both the number and the path but keeps the type.
    EXPECT_EQ(v.number, -1);
    EXPECT_EQ(v.path, QString());
    EXPECT_EQ(v.type, 1);
}

TEST(ConnectionDialog, PortOnlyModeHidesTheRestAndReturnsNoType)
{
    PortWorld world;
    world.ports = {kProbe, kRs485};
    Values v;
    // A type of -1 asks for port-only mode.
    v.type = -1;
    v.path = kRs485.DevicePath;
    bool seen = false;
    WhenModal<TfrmConnection>(
        [](TfrmConnection* d) {
            EXPECT_TRUE(d->OnlySelectPort());
            // The dialog is shown under exec here, so isVisible is a valid check, unlike in the
            // controls test.
            for (QWidget* w :
                 {static_cast<QWidget*>(d->Label2), static_cast<QWidget*>(d->cbType),
                  static_cast<QWidget*>(d->cbImeiMode), static_cast<QWidget*>(d->edImei),
                  static_cast<QWidget*>(d->Label3), static_cast<QWidget*>(d->edModem),
                  static_cast<QWidget*>(d->labTcp), static_cast<QWidget*>(d->edTcp)})
                EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
            EXPECT_TRUE(d->cbPorts->isVisible());
            EXPECT_TRUE(d->labSerial->isVisible());
            EXPECT_EQ(d->cbPorts->currentText(), kRs485.FrendlyName);
            d->cbPorts->setCurrentIndex(1);
            emit d->cbPorts->activated(1);
            QTest::mouseClick(d->butOk, Qt::LeftButton);
        },
        &seen);
    ASSERT_TRUE(v.Run());
    EXPECT_TRUE(seen);
    // The type stays -1 and only the port choice is written back.
    EXPECT_EQ(v.type, -1);
    EXPECT_EQ(v.path, kProbe.DevicePath);
}
