#pragma once

// The serial ports present in the system, with a display name, the path that
// opens the port, the number of a "COM n" name and the adapter's serial number.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct TPort
{
    // Adapter serial number, or "Нет данных" when the port has none.
    QString Serial;
    // The path the serial transport opens. On Linux the stable
    // /dev/serial/by-id link when one exists (it survives re-plugging),
    // otherwise the device node.
    QString DevicePath;
    // Display name: the device's description followed by the port name in
    // brackets, e.g. "FT232R USB UART (ttyUSB0)".
    QString FrendlyName;
    // Not filled by the enumeration.
    QString Name;
    // The number of a "COM n" port, -1 where the platform has no such names.
    int Number = -1;
    // The device node (/dev/ttyUSB0); equal to DevicePath when there is no link.
    QString SystemLocation;
};

// Ports in the order they were found.
using TPortList = std::vector<TPort>;

// Every serial port present, or nothing when ports cannot be enumerated.
std::optional<TPortList> EnumAllPorts();
// The index of the port a stored port names: the one at path (its DevicePath
// or its device node, letters compared without regard to case), else the one
// with that number (-1: none); -1 when no port of the list matches. Every
// place that looks for a stored port in a list uses this one rule.
int FindPort(const TPortList& list, int number, const QString& path);
// Whether a port of the list has that number.
bool PortExists(const TPortList& list, int number);
// Whether a port with that path (its DevicePath, or its device node) is
// present, letters compared without regard to case.
bool PortAvailable(const QString& path);
// Forgets the list (harmless on an absent one).
void FreePortsList(std::optional<TPortList>& list);

// The number after the first "COM" of a display name such as
// "USB Serial Port (COM5)": up to four characters after it, the last of which
// (the closing bracket) is dropped; -1 when that is not a number.
int PortNumberFromName(const QString& name);
// The adapter serial number carried by a device path: the part after the last
// "#" before the interface-class part of a device-interface path
// ("\\?\USB#VID_0403&PID_6001#A600ABCD#{...}"), or the serial of a Linux
// /dev/serial/by-id link ("usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0");
// empty when the path carries none.
QString SerialFromDevicePath(const QString& path);

// The literal shown where a port has no serial number.
QString NoDataText();

// Replaces where EnumAllPorts takes its ports from (an empty function restores
// the system's). Tests and demonstrations use it.
using TPortSource = std::function<std::optional<TPortList>()>;
void SetPortSource(TPortSource source);
