#pragma once

// Helpers of the writer tests: small documents, and parameter files of every
// version built byte by byte.

#include "password.h"
#include "sbnfile.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

#include <bit>

#include <initializer_list>
#include <utility>

// A script whose first lines are the given (time, tariff) pairs.
inline TScaleRecord MakeScript(std::initializer_list<std::pair<TDateTime, uint8_t>> lines)
{
    TScaleRecord r;
    int i = 0;
    for (const auto& [time, tariff] : lines)
        r.ScaleLines[size_t(i++)] = {time, tariff};
    return r;
}

// A document that differs from the emulator's defaults in every list and
// setting; the daylight-saving rule and the power limit's factor are the test's.
inline void FillWriteDocument(TSBNFile& f, bool dst, int32_t powerCoef)
{
    f.SetScaleRecord(0, MakeScript({{EncodeTime(0, 0, 0), 3}, {EncodeTime(7, 0, 0), 1}}));
    f.SetScaleRecord(1, MakeScript({{EncodeTime(0, 0, 0), 2}, {EncodeTime(8, 30, 0), 4}}));
    f.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 1, 2, 2});
    f.SetCalendarLine(1, {EncodeDate(2024, 4, 15), 2, 2, 1});
    f.SetSpecDayLines(0, {EncodeDate(2024, 5, 9), 2});
    f.SetFrameLines(0, {1, 1, 10});
    f.SetFrameLines(1, {3, 12, 5});
    f.SetTimeZoneChange(dst);
    f.SetFixDate({25, 6});
    f.SetMeasurePeriod(15);
    f.SetConfigByte(0x25);
    f.SetVoltageMaxLimit({true, 260, 30, 0});
    f.SetVoltageMinLimit({true, 180, 30, 0});
    f.SetActivePowerMaxLimit({true, 6000, 60, powerCoef});
    f.SetActiveEnergyMaxLimit({true, 700, 0, 80});
}

// Builds a parameter file byte by byte, independently of the writer's code.
struct TBytes
{
    QByteArray b;
    TBytes& i32(int32_t v)
    {
        char x[4];
        qToLittleEndian<qint32>(v, x);
        b.append(x, 4);
        return *this;
    }
    TBytes& u8(int v)
    {
        b.append(char(v));
        return *this;
    }
    TBytes& f64(double v)
    {
        char x[8];
        qToLittleEndian<quint64>(std::bit_cast<quint64>(v), x);
        b.append(x, 8);
        return *this;
    }
    TBytes& str(const QString& s)
    {
        i32(int32_t(s.size()));
        for (QChar c : s) {
            b.append(char(c.unicode() & 0xFF));
            b.append(char(c.unicode() >> 8));
        }
        return *this;
    }
    TBytes& zeros(int n)
    {
        b.append(n, '\0');
        return *this;
    }
};

inline const QByteArray Signature("Sarn SBN File\r\n\x1B\x1B", 17);

struct TOldFile
{
    int Version = 9;
    int ConfigByte = 0x21;
    bool TimeZoneChange = true;
    TDateTime Clock = EncodeDateTime(2023, 6, 15, 12, 30, 0);
    int ScriptTariff = 3; // one script whose first line is 07:00, this tariff
    int SpecDayYear = 2024, SpecDayMonth = 5, SpecDayDay = 9, SpecDayScale = 1;
    int Measure = 15;
    QString MeterType = QStringLiteral("SARNKT301");
    QString Addresses = QStringLiteral("00000001\r\n00000002\r\n");
    bool StorePassword = true;
    QString Password = QStringLiteral("12345678");
};

// A file of t.Version with one script, one calendar line, one special day,
// one LCD line and the fields of that version.
inline QByteArray OldFile(const TOldFile& t)
{
    TBytes f;
    f.b = Signature;
    f.i32(t.Version).u8(t.ConfigByte).u8(t.TimeZoneChange ? 1 : 0);
    f.u8(1).f64(t.Clock).i32(3); // date-time record: by user, clock, 3 h
    f.u8(25).u8(6);              // fixation on the 25th at 06 h
    f.i32(1);
    f.f64(EncodeTime(7, 0, 0)).u8(t.ScriptTariff).zeros(9 * 12);
    f.zeros(117);
    f.f64(EncodeDate(2023, 4, 1)).u8(1).u8(1).u8(1).zeros(11 * 11);
    f.f64(EncodeDate(t.SpecDayYear, t.SpecDayMonth, t.SpecDayDay)).u8(t.SpecDayScale);
    // The empty special days as they are after a load: 30 December of that year.
    for (int i = 1; i < 32; ++i)
        f.f64(EncodeDate(t.SpecDayYear, 12, 30)).u8(0);
    f.u8(1).u8(2).u8(10).zeros(3 * 15);
    if (t.Version >= 2)
        f.u8(t.Measure);
    if (t.Version >= 3 && t.Version <= 5) {
        f.u8(1).i32(5000).i32(60);
        f.u8(1).i32(250).i32(10);
    } else if (t.Version >= 6) {
        f.u8(1).i32(6000).i32(30).i32(80); // power max
        f.u8(1).i32(180).i32(20).i32(0);   // voltage min
        f.u8(0).i32(260).i32(15).i32(0);   // voltage max
        f.u8(1).i32(4000).i32(0).i32(70);  // energy max
    }
    if (t.Version >= 4)
        f.str(t.MeterType);
    if (t.Version >= 5)
        f.str(QStringLiteral("ATZ"))
            .str(QStringLiteral("+79001234567"))
            .str(QStringLiteral("10.0.0.5:4001"))
            .i32(3)
            .i32(4)
            .str(QStringLiteral("/dev/ttyUSB0"));
    if (t.Version >= 7) {
        f.str(t.Addresses).u8(t.StorePassword ? 1 : 0);
        if (t.StorePassword)
            f.str(proc_encr(t.Password, ParameterPasswordKey));
    }
    if (t.Version >= 8)
        f.u8(1).str(QStringLiteral("356938035643809"));
    if (t.Version >= 9)
        f.str(QStringLiteral("memo")).str(QStringLiteral("Model=301.2001")).u8(3);
    return f.b;
}
