#pragma once

// The connection dialog: connection type, serial port (refreshed when a USB
// device comes or goes, keeping the user's port selected), modem
// initialisation, TCP address and gateway IMEI.

#include "EnumPorts.h"

#include <QDialog>
#include <QFutureWatcher>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TUSBNotify;

// Remembered between refreshes of the port list and between dialogs.
extern int LastPortNumber;
extern QString LastPortPath;

class TfrmConnection : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmConnection(QWidget* parent = nullptr);
    ~TfrmConnection() override;

    // Port-only mode: the type, the modem string and the IMEI are hidden.
    bool OnlySelectPort() const { return FOnlySelectPort; }
    void SetOnlySelectPort(bool value);

    // Refills the port list (placeholder first) and selects the port at path,
    // else the one with that number, else the placeholder.
    void FillPorts(int number, const QString& path);
    // The same with ports already enumerated (nothing: enumeration unavailable).
    void FillPorts(std::optional<TPortList> ports, int number, const QString& path);
    // What a USB arrival or removal does: after the burst of device reports
    // has settled, the ports are enumerated off the event loop and the list
    // is refilled with LastPortNumber/LastPortPath; portsRefreshed follows.
    void RefreshPorts();
    void UpdateControls();
    // The port of the selected entry (the placeholder: number -1, no path).
    TPort SelectedPort() const;

    QComboBox* cbType = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cbPorts = nullptr;
    QLabel* labSerial = nullptr;
    QLabel* labTcp = nullptr;
    QLineEdit* edTcp = nullptr;
    QLineEdit* edModem = nullptr;
    QLabel* labModemError = nullptr; // why the modem string was refused
    QCheckBox* cbImeiMode = nullptr;
    QLineEdit* edImei = nullptr;
    QPushButton* butOk = nullptr;
    QPushButton* butCancel = nullptr;
    TUSBNotify* USBNotify1 = nullptr;

signals:
    void portsRefreshed();

private:
    void StartEnumeration();
    void cbPortsSelect();
    void cbImeiModeClick();
    void butOkClick();

    bool FOnlySelectPort = false;
    QTimer* FRefreshTimer = nullptr;
    QFutureWatcher<std::optional<TPortList>>* FEnumeration = nullptr;
    bool FRefreshAgain = false;
    TPortList FPorts; // entry i + 1 of cbPorts is FPorts[i]; entry 0 is the placeholder
};

// Shows the dialog modally with these values. "Запомнить" writes the edited
// values back and returns true; cancel returns false and leaves every argument
// as it was. connectionType -1 opens it in port-only mode (and -1 comes back).
bool DoConnection(int& portNumber, int& connectionType, QString& portPath, QString& imei,
                  bool& imeiMode, QString& tcpAddress, QString& modemInit,
                  QWidget* parent = nullptr);

// What the programs show where a text names the port by number ("Порт №%s"):
// the number where the platform has numbered ports, else the port's name.
QString PortNumberText(int number, const QString& path);
