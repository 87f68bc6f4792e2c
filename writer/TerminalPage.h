#pragma once

// The writer's page "Терминал": the terminal view on a serial port of its own,
// independent of the meter connection, with the actions to open and close the
// port, to set it up and to clear the screen; and the port's settings dialog.

#include <QDialog>
#include <QSerialPort>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QSettings;
class QToolBar;
class TTerminalView;

// The terminal port's settings. The defaults: the first port present, 9600 Bd,
// 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS off; local
// echo on and a line feed sent after each carriage return.
struct TTerminalPortSettings
{
    QString Port; // the device path the port opens
    qint32 BaudRate = 9600;
    QSerialPort::DataBits DataBits = QSerialPort::Data8;
    QSerialPort::Parity Parity = QSerialPort::NoParity;
    QSerialPort::StopBits StopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl FlowControl = QSerialPort::NoFlowControl;
    bool DTR = false;
    bool RTS = false;
    bool LocalEcho = true;
    bool SendLF = true;

    // The defaults with Port set to the first port present (empty when there is none).
    static TTerminalPortSettings Defaults();
    // Reads the settings from group of settings; a value that is missing or not valid
    // keeps its value from Defaults().
    static TTerminalPortSettings Load(QSettings& settings, const QString& group);
    void Save(QSettings& settings, const QString& group) const;

    bool operator==(const TTerminalPortSettings&) const = default;
};

// Value names inside the group the caller gives.
namespace TerminalSettingsKeys {
inline constexpr char Port[] = "Port";
inline constexpr char BaudRate[] = "BaudRate";
inline constexpr char DataBits[] = "DataBits";
inline constexpr char Parity[] = "Parity";
inline constexpr char StopBits[] = "StopBits";
inline constexpr char FlowControl[] = "FlowControl";
inline constexpr char DTR[] = "DTR";
inline constexpr char RTS[] = "RTS";
inline constexpr char LocalEcho[] = "LocalEcho";
inline constexpr char SendLF[] = "SendLF";
} // namespace TerminalSettingsKeys

// The group the writer keeps the terminal port's settings in.
inline constexpr char TerminalSettingsGroup[] = "Terminal";

class TfrmTerminalPort : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmTerminalPort(QWidget* parent = nullptr);

    void SetSettings(const TTerminalPortSettings& settings);
    // The edited values; the port is the typed path when it is not one of the list.
    TTerminalPortSettings Settings() const;

    QComboBox* cbPort = nullptr;
    QComboBox* cbBaudRate = nullptr;
    QComboBox* cbDataBits = nullptr;
    QComboBox* cbParity = nullptr;
    QComboBox* cbStopBits = nullptr;
    QComboBox* cbFlowControl = nullptr;
    QCheckBox* cbDTR = nullptr;
    QCheckBox* cbRTS = nullptr;
    QCheckBox* cbLocalEcho = nullptr;
    QCheckBox* cbSendLF = nullptr;

private:
    void UpdateControls();
    void Accept();
};

// Shows the settings dialog modally; OK writes the edited values back and returns true.
bool EditTerminalPort(TTerminalPortSettings& settings, QWidget* parent = nullptr);

class TTerminalPage : public QWidget
{
    Q_OBJECT
public:
    explicit TTerminalPage(QWidget* parent = nullptr);
    ~TTerminalPage() override;

    TTerminalView* View() const { return FView; }
    QSerialPort* Port() const { return FPort; }
    bool PortOpen() const;

    const TTerminalPortSettings& Settings() const { return FSettings; }
    // Applies at the next open.
    void SetSettings(const TTerminalPortSettings& settings);
    void LoadSettings(QSettings& settings, const QString& group);
    void SaveSettings(QSettings& settings, const QString& group) const;

    // Opens the port with the settings; a failure (the port held by a meter session, absent
    // or refused by the system) is shown through ShowMessage and the port stays closed.
    bool OpenPort();
    void ClosePort();
    // Enables Open and the settings while the port is closed, Close while it is open.
    void UpdateTerminalActions();

    // Every message the page shows to the user goes through here; by default a warning box.
    std::function<void(const QString& text)> ShowMessage;
    // Asks for the settings (EditTerminalPort by default); tests replace it.
    std::function<bool(TTerminalPortSettings& settings)> AskSettings;

    QAction* actTerminalOpen = nullptr;
    QAction* actTerminalClose = nullptr;
    QAction* actTerminalOptions = nullptr;
    QAction* actTerminalClear = nullptr;
    QToolBar* ToolBar = nullptr;

signals:
    // The port opened or closed (also when it went away).
    void portStateChanged(bool open);

private:
    void actTerminalOpenExecute();
    void actTerminalCloseExecute();
    void actTerminalOptionsExecute();
    void actTerminalClearExecute();
    void PortReadyRead();
    void PortError(QSerialPort::SerialPortError error);
    void ApplyScreenOptions();

    TTerminalView* FView = nullptr; // child
    QSerialPort* FPort = nullptr;   // child
    TTerminalPortSettings FSettings;
    QString FOpenedName; // the name the open port was opened by
};
