// The values a write would send, checked before any session: each field out
// of its editor's range is named with the range, a switched-off limit is not
// checked, nothing is changed in the file.

#include "WriteCheck.h"
#include "WriteController.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A file every write accepts.
TSBNFile Valid()
{
    // Every value here is in range. Limit records are {on, value, seconds, coefficient}, the
    // date-time record is {user date, instant, offset}, and the fixation record is {day, hour}.
    // Each case then edits one field of this file.
    TSBNFile f;
    f.SetScaleRecord(0, MakeScript({{EncodeTime(0, 0, 0), 1}, {EncodeTime(7, 0, 0), 2}}));
    f.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 1, 1, 1});
    f.SetSpecDayLines(0, {EncodeDate(2024, 5, 9), 1});
    f.SetFrameLines(0, {1, 2, 10});
    f.SetFixDate({25, 6});
    f.SetMeasurePeriod(15);
    f.SetDateTime({false, 0, 3});
    f.SetVoltageMaxLimit({true, 260, 30, 0});
    f.SetVoltageMinLimit({true, 180, 30, 0});
    f.SetActivePowerMaxLimit({true, 65000, 3600, 0});
    f.SetActiveEnergyMaxLimit({true, 65000, 0, 99});
    return f;
}

// One case: an edit applied to Valid() and the message expected from it.
struct FileCase
{
    const char* What;
    std::function<void(TSBNFile&)> Edit;
    // The field the message names (its Russian text) and a part of the range; nullptr: accepted.
    const char16_t* Field;
    const char* Range;
};

TEST(WriteCheck, EveryFieldOutsideItsEditorsRangeIsNamedWithTheRange)
{
    // Wraps a TSBNFile setter and a record into an edit, so that each limit case fits in one row.
    const auto limit = [](auto set, TLimitRecord r) {
        return [set, r](TSBNFile& f) { (f.*set)(r); };
    };
    // Voltage max accepts 0 as switched off but refuses 100 and 70000. A switched-off record is
    // not checked, whatever it holds, even -1. The minimum accepts 0 seconds but refuses 5000. An
    // offset of -12 and the user date 2099 are accepted.
    const FileCase cases[] = {
        {"a valid file", [](TSBNFile&) {}, nullptr, nullptr},
        {"voltage max 100", limit(&TSBNFile::SetVoltageMaxLimit, {true, 100, 30, 0}), u"максимум",
         "253…420"},
        {"voltage max 70000", limit(&TSBNFile::SetVoltageMaxLimit, {true, 70000, 30, 0}),
         u"максимум", "253…420"},
        {"voltage max 0 (off by value)", limit(&TSBNFile::SetVoltageMaxLimit, {true, 0, 30, 0}),
         nullptr, nullptr},
        {"voltage max 100 switched off", limit(&TSBNFile::SetVoltageMaxLimit, {false, 100, 0, 0}),
         nullptr, nullptr},
        {"voltage min 65535", limit(&TSBNFile::SetVoltageMinLimit, {true, 65535, 30, 0}),
         u"минимум", "0…207"},
        {"voltage seconds 0", limit(&TSBNFile::SetVoltageMaxLimit, {true, 260, 0, 0}), u"время",
         "1…3600"},
        {"voltage min seconds 5000", limit(&TSBNFile::SetVoltageMinLimit, {true, 180, 5000, 0}),
         u"время минимума", "1…3600"},
        {"voltage min seconds 0 (the maximum's)",
         limit(&TSBNFile::SetVoltageMinLimit, {true, 180, 0, 0}), nullptr, nullptr},
        {"power 65001", limit(&TSBNFile::SetActivePowerMaxLimit, {true, 65001, 60, 0}), u"мощности",
         "0…65000"},
        {"power -5", limit(&TSBNFile::SetActivePowerMaxLimit, {true, -5, 60, 0}), u"мощности",
         "0…65000"},
        {"power seconds 5000", limit(&TSBNFile::SetActivePowerMaxLimit, {true, 6000, 5000, 0}),
         u"мощности: время", "1…3600"},
        {"energy 100000", limit(&TSBNFile::SetActiveEnergyMaxLimit, {true, 100000, 0, 90}),
         u"энергии", "0…65000"},
        {"energy coefficient 49", limit(&TSBNFile::SetActiveEnergyMaxLimit, {true, 700, 0, 49}),
         u"коэффициент", "50…99"},
        {"energy coefficient 120", limit(&TSBNFile::SetActiveEnergyMaxLimit, {true, 700, 0, 120}),
         u"коэффициент", "50…99"},
        {"energy off with junk", limit(&TSBNFile::SetActiveEnergyMaxLimit, {false, -1, 0, 0}),
         nullptr, nullptr},
        {"time zone 13",
         [](TSBNFile& f) {
             f.SetDateTime({false, 0, 13});
         },
         u"смещение", "-12…12"},
        {"time zone 1000",
         [](TSBNFile& f) {
             f.SetDateTime({false, 0, 1000});
         },
         u"смещение", "-12…12"},
        {"time zone -12",
         [](TSBNFile& f) {
             f.SetDateTime({false, 0, -12});
         },
         nullptr, nullptr},
        {"user date 2150",
         [](TSBNFile& f) {
             f.SetDateTime({true, EncodeDateTime(2150, 1, 1, 0, 0, 0), 0});
         },
         u"пользовательские", "2000…2099"},
        {"user date 2099",
         [](TSBNFile& f) {
             f.SetDateTime({true, EncodeDateTime(2099, 12, 31, 23, 0, 0), 0});
         },
         nullptr, nullptr},
        {"fixation day 0",
         [](TSBNFile& f) {
             f.SetFixDate({0, 5});
         },
         u"число", "1…31"},
        {"fixation day 32",
         [](TSBNFile& f) {
             f.SetFixDate({32, 5});
         },
         u"число", "1…31"},
        {"fixation hour 24",
         [](TSBNFile& f) {
             f.SetFixDate({25, 24});
         },
         u"час", "0…23"},
        {"fixation hour 99",
         [](TSBNFile& f) {
             f.SetFixDate({25, 99});
         },
         u"час", "0…23"},
        {"averaging 0", [](TSBNFile& f) { f.SetMeasurePeriod(0); }, u"Интервал усреднения", "1…60"},
        {"averaging 61", [](TSBNFile& f) { f.SetMeasurePeriod(61); }, u"Интервал усреднения",
         "1…60"},
        {"tariff 5",
         [](TSBNFile& f) {
             f.SetScaleRecord(0, MakeScript({{EncodeTime(0, 0, 0), 5}}));
         },
         u"№ тарифа", "1…4"},
        {"calendar names script 2 of 1",
         [](TSBNFile& f) {
             f.SetCalendarLine(3, {EncodeDate(2024, 6, 1), 1, 2, 1});
         },
         u"Календарь, строка 4", "скрипт 2"},
        {"special day names script 7 of 1",
         [](TSBNFile& f) {
             f.SetSpecDayLines(9, {EncodeDate(2024, 6, 1), 7});
         },
         u"Специальные дни, строка 10", "скрипт 7"},
        {"a ninth line of a script",
         [](TSBNFile& f) {
             TScaleRecord r = f.GetScaleRecord(0);
             r.ScaleLines[8] = {EncodeTime(23, 0, 0), 1};
             f.SetScaleRecord(0, r);
         },
         u"Скрипт № 1", "8"},
        {"LCD frame 100",
         [](TSBNFile& f) {
             f.SetFrameLines(2, {1, 100, 4});
         },
         u"ЖКИ, строка 3", "0…99"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSBNFile f = Valid();
        c.Edit(f);
        // The file's bytes before the check, kept to prove that the check does not write to the
        // file.
        const QByteArray before = f.SaveToBytes();
        const TWriteProblems problems = CheckParameterFile(f);
        EXPECT_EQ(f.SaveToBytes(), before) << "the check changes nothing";
        if (!c.Field) {
            EXPECT_TRUE(problems.isEmpty()) << WriteProblemsText(problems).toStdString();
            continue;
        }
        // A single edit must yield exactly one problem, so the valid rest of the file produces
        // none.
        ASSERT_EQ(problems.size(), 1) << WriteProblemsText(problems).toStdString();
        const QString field = QString::fromUtf16(c.Field);
        // Field and Text both name the field, and Text also quotes the allowed range.
        EXPECT_TRUE(problems[0].Field.contains(field)) << problems[0].Field.toStdString();
        EXPECT_TRUE(problems[0].Text.contains(field)) << problems[0].Text.toStdString();
        EXPECT_TRUE(problems[0].Text.contains(QString::fromUtf8(c.Range)))
            << problems[0].Text.toStdString();
        // The combined text holds each problem's own text.
        EXPECT_TRUE(WriteProblemsText(problems).contains(problems[0].Text));
    }
}

// Only the parts an action sends are checked: a bad limit does not stop a
// write of the fixation date.
TEST(WriteCheck, OnlyThePartsAnActionSendsAreChecked)
{
    TSBNFile f = Valid();
    f.SetActiveEnergyMaxLimit({true, 100000, 0, 90});
    // The scope flag limits the check: wpFix skips the energy limit, while wpEnergy, wpLimits and
    // the default scope each report it once.
    EXPECT_TRUE(CheckParameterFile(f, wpFix).isEmpty());
    EXPECT_EQ(CheckParameterFile(f, wpEnergy).size(), 1);
    EXPECT_EQ(CheckParameterFile(f, wpLimits).size(), 1);
    EXPECT_EQ(CheckParameterFile(f).size(), 1);
}

TEST(WriteCheck, AddressesAndTheWindowsBoxes)
{
    const struct
    {
        QStringList Addresses;
        int Problems;
    } lists[] = {
        {{""}, 0}, // the meter on the line
        {{"12345678"}, 0},
        {{"1", "00000002"}, 0},
        {{"123456789"}, 1},
        {{"00000001", "", "00000003"}, 1},
        {{"1/2"}, 1},
        {{"12(4)"}, 1},
        {{"1234567890", "x!"}, 2},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.Addresses.join(u'|').toStdString());
        // Each bad entry is one problem: nine or ten characters, an empty entry among others, "/",
        // brackets, or "x!". A single empty entry and short entries such as "1" pass.
        const TWriteProblems p = CheckAddressList(l.Addresses);
        EXPECT_EQ(p.size(), l.Problems) << WriteProblemsText(p).toStdString();
        for (const TWriteProblem& one : p)
            EXPECT_TRUE(one.Text.contains(QStringLiteral("1…8")));
    }
    // The problem text quotes the rejected address.
    EXPECT_TRUE(CheckAddressList({"123456789"})[0].Text.contains(QStringLiteral("123456789")));

    TWriteInputs in;
    // Default inputs, with nothing typed, give no problems.
    EXPECT_TRUE(CheckWriteInputs(in).isEmpty());
    in.NewAddress = QStringLiteral("1234567");
    in.FullPassword = QStringLiteral("1234567a");
    // The seven-character new address and the password with a letter each count as a problem here,
    // though CheckAddressList accepts a short address such as "1".
    EXPECT_EQ(CheckWriteInputs(in).size(), 2);
    // With wpDst neither the address nor the password is checked.
    EXPECT_TRUE(CheckWriteInputs(in, wpDst).isEmpty());

    // The power coefficient is the window's box, checked with a power limit that is on.
    TSBNFile f = Valid();
    TWriteInputs coef;
    coef.ActivePowerCoef = 120;
    // The coefficient 120 is checked only while the file's power limit is on: one problem while it
    // is on, none once it is off.
    EXPECT_EQ(CheckWrite(f, coef, {}, wpPower).size(), 1);
    f.SetActivePowerMaxLimit({false, 0, 0, 0});
    EXPECT_TRUE(CheckWrite(f, coef, {}, wpPower).isEmpty());
    // With the power limit off and wpAll, the nine-digit address is the only problem.
    EXPECT_EQ(CheckWrite(f, coef, {"123456789"}, wpAll).size(), 1);
}

} // namespace
