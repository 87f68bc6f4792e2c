#pragma once

// Texts from outside (a value, an address, a password, an IMEI) that must never reach a meter:
// each would change what a frame says, or be changed on its way out.

#include "ElectricMeterJobsCommands.h"

#include <QList>
#include <QString>

struct TUnsafeText
{
    const char* Name;
    QString Text;
};

// The value that, written to 0.8.6.255, closes its own frame with a valid check character and
// adds a second write that opens the relay (10.0.103.255 := 00).
inline QString RelayOpeningValue()
{
    const QString first = QStringLiteral("\001W1\002000806FF(1)\003");
    return QStringLiteral("1)\003") + QChar(CalcBcc(first)) +
           QStringLiteral("\001W1\0020A0067FF(00");
}

inline QList<TUnsafeText> UnsafeTexts()
{
    return {
        {"a second frame that opens the relay", RelayOpeningValue()},
        {"CR LF", QStringLiteral("12\r\n34")},
        {"ETX", QStringLiteral("12\00334")},
        {"SOH", QStringLiteral("\001")},
        {"STX", QStringLiteral("1\002")},
        {"EOT", QStringLiteral("1\004")},
        {"ACK", QStringLiteral("\0061")},
        {"NAK", QStringLiteral("1\025")},
        {"opening bracket", QStringLiteral("1(2")},
        {"closing bracket", QStringLiteral("1)2")},
        {"slash", QStringLiteral("12/34")},
        {"exclamation mark", QStringLiteral("12!")},
        {"DEL", QStringLiteral("1\177")},
        {"a umlaut (sent as d)", QStringLiteral("1\u00e42")},
        {"e acute (sent as i)", QStringLiteral("\u00e9")},
        {"Cyrillic", QStringLiteral("\u043f\u0430\u0440\u043e\u043b\u044c")},
    };
}
