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

// Claims the port for owner (any stable address: the object that opens it). False
// when a holder of the other kind holds it, with that kind in heldBy; two holders
// of one kind (two meter components) are left to the system, as before. An owner
// holds at most one port: a claim first releases what owner held.
bool ClaimPort(const QString& portName, TPortHolder holder, const void* owner,
               TPortHolder* heldBy = nullptr);
// Releases what owner holds (nothing when it holds nothing).
void ReleasePort(const void* owner);
// Who holds the port, if anybody.
std::optional<TPortHolder> PortHolder(const QString& portName);
