#pragma once

// Which serial ports a part of this program holds open. The meter session and
// the writer's serial terminal each have their own port object; the system does
// not stop one process from opening the same device twice (and never stops the
// superuser), so both claim a port here before they open it and refuse one that
// the other holds. Safe to call from any thread.

#include <QString>

#include <optional>

enum class TPortHolder
{
    MeterSession, // a TElectricMeter has the port open
    Terminal,     // the serial terminal has the port open
};

// The form under which two names of one device compare equal: a name without a
// folder is taken in /dev (as the serial port opens it) and links are resolved,
// so "ttyUSB0", "/dev/ttyUSB0" and its /dev/serial/by-id link give one key.
QString PortHoldKey(const QString& portName);

// Claims the port for owner (any stable address: the object that opens it). True
// when it was free or owner already held it; false when another owner holds it,
// with that owner's kind in heldBy. An owner holds at most one port: a new claim
// releases its previous one.
bool ClaimPort(const QString& portName, TPortHolder holder, const void* owner,
               TPortHolder* heldBy = nullptr);
// Releases what owner holds (nothing when it holds nothing).
void ReleasePort(const void* owner);
// Who holds the port, if anybody.
std::optional<TPortHolder> PortHolder(const QString& portName);
