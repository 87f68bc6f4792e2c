#pragma once

// A filled parameter file and a small LCD configuration for the editor tests.

#include "WriteEditors.h"
#include "WriterTestSupport.h"
#include "lcdfile.h"
#include "sbnfile.h"

#include <QSignalSpy>

#include <memory>

inline int ThisYear()
{
    int y = 0, m = 0, d = 0;
    DecodeDate(Today(), y, m, d);
    return y;
}

inline TDateTime At(int hour, int minute = 0)
{
    return EncodeTime(hour, minute, 0);
}

// Two meter types. Menus 1 and 3 both have a frame with code 2, so a frame
// is known by its menu and code together.
inline std::unique_ptr<TLCDFile> SampleLCD()
{
    auto f = std::make_unique<TLCDFile>();
    TItem* energy = f->AddMenu(10, 1, QStringLiteral("Энергия"));
    TItem* net = f->AddMenu(20, 3, QStringLiteral("Сеть"));
    TItem* total = f->AddFrame(100, 1, QStringLiteral("Сумма"));
    TItem* t1 = f->AddFrame(101, 2, QStringLiteral("Тариф 1"));
    TItem* volts = f->AddFrame(102, 2, QStringLiteral("Напряжение"));
    TItem* amps = f->AddFrame(103, 5, QStringLiteral("Ток"));
    TConfig& one = f->AddConfig(QStringLiteral("SARN-1"));
    one.menus.push_back({energy, {total, t1}});
    one.menus.push_back({net, {volts, amps}});
    f->AddConfig(QStringLiteral("SARN-E")).menus.push_back({energy, {total}});
    return f;
}

// Three scripts (the third with the ten lines a file can hold and a meter
// cannot take), a calendar naming all three, special days, an LCD sequence
// with a frame the meter type does not list, and two addresses. Dates lie in
// this year and the calendar is in the grid's order, so that a trip through
// the tables gives the same bytes.
inline void FillFile(TSBNFile& file)
{
    file.SetScaleRecord(0, MakeScript({{At(7), 1}, {At(23), 2}}));
    file.SetScaleRecord(1, MakeScript({{At(0), 3}, {At(8, 30), 1}, {At(20), 4}}));
    TScaleRecord ten;
    for (int i = 0; i < 10; ++i)
        ten.ScaleLines[size_t(i)] = {At(i * 2), uint8_t(1 + i % 4)};
    file.SetScaleRecord(2, ten);
    const int year = ThisYear();
    file.SetCalendarLine(0, {EncodeDate(year, 3, 1), 1, 2, 2});
    file.SetCalendarLine(1, {EncodeDate(year, 4, 15), 2, 3, 3});
    file.SetCalendarLine(2, {EncodeDate(year, 10, 20), 3, 1, 2});
    file.SetSpecDayLines(0, {EncodeDate(year, 1, 1), 2});
    file.SetSpecDayLines(1, {EncodeDate(year, 5, 9), 3});
    file.SetSpecDayLines(2, {EncodeDate(year, 12, 31), 1});
    file.SetFrameLines(0, {1, 1, 4});
    file.SetFrameLines(1, {3, 2, 10});
    file.SetFrameLines(2, {1, 2, 6});
    file.SetFrameLines(3, {3, 9, 5}); // frame 9 of menu 3: not in SARN-1
    file.SetAddress(TStringList(QStringList{QStringLiteral("12345678"), QStringLiteral("00000042")}));
    file.SetMeterType(QStringLiteral("SARN-1"));
}

struct TEditorsFixture
{
    TSBNFile File;
    std::unique_ptr<TLCDFile> LCD = SampleLCD();
    TWriteEditors Ed;
    QSignalSpy Errors{&Ed, &TWriteEditors::editError};

    TEditorsFixture()
    {
        Ed.SetFile(&File);
        Ed.SetLCDFile(LCD.get());
    }

    // The file filled and shown in the tables.
    void Load()
    {
        FillFile(File);
        Ed.ApplyMeterType(File.MeterType());
        Ed.FileToGrids();
        File.ResetChange();
    }

    // Selects the script with this number in the list.
    void SelectScript(int num)
    {
        Ed.memScales.LocateField(scNUM, num);
    }

    QString LastErrorText() const
    {
        return Errors.isEmpty() ? QString() : Errors.last().at(0).toString();
    }
};
