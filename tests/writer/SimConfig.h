#pragma once

// A meter emulator set up to differ from the defaults in every setting the
// writer writes, and what it stores, for comparing two meters.

#include "MeterSim.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <utility>

// What the meter stores, without the journal and the clock a write moves.
inline std::string StoredSettings(const sarn::sim::MeterSim& s)
{
    QJsonObject stored = s.saveState();
    stored.remove(QStringLiteral("events"));
    stored.remove(QStringLiteral("clockOffsetMs"));
    return QJsonDocument(stored).toJson().toStdString();
}

// One of the meter's stored settings.
inline QString Stored(const sarn::sim::MeterSim& meter, const char* key)
{
    return meter.saveState()
        .value(QLatin1String("settings"))
        .toObject()
        .value(QLatin1String(key))
        .toString();
}

// Every setting of the meter differs from the emulator's defaults; the
// scripts in use are 1 and 2, as a file read from a meter numbers them.
inline void Reconfigure(sarn::sim::MeterSim& s)
{
    QByteArrayList calendar(12, "0000000000");
    calendar[0] = "0101010202";
    calendar[1] = "0415020201";
    QByteArrayList days(32, "000000");
    days[0] = "050902";
    days[5] = "123101";
    QByteArrayList lcd(16, "000000");
    lcd[0] = "010110";
    lcd[1] = "031205";
    lcd[2] = "020104";
    const std::pair<const char*, QByteArray> writes[] = {
        {"0A0164FF", "000002,063003,180004,220001,000000,000000,000000,000000"},
        {"0A0264FF", "000001,120003,000000,000000,000000,000000,000000,000000"},
        {"0D0000FF", calendar.join(',')},
        {"0B0000FF", days.join(',')},
        {"150002FF", lcd.join(',')},
        {"000800FF", "15"},
        {"000802FF", "00"},
        {"000806FF", "2506"},
        {"150004FF", "2500"},
        {"0C230000", "0104"},
        {"0C2C0000", "001E"},
        {"0C1F0000", "00AA"},
        {"0C2B0000", "001E"},
        {"0F230000", "1770"},
        {"0F2C0000", "0078"},
        {"000502FF", "00000700"},
        {"0F260001", "50"},
    };
    for (const auto& [code, value] : writes)
        ASSERT_TRUE(s.write(code, value).ok()) << code;
}

// Every session on the meter ended with its closing break: each sign-on is
// followed by a break frame before the next sign-on and at the end.
inline bool EverySessionClosed(const sarn::sim::MeterSim& s)
{
    bool open = false;
    for (const sarn::sim::TranscriptEntry& e : s.transcript()) {
        if (e.kind != sarn::sim::TranscriptEntry::Kind::ToMeter)
            continue;
        if (e.bytes.contains("/?")) {
            if (open)
                return false;
            open = true;
        } else if (e.bytes.contains("\x01" "B0\x03")) {
            open = false;
        }
    }
    return !open;
}
