/*
 * Tests a binary archive reader-writer and the functions that copy an archive into and out of
 * in-memory reader tables. Test input is built byte by byte by a helper with its own little-endian
 * encoder, so a defect shared by the loader and the saver cannot hide. Load, save and round-trip
 * checks cover every version from 1 to 5, refusal texts, truncation and corruption at every
 * offset, and modem-setting and date-time limits. Further checks cover password scrambling, change
 * tracking, a save cut off part-way, and the advisory lock beside an archive. The document tests
 * open, save and create against a `TReaderData`, whose tables and status fields the copy must fill
 * or leave alone.
 */
#include "ReaderData.h"
#include "sbdfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <bit>
#include <csignal>
#include <sys/resource.h>

namespace {

// Writes the archive layout byte by byte, independently of TSBDFile's writer.
class TFileBytes
{
public:
    // Every archive starts with a 17-byte signature followed by a 32-bit version, which makes the
    // 21-byte header that all offsets in these tests count from.
    explicit TFileBytes(int version)
    {
        B.append("Sarn SBD File\r\n\x1b\x1b", 17);
        I32(version);
    }
    // Every value is appended in little-endian order, matching the layout the loader expects,
    // whatever the host byte order.
    void U8(uint8_t v) { B.append(char(v)); }
    void I32(int32_t v)
    {
        char x[4];
        qToLittleEndian<qint32>(v, x);
        B.append(x, 4);
    }
    // The double goes in as its raw IEEE-754 bits, so NaN and infinity payloads pass through
    // unchanged.
    void F64(double v)
    {
        char x[8];
        qToLittleEndian<quint64>(std::bit_cast<quint64>(v), x);
        B.append(x, 8);
    }
    // Strings are a 32-bit count of UTF-16 units and then two bytes per unit, so "123" takes 4 + 6
    // = 10 bytes.
    void Str(const QString& s)
    {
        I32(int32_t(s.size()));
        for (QChar c : s) {
            char x[2];
            qToLittleEndian<quint16>(c.unicode(), x);
            B.append(x, 2);
        }
    }
    // One energy line is a date-time and then 15 doubles base, base+1 … base+14, so 8 + 15 × 8 =
    // 128 bytes; with base 100 the last value is 114.
    void CurLine(double dt, double base)
    {
        F64(dt);
        for (int k = 0; k < 15; ++k)
            F64(base + k);
    }
    // A version-1 event is 13 bytes: time, type byte and a zero 32-bit field. From version 2 on, a
    // length byte and a fixed 64-byte note area follow, making 78 bytes whatever the note length.
    void Event(int version, double dt, uint8_t type, const QByteArray& note)
    {
        F64(dt);
        U8(type);
        I32(0);
        if (version >= 2) {
            U8(uint8_t(note.size()));
            B.append(note);
            // The filler is not 0 so that a loader reading past the length byte would show it in
            // the note.
            B.append(QByteArray(64 - note.size(), '\xAA')); // undefined filler
        }
    }
    QByteArray B;
};

// A date with a time of day proves that current lines keep the time while month and day lines are
// cut to midnight.
const TDateTime DayWithTime = EncodeDateTime(2024, 5, 17, 15, 20, 0);
const QByteArray NoteCp1251("\xd1\xe1\xee\xe9 A", 6); // "Сбой A"

// A file of any version with one line of each energy kind, two loads and two events.
QByteArray SampleFile(int version, bool storePassword = false)
{
    // Item order: currents, months and days (each a count plus lines), loads, events, phases,
    // address, memo, password flag, then the items each later version adds.
    TFileBytes f(version);
    f.I32(1);
    f.CurLine(DayWithTime, 100);
    f.I32(1);
    f.CurLine(DayWithTime, 200);
    f.I32(1);
    f.CurLine(DayWithTime, 300);
    f.I32(2);
    for (int i = 1; i <= 2; ++i) {
        f.F64(EncodeDate(2024, 5, 17) + i / 48.0);
        f.F64(i * 1.5);
        f.F64(i * 0.5);
        f.F64(i * 0.25);
    }
    f.I32(2);
    f.Event(version, DayWithTime, 100, NoteCp1251);
    f.Event(version, DayWithTime, 0, QByteArray());
    // The phases byte is 3, which the loads' maximum in the document tests depends on.
    f.U8(3);
    f.Str(QStringLiteral("123"));
    f.Str(QStringLiteral("Заметка"));
    // The flag decides alone whether a scrambled password string follows.
    f.U8(storePassword ? 1 : 0);
    if (storePassword)
        f.Str(ScramblePassword(QStringLiteral("777777")));
    // From version 3 on: modem initialisation, the string in the phone slot, TCP address,
    // connection type 3, port number 4 and port path.
    if (version >= 3) {
        f.Str(QStringLiteral("ATZ"));
        f.Str(QStringLiteral("+7900"));
        f.Str(QStringLiteral("10.0.0.1:4001"));
        f.I32(3);
        f.I32(4);
        f.Str(QStringLiteral("COM4"));
    }
    if (version >= 4)
        f.Str(QStringLiteral("MeterType=SARN\r\n"));
    // Version 5 adds a one-byte IMEI mode and the IMEI string.
    if (version >= 5) {
        f.U8(1);
        f.Str(QStringLiteral("356938035643809"));
    }
    return f.B;
}

TEST(SBDFile, EveryVersionLoadsWithTheItemsItCarries)
{
    // SCOPED_TRACE tags each failure with the version, so a failure in the loop names the layout
    // that broke.
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        TSBDFile f;
        QString error;
        ASSERT_TRUE(f.LoadFromBytes(SampleFile(version), error)) << error.toStdString();
        EXPECT_EQ(f.Version(), version);
        EXPECT_FALSE(f.IsNew());
        EXPECT_FALSE(f.Changed());

        ASSERT_EQ(f.CurrentsCount(), 1);
        EXPECT_EQ(f.Currents()[0].DateTime, DayWithTime) << "a current line keeps its time";
        // The fifteenth value of the current line, base 100 + 14, lands in ReactiveMinus[4].
        EXPECT_EQ(f.Currents()[0].ReactiveMinus[4], 114);
        ASSERT_EQ(f.MonthsCount(), 1);
        EXPECT_EQ(f.Months()[0].DateTime, EncodeDate(2024, 5, 17)) << "month lines load as midnight";
        EXPECT_EQ(f.Months()[0].Active[0], 200);
        EXPECT_EQ(f.Days()[0].DateTime, EncodeDate(2024, 5, 17)) << "day lines load as midnight";
        ASSERT_EQ(f.LoadsCount(), 2);
        // The second load line at 2/48 of a day after midnight, with 2 × 1.5, 2 × 0.5 and 2 ×
        // 0.25.
        EXPECT_EQ(f.Loads()[1], (TDataLine{EncodeDate(2024, 5, 17) + 2 / 48.0, 3.0, 1.0, 0.5}));

        ASSERT_EQ(f.EventsCount(), 2);
        EXPECT_EQ(f.Events()[0].EventType, 100);
        // A version-1 event has no note area, so its note is empty though the byte source held
        // one.
        EXPECT_EQ(f.Events()[0].NoteText(), version == 1 ? QString() : QStringLiteral("Сбой A"));

        EXPECT_EQ(f.Phases(), 3);
        EXPECT_EQ(f.Address(), QStringLiteral("123"));
        EXPECT_EQ(f.Memo(), QStringLiteral("Заметка"));
        EXPECT_EQ(f.ModemInit(), version >= 3 ? QStringLiteral("ATZ") : QString());
        EXPECT_EQ(f.TCPAddress(), version >= 3 ? QStringLiteral("10.0.0.1:4001") : QString());
        EXPECT_EQ(f.ConnectionType(), version >= 3 ? 3 : 0);
        // Files before version 3 leave the port number at -1 and the connection type at 0, the
        // defaults of a new object.
        EXPECT_EQ(f.PortNumber(), version >= 3 ? 4 : -1);
        EXPECT_EQ(f.PortPath(), version >= 3 ? QStringLiteral("COM4") : QString());
        EXPECT_EQ(f.Parameters(), version >= 4 ? QStringLiteral("MeterType=SARN\r\n") : QString());
        EXPECT_EQ(f.ImeiMode(), version >= 5);
        EXPECT_EQ(f.Imei(), version >= 5 ? QStringLiteral("356938035643809") : QString());
    }
}

TEST(SBDFile, VersionOneIsSavedAsVersionFiveWithFullEvents)
{
    TSBDFile f;
    QString error;
    ASSERT_TRUE(f.LoadFromBytes(SampleFile(1), error));
    const QByteArray saved = f.SaveToBytes();
    // The version field sits right after the 17-byte signature; a version-1 input is written back
    // as 5.
    EXPECT_EQ(qFromLittleEndian<qint32>(saved.constData() + 17), 5);
    // 21 header + 3 x (4 + 128) + (4 + 2 x 32) + (4 + 2 x 78) + 1 phases + address "123" (4 + 6)
    // + memo (4 + 14) + 1 store byte + 3 empty strings + 2 ints + empty path + empty parameters
    // + 1 IMEI byte + empty IMEI.
    EXPECT_EQ(saved.size(), 21 + 3 * 132 + 68 + 160 + 1 + 10 + 18 + 1 + 12 + 8 + 4 + 4 + 1 + 4);
    // A version-1 note was never read, so after the round trip the note stays empty even though
    // the written event has a note area.
    TSBDFile back;
    ASSERT_TRUE(back.LoadFromBytes(saved, error));
    EXPECT_EQ(back.Version(), 5);
    ASSERT_EQ(back.EventsCount(), 2);
    EXPECT_EQ(back.Events()[0].EventType, 100);
    EXPECT_TRUE(back.Events()[0].Note.isEmpty());
    EXPECT_EQ(back.PortNumber(), -1);
}

// The items a version adds must be reset on every load, not just left unread.
TEST(SBDFile, VersionThreeIntoANewObjectHasNoParametersNorImei)
{
    TSBDFile f;
    QString error;
    ASSERT_TRUE(f.LoadFromBytes(SampleFile(3), error));
    EXPECT_TRUE(f.Parameters().isEmpty());
    EXPECT_FALSE(f.ImeiMode());
    EXPECT_TRUE(f.Imei().isEmpty());
    // Parameters of an earlier load do not survive a version-3 load either.
    ASSERT_TRUE(f.LoadFromBytes(SampleFile(5), error));
    ASSERT_TRUE(f.LoadFromBytes(SampleFile(3), error));
    EXPECT_TRUE(f.Parameters().isEmpty());
}

TEST(SBDFile, StorePasswordByteDecidesWhetherAPasswordItemFollows)
{
    TSBDFile without;
    QString error;
    ASSERT_TRUE(without.LoadFromBytes(SampleFile(5, false), error));
    EXPECT_FALSE(without.StorePassword());
    EXPECT_EQ(without.Password(), QString());
    // With the flag 0 no password string is read, so the next string read is the modem
    // initialisation.
    EXPECT_EQ(without.ModemInit(), QStringLiteral("ATZ")) << "the byte after the flag starts ModemInit";

    TSBDFile with;
    ASSERT_TRUE(with.LoadFromBytes(SampleFile(5, true), error));
    EXPECT_TRUE(with.StorePassword());
    EXPECT_EQ(with.Password(), QStringLiteral("777777"));
    EXPECT_EQ(with.ModemInit(), QStringLiteral("ATZ"));

    // Saving without the flag leaves the password out of the file.
    with.SetStorePassword(false);
    TSBDFile back;
    ASSERT_TRUE(back.LoadFromBytes(with.SaveToBytes(), error));
    EXPECT_EQ(back.Password(), QString());
    EXPECT_EQ(back.ModemInit(), QStringLiteral("ATZ"));
}

// The scrambled form is padded to a multiple of 12 units: 0 stays 0, 8 and 12 take 12, and 13
// takes 24.
TEST(SBDFile, PasswordIsStoredScrambledInBlocksOfTwelve)
{
    const struct
    {
        QString Plain;
        int StoredLength;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("12345678"), 12},
        {QStringLiteral("123456789012"), 12},
        {QStringLiteral("1234567890123"), 24},
        {QStringLiteral("Пароль"), 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Plain.toStdString());
        TSBDFile f;
        f.SetStorePassword(true);
        f.SetPassword(c.Plain);
        // Six Cyrillic letters also take 12 units, so the block size counts characters, not bytes.
        EXPECT_EQ(f.ScrambledPassword().size(), c.StoredLength);
        if (!c.Plain.isEmpty()) {
            EXPECT_FALSE(f.ScrambledPassword().contains(c.Plain));
        }
        EXPECT_EQ(f.Password(), c.Plain);

        const QByteArray bytes = f.SaveToBytes();
        // The password string follows phases (1), empty address and memo (4 + 4), the flag (1).
        const int at = 21 + 5 * 4 + 1 + 4 + 4 + 1;
        EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + at), c.StoredLength);
        TSBDFile back;
        QString error;
        ASSERT_TRUE(back.LoadFromBytes(bytes, error));
        EXPECT_EQ(back.Password(), c.Plain);
    }
    EXPECT_EQ(UnscramblePassword(ScramblePassword(QStringLiteral("abc"))), QStringLiteral("abc"));
}

// ResetChange before each case gives each setter a clean Changed flag, so every result belongs to
// that one call.
TEST(SBDFile, SettersTrackChangesOfSettingsOnly)
{
    TSBDFile f;
    EXPECT_TRUE(f.IsNew());
    EXPECT_FALSE(f.Changed());

    const struct
    {
        const char* What;
        std::function<void(TSBDFile&)> Act;
        bool Changes;
    } cases[] = {
        {"same address", [](TSBDFile& x) { x.SetAddress(QString()); }, false},
        {"new address", [](TSBDFile& x) { x.SetAddress(QStringLiteral("5")); }, true},
        {"same port number", [](TSBDFile& x) { x.SetPortNumber(-1); }, false},
        {"new connection type", [](TSBDFile& x) { x.SetConnectionType(3); }, true},
        {"same password", [](TSBDFile& x) { x.SetPassword(QString()); }, false},
        {"new password", [](TSBDFile& x) { x.SetPassword(QStringLiteral("1")); }, true},
        {"same parameters", [](TSBDFile& x) { x.SetParameters(QString()); }, true},
        {"same IMEI", [](TSBDFile& x) { x.SetImei(QString()); }, true},
        {"phases", [](TSBDFile& x) { x.SetPhases(3); }, false},
        {"lines", [](TSBDFile& x) { x.SetLoadsLength(10); x.Loads()[3].Active = 1; }, false},
    };
    for (const auto& c : cases) {
        f.ResetChange();
        c.Act(f);
        EXPECT_EQ(f.Changed(), c.Changes) << c.What;
    }
    // Growing the loads array to 10 zero-fills the new elements, including index 9, which was
    // never written.
    EXPECT_EQ(f.Loads()[9], TDataLine{}) << "new elements are zero";
}

TEST(SBDFile, RefusalsHaveFixedTextsAndLeaveTheObjectAsItWas)
{
    TSBDFile f;
    QString error;
    ASSERT_TRUE(f.LoadFromBytes(SampleFile(5, true), error));
    // The saved bytes of the good load are the reference; each refused load must leave the object
    // saving exactly the same bytes.
    const QByteArray before = f.SaveToBytes();

    QByteArray wrongSignature = SampleFile(5);
    wrongSignature[3] = 'N';
    QByteArray newer = SampleFile(5);
    // Byte 17 is the low byte of the version field, so the file claims version 6.
    newer[17] = 6;
    QByteArray hugeCount = SampleFile(5);
    // Offset 21 is the currents count, the first item after the header.
    qToLittleEndian<qint32>(0x7FFFFFFF, hugeCount.data() + 21);
    QByteArray negativeCount = SampleFile(5);
    qToLittleEndian<qint32>(-1, negativeCount.data() + 21);
    QByteArray hugeString = SampleFile(5);
    // The address string's length (after header, arrays and the phases byte).
    const int addressAt = 21 + 3 * 132 + 68 + 160 + 1;
    ASSERT_EQ(qFromLittleEndian<qint32>(hugeString.constData() + addressAt), 3);
    // A length of 0x40000000 UTF-16 units would need 2 GiB of input, far beyond the data, so the
    // loader must refuse it before reading.
    qToLittleEndian<qint32>(0x40000000, hugeString.data() + addressAt);

    // The saver writes whatever values the arrays hold, so it can produce inputs the loader
    // refuses.
    TSBDFile values;
    values.SetCurrentsLength(1);
    values.Currents()[0].ReactiveMinus[4] = std::numeric_limits<double>::infinity();
    const QByteArray infiniteEnergy = values.SaveToBytes();
    // The infinity is reset first so that the second input fails only on the huge day value.
    values.Currents()[0].ReactiveMinus[4] = 0;
    values.SetDaysLength(1);
    values.Days()[0].Active[0] = 1e300;
    const QByteArray hugeEnergy = values.SaveToBytes();

    const struct
    {
        const char* What;
        QByteArray Bytes;
        const char16_t* Text;
    } cases[] = {
        {"empty", QByteArray(), SBDErrorSignature},
        {"wrong signature", wrongSignature, SBDErrorSignature},
        {"newer version", newer, SBDErrorVersion},
        {"count past the end", hugeCount, SBDErrorDamaged},
        {"negative count", negativeCount, SBDErrorDamaged},
        {"string past the end", hugeString, SBDErrorDamaged},
        {"one byte short", SampleFile(5).chopped(1), SBDErrorDamaged},
        // They would be lost at the next save.
        {"bytes after the last item", SampleFile(5) + QByteArray("tail"), SBDErrorDamaged},
        {"an energy that is not finite", infiniteEnergy, SBDErrorDamaged},
        {"an energy no table holds", hugeEnergy, SBDErrorDamaged},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_FALSE(f.LoadFromBytes(c.Bytes, error)) << c.What;
        EXPECT_EQ(error, QString::fromUtf16(c.Text)) << c.What;
        EXPECT_EQ(f.SaveToBytes(), before) << c.What;
    }
}

// The modem settings reach the modem as they stand: a stored number or initialisation
// string that would make it do more than dial is damage, and is never written.
TEST(SBDFile, ModemSettingsThatWouldSendAnotherCommandAreRefused)
{
    const struct
    {
        const char* What;
        QString Phone, Init;
        const char* Named; // the field the save names
    } cases[] = {
        {"a command after the number", "123;ATH0", "", "Номер телефона"},
        {"letters", "abc", "", "Номер телефона"},
        {"dashes and brackets", "+7 (900) 123-45-67", "", "Номер телефона"},
        {"a second line in the string", "5551234", "AT\r\nATD0900666",
         "Строка инициализации модема"},
        {"a second command in the string", "5551234", "ATE0 ATD0900666",
         "Строка инициализации модема"},
    };
    // The file is never created on refusal, so one path serves every case.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSBDFile f;
        f.SetPhoneNumber(c.Phone);
        f.SetModemInit(c.Init);
        TSBDFile loaded;
        QString error;
        // The saver still writes such bytes, but loading them is refused as damage.
        EXPECT_FALSE(loaded.LoadFromBytes(f.SaveToBytes(), error));
        EXPECT_EQ(error, QString::fromUtf16(SBDErrorDamaged));
        const QString path = dir.filePath(QStringLiteral("modem.sbd"));
        EXPECT_FALSE(f.SaveToFile(path, error));
        // The file save reports the field name, while a load reports only the general damage text.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Named))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    TSBDFile f;
    // Digits, spaces and the characters W , # are accepted in a phone number and round-trip
    // unchanged.
    f.SetPhoneNumber(QStringLiteral("8W495 123,45#"));
    f.SetModemInit(QStringLiteral("ATZ"));
    TSBDFile loaded;
    QString error;
    ASSERT_TRUE(loaded.LoadFromBytes(f.SaveToBytes(), error)) << error.toStdString();
    EXPECT_EQ(loaded.PhoneNumber(), f.PhoneNumber());
    EXPECT_EQ(loaded.ModemInit(), f.ModemInit());
}

// Every date-time of the file lies in the calendar 0001..9999, or the file is damaged.
TEST(SBDFile, DateTimeOutsideTheCalendarIsRefusedAsDamaged)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One setter per array, each placing the value in that array's only line, so every date-time
    // field is checked the same way.
    const std::function<void(TSBDFile&, double)> places[] = {
        [](TSBDFile& f, double v) {
            f.SetCurrentsLength(1);
            f.Currents()[0].DateTime = v;
        },
        [](TSBDFile& f, double v) {
            f.SetMonthsLength(1);
            f.Months()[0].DateTime = v;
        },
        [](TSBDFile& f, double v) {
            f.SetDaysLength(1);
            f.Days()[0].DateTime = v;
        },
        [](TSBDFile& f, double v) {
            f.SetLoadsLength(1);
            f.Loads()[0].DateTime = v;
        },
        [](TSBDFile& f, double v) {
            f.SetEventsLength(1);
            f.Events()[0].DateTime = v;
        },
    };
    for (size_t place = 0; place < std::size(places); ++place) {
        SCOPED_TRACE(place);
        for (double bad :
             {1e300, -1e300, 1e17, -1e17, nan, inf, -inf, MaxDateTimeLimit, MinDateTime - 1}) {
            TSBDFile f;
            places[place](f, bad);
            TSBDFile g;
            QString error;
            EXPECT_FALSE(g.LoadFromBytes(f.SaveToBytes(), error)) << bad;
            EXPECT_EQ(error, QString::fromUtf16(SBDErrorDamaged)) << bad;
        }
        // The first moment of year 1, the last millisecond of 9999, noon of year 1 and 0.0 must
        // all load.
        for (double good : {EncodeDate(1, 1, 1), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
                            EncodeDateTime(1, 1, 1, 12, 0, 0), 0.0}) {
            TSBDFile f;
            places[place](f, good);
            TSBDFile g;
            QString error;
            EXPECT_TRUE(g.LoadFromBytes(f.SaveToBytes(), error)) << good << error.toStdString();
        }
    }
}

// Under AddressSanitizer this also proves that nothing is read past the data.
TEST(SBDFile, TruncatedAtEveryOffsetIsRefusedAndCorruptionNeverCrashes)
{
    // Versions 1, 3 and 5 cover a file without notes, one without the later items, and the full
    // layout, each with a stored password.
    for (int version : {1, 3, 5}) {
        SCOPED_TRACE(version);
        const QByteArray full = SampleFile(version, true);
        TSBDFile f;
        QString error;
        ASSERT_TRUE(f.LoadFromBytes(full, error));
        const QByteArray before = f.SaveToBytes();
        // Every prefix shorter than the whole file must be refused, and the loaded object must
        // still save the same bytes afterwards.
        for (int len = 0; len < full.size(); ++len) {
            // A copy of exactly len bytes, so a sanitizer sees any read beyond it.
            const QByteArray cut(full.constData(), len);
            EXPECT_FALSE(f.LoadFromBytes(cut, error)) << "length " << len;
            EXPECT_EQ(f.SaveToBytes(), before) << "length " << len;
        }
        // Each byte is set to four values in turn; a load may succeed, but one that fails must
        // leave a fresh object as it was.
        for (int at = 0; at < full.size(); ++at) {
            for (char value : {'\xFF', '\x7F', '\x80', '\x00'}) {
                QByteArray bad(full.constData(), full.size());
                bad[at] = value;
                TSBDFile g;
                const bool ok = g.LoadFromBytes(bad, error);
                if (!ok) {
                    // A default object's saved bytes stand for "unchanged", because g starts fresh
                    // for each case.
                    EXPECT_EQ(g.SaveToBytes(), TSBDFile().SaveToBytes()) << "offset " << at;
                }
            }
        }
    }
}

TEST(SBDFile, NoteLengthByteAbove64KeepsTheNotesBytes)
{
    QByteArray bytes = SampleFile(5);
    // The first event's length byte: header, three energy arrays, loads, event count, 13 bytes.
    const int at = 21 + 3 * 132 + 68 + 4 + 13;
    ASSERT_EQ(uint8_t(bytes[at]), NoteCp1251.size());
    // A length of 200 is more than the 64-byte note area; the note is kept as its 64 bytes
    // instead.
    bytes[at] = char(200);
    TSBDFile f;
    QString error;
    ASSERT_TRUE(f.LoadFromBytes(bytes, error)) << error.toStdString();
    EXPECT_EQ(f.Events()[0].Note.size(), 64);
    EXPECT_TRUE(f.Events()[0].Note.startsWith(NoteCp1251));
    // The second event starts 78 bytes after the first whatever the length byte says, so its type
    // is still 0.
    EXPECT_EQ(f.Events()[1].EventType, 0) << "the next event is read from its own offset";
}

TEST(SBDFile, EventNoteIsKeptInTheCodePageAndCutTo64)
{
    TEventLine e;
    // 35 two-byte UTF-8 letters and 35 ASCII letters make 70 characters; the code page needs one
    // byte each, so the cut at 64 falls inside the ASCII part.
    const QString seventy = QString(QStringLiteral("Ж")).repeated(35) + QString(QStringLiteral("z")).repeated(35);
    e.SetNoteText(seventy);
    EXPECT_EQ(e.Note.size(), 64);
    EXPECT_EQ(e.NoteText(), seventy.left(64));
    EXPECT_EQ(uint8_t(e.Note[0]), 0xC6) << "Ж in Windows-1251";
    e.SetNoteText(QStringLiteral("Ёё№€"));
    EXPECT_EQ(e.Note, QByteArray("\xA8\xB8\xB9\x88"));
    // A character the code page cannot hold becomes a question mark.
    e.SetNoteText(QStringLiteral("✓"));
    EXPECT_EQ(e.Note, QByteArray("?"));
}

TEST(SBDFile, FailedSaveKeepsThePreviousFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.sbd"));
    TSBDFile small;
    QString error;
    ASSERT_TRUE(small.SaveToFile(path, error)) << error.toStdString();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray old = in.readAll();
    in.close();

    // Files may grow to 4 KB only: the bigger save fails part-way.
    TSBDFile big;
    big.SetLoadsLength(1000);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = big.SaveToFile(path, error);
    // The limit and the handler are restored before any assertion, so a failed check cannot leave
    // them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(path));
    // A failed save keeps the object new and keeps the file name off it.
    EXPECT_TRUE(big.IsNew()) << "a failed save does not take the name";
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), old);
    // Only the old file is in the directory, so the failed save left no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.sbd")})
        << "no temporary file is left";

    // With the limit lifted the same object saves, takes the name, and the file size equals its
    // byte image.
    ASSERT_TRUE(big.SaveToFile(path, error));
    EXPECT_EQ(QFileInfo(path).size(), big.SaveToBytes().size());
    EXPECT_EQ(big.FileName(), path);
}

TEST(SBDFile, StreamRoundTripKeepsEveryField)
{
    TSBDFile f;
    f.SetAddress(QStringLiteral("42"));
    f.SetMemo(QStringLiteral("Подстанция 7"));
    f.SetStorePassword(true);
    f.SetPassword(QStringLiteral("secret"));
    f.SetPhases(3);
    f.SetModemInit(QStringLiteral("AT&F"));
    f.SetPhoneNumber(QStringLiteral("8800"));
    // A TCP address with an @ part round-trips as written.
    f.SetTCPAddress(QStringLiteral("192.168.0.5@10.1.1.1:5000"));
    f.SetConnectionType(2);
    f.SetPortNumber(7);
    f.SetPortPath(QStringLiteral("/dev/ttyUSB0"));
    f.SetParameters(QStringLiteral("A=1\r\nB=2\r\n"));
    f.SetImeiMode(true);
    f.SetImei(QStringLiteral("0123"));
    f.SetCurrentsLength(2);
    // One third has no exact binary form, so exact equality after the round trip shows doubles are
    // stored bit for bit.
    f.Currents()[1].ReactivePlus[3] = 1.0 / 3;
    f.SetLoadsLength(1);
    f.Loads()[0] = TDataLine{45000.5, 1.25, 2.5, 3.75};
    f.SetEventsLength(1);
    f.Events()[0].DateTime = 45000.25;
    f.Events()[0].EventType = 12;
    f.Events()[0].SetNoteText(QStringLiteral("A B"));

    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(f.SaveToStream(buf, error));
    // A successful stream save clears both IsNew and Changed, like a file save.
    EXPECT_FALSE(f.IsNew());
    EXPECT_FALSE(f.Changed());
    buf.close();
    buf.open(QIODevice::ReadOnly);
    TSBDFile back;
    ASSERT_TRUE(back.LoadFromStream(buf, error));
    // Equal byte images show that every field survived, not just the ones checked below.
    EXPECT_EQ(back.SaveToBytes(), f.SaveToBytes());
    EXPECT_EQ(back.Password(), QStringLiteral("secret"));
    EXPECT_EQ(back.TCPAddress(), QStringLiteral("192.168.0.5@10.1.1.1:5000"));
    EXPECT_EQ(back.Currents()[1].ReactivePlus[3], 1.0 / 3);
    EXPECT_EQ(back.Events()[0].NoteText(), QStringLiteral("A B"));
}

// ---------------------------------------------------------------- document copy

void AddLoad(TReaderData& d, TDateTime dt, double a, double p, double m)
{
    // Append opens a new row, the setters fill its columns, and Post commits it to the table.
    TMemTable& t = d.memLoad;
    t.Append();
    t.SetDateTime(lfDT, dt);
    t.SetFloat(lfACTIVE, a);
    t.SetFloat(lfREACTIVEPLUS, p);
    t.SetFloat(lfREACTIVEMINUS, m);
    t.Post();
}

TEST(SBDDocument, OpeningFillsTablesAndRecomputesLatestDatesAndMaxLoad)
{
    // The loop runs for one and three phases, because the maximum load depends on the phase count.
    for (uint8_t phases : {uint8_t(1), uint8_t(3)}) {
        SCOPED_TRACE(int(phases));
        TSBDFile f;
        f.SetPhases(phases);
        f.SetDaysLength(3);
        f.Days()[0].DateTime = EncodeDate(2024, 5, 2);
        // The latest day is not the last element, so LastDay must come from a scan of all days,
        // not from the last element.
        f.Days()[1].DateTime = EncodeDate(2024, 5, 9); // latest, not last
        f.Days()[2].DateTime = EncodeDate(2024, 5, 5);
        f.Days()[1].ReactivePlus[2] = 7.5;
        f.SetMonthsLength(2);
        f.Months()[0].DateTime = EncodeDate(2024, 4, 1);
        f.Months()[1].DateTime = EncodeDate(2024, 3, 1);
        f.SetLoadsLength(3);
        // The second column holds 9.0, the largest value of all; the largest Active is 3.0.
        f.Loads()[0] = TDataLine{EncodeDateTime(2024, 5, 9, 1, 0, 0), 2.0, 9.0, 1.0};
        f.Loads()[1] = TDataLine{EncodeDateTime(2024, 5, 9, 0, 30, 0), 3.0, 0.0, 4.0};
        f.Loads()[2] = TDataLine{EncodeDateTime(2024, 5, 8, 23, 30, 0), 1.0, 0.0, 0.0};
        f.SetEventsLength(1);
        f.Events()[0].EventType = 9;
        f.Events()[0].SetNoteText(QStringLiteral("A C"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.sbd"));
        QString error;
        ASSERT_TRUE(f.SaveToFile(path, error));

        TReaderData d;
        // Changed flag and relay state are set beforehand so the test can see the open reset them.
        d.SetFileChanged(true);
        d.SetRelayEnabled(RelayClosed);
        std::unique_ptr<TSBDFile> opened = OpenDocument(path, d, error);
        ASSERT_TRUE(opened) << error.toStdString();
        // After the copy the file object keeps no lines, so the tables hold the only copy.
        EXPECT_EQ(opened->LoadsCount(), 0) << "the arrays are emptied after the copy";
        EXPECT_EQ(d.Phases(), phases);
        EXPECT_FALSE(d.FileChanged());
        EXPECT_EQ(d.RelayEnabled(), RelayUnknown);
        EXPECT_EQ(d.LastDay(), EncodeDate(2024, 5, 9));
        EXPECT_EQ(d.LastMonth(), EncodeDate(2024, 4, 1));
        EXPECT_EQ(d.LastLoad(), EncodeDateTime(2024, 5, 9, 1, 0, 0));
        // With three phases the maximum load is the 9.0 in ReactivePlus; with one phase it is the
        // largest Active, 3.0.
        EXPECT_EQ(d.MaxLoad(), phases == 3 ? 9.0 : 3.0);

        ASSERT_EQ(d.memDay.RecordCount(), 3);
        // Rows come back in date-time order, so the 9 May day is row 2 although it was element 1.
        EXPECT_EQ(d.memDay.FloatAt(d.memDay.RowAt(2), efDT), EncodeDate(2024, 5, 9)) << "sorted by DT";
        // Reactive values the file holds are kept whatever the phases.
        EXPECT_EQ(d.memDay.FloatAt(d.memDay.RowAt(2), efReactiveP(2)), 7.5);
        ASSERT_EQ(d.memLoad.RecordCount(), 3);
        // Loads are sorted too: row 0 is the 8 May 23:30 line with Active 1.0.
        EXPECT_EQ(d.memLoad.FloatAt(d.memLoad.RowAt(0), lfACTIVE), 1.0);
        ASSERT_TRUE(d.memEvent.Locate(0, 9));
        EXPECT_EQ(d.memEvent.AsString(evNOTE), QStringLiteral("A C"));
    }
}

// A save never drops a column the tables hold, reactive values of a
// single-phase document included.
TEST(SBDDocument, SavingKeepsEveryColumnAndCutsNotes)
{
    for (uint8_t phases : {uint8_t(1), uint8_t(3)}) {
        SCOPED_TRACE(int(phases));
        TReaderData d;
        d.SetPhases(phases);
        AddLoad(d, EncodeDateTime(2024, 5, 9, 0, 30, 0), 1.23456, 2, 3);
        TMemTable& ev = d.memEvent;
        ev.Append();
        ev.SetDateTime(evDT, EncodeDateTime(2024, 5, 9, 10, 0, 0));
        ev.SetInteger(evEVENT, 8);
        // 70 characters go into the event note; the saved note is cut to 64.
        ev.SetString(evNOTE, QString(70, QLatin1Char('n')));
        ev.Post();
        d.SetFileChanged(true);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.sbd"));
        TSBDFile doc;
        QString error;
        ASSERT_TRUE(SaveDocument(d, doc, path, error)) << error.toStdString();
        EXPECT_FALSE(d.FileChanged());
        // After writing the file, the file object's arrays are emptied.
        EXPECT_EQ(doc.LoadsCount(), 0) << "the arrays are emptied after writing";

        std::unique_ptr<TSBDFile> back = TSBDFile::Load(path, error);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Phases(), phases);
        ASSERT_EQ(back->LoadsCount(), 1);
        // 1.23456 comes back as 1.2346 after the trip through the table.
        EXPECT_EQ(back->Loads()[0].Active, 1.2346) << "the table keeps four decimals";
        EXPECT_EQ(back->Loads()[0].ReactivePlus, 2.0);
        EXPECT_EQ(back->Loads()[0].ReactiveMinus, 3.0);
        ASSERT_EQ(back->EventsCount(), 1);
        EXPECT_EQ(back->Events()[0].Note, QByteArray(64, 'n'));
        EXPECT_EQ(back->Events()[0].EventType, 8);
    }
}

// The archive's lock: one holder at a time, and a lock whose holder died is
// taken over at once.
TEST(SBDFile, ArchiveLockHasOneHolderAndOutlivesNoDeadOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.sbd"));
    QString error;
    {
        // A zero wait takes the lock on the first try; the lock is held until `first` goes out of
        // scope.
        std::unique_ptr<QLockFile> first = LockArchive(path, 0, error);
        ASSERT_TRUE(first && first->isLocked()) << error.toStdString();
        // A second request waiting 50 ms fails while the first holder lives, and its error names
        // the holder's process id.
        EXPECT_FALSE(LockArchive(path, 50, error));
        EXPECT_TRUE(error.contains(QString::number(QCoreApplication::applicationPid())))
            << error.toStdString();
    }
    // Releasing the lock removes the lock file next to the archive.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".lock")));

    // A lock left by a process that has ended.
    QProcess gone;
    // The process is started and waited for only to get the id of a process that has certainly
    // ended.
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    {
        QFile stale(path + QStringLiteral(".lock"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // The lock file is written in QLockFile's format: process id, application name and host
        // name, one per line.
        stale.write(QByteArray::number(pid) + "\nSARNREAD\n" + QSysInfo::machineHostName().toUtf8() +
                    "\n");
    }
    // A lock left by a dead process is taken over at once even with a zero wait.
    std::unique_ptr<QLockFile> taken = LockArchive(path, 0, error);
    EXPECT_TRUE(taken && taken->isLocked()) << error.toStdString();
}

TEST(SBDDocument, NewDocumentEmptiesTheTables)
{
    TReaderData d;
    AddLoad(d, 45000.5, 1, 0, 0);
    d.SetMaxLoad(1);
    d.SetLastLoad(45000.5);
    d.SetFileChanged(true);
    d.SetRelayEnabled(RelayOpen);
    // Making a new document clears the load table, the maximum and latest load, the changed flag
    // and the relay state.
    std::unique_ptr<TSBDFile> f = NewDocument(d);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->IsNew());
    EXPECT_EQ(f->FileName(), QStringLiteral("Новый файл данных"));
    EXPECT_EQ(d.memLoad.RecordCount(), 0);
    EXPECT_EQ(d.MaxLoad(), 0);
    EXPECT_EQ(d.LastLoad(), 0);
    EXPECT_FALSE(d.FileChanged());
    EXPECT_EQ(d.RelayEnabled(), RelayUnknown);
}

TEST(SBDDocument, RefusedFileLeavesTheDocumentUntouched)
{
    TReaderData d;
    AddLoad(d, 45000.5, 1, 0, 0);
    d.SetMaxLoad(1);
    d.SetFileChanged(true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.sbd"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The first 300 bytes of a version-5 file end inside the energy arrays, so the load fails as
    // damage.
    out.write(SampleFile(5).left(300));
    out.close();

    QString error;
    EXPECT_EQ(OpenDocument(path, d, error), nullptr);
    EXPECT_EQ(error, QString::fromUtf16(SBDErrorDamaged));
    // A refused file leaves the table rows, the changed flag and the maximum load as they were.
    EXPECT_EQ(d.memLoad.RecordCount(), 1);
    EXPECT_TRUE(d.FileChanged());
    EXPECT_EQ(d.MaxLoad(), 1);

    // For a file that cannot be opened, the error names the path rather than giving a fixed damage
    // text.
    EXPECT_EQ(OpenDocument(dir.filePath(QStringLiteral("missing.sbd")), d, error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("missing.sbd")));
}

TEST(SBDDocument, PortIsRestoredOnlyWhenPresent)
{
    TSBDFile f;
    f.SetPortPath(QStringLiteral("/dev/ttyUSB1"));
    f.SetPortNumber(2);
    f.SetTCPAddress(QStringLiteral("h:1"));
    f.SetConnectionType(1);
    QStringList asked;
    // The callback decides whether the stored port path exists; it is asked about that path once.
    const TSBDConnection absent = ConnectionFromFile(f, [&](const QString& p) {
        asked << p;
        return false;
    });
    EXPECT_EQ(asked, QStringList{QStringLiteral("/dev/ttyUSB1")});
    // With the port absent, PortRestored is false, but the TCP address and connection type are
    // still taken from the file.
    EXPECT_FALSE(absent.PortRestored);
    EXPECT_EQ(absent.TCPAddress, QStringLiteral("h:1"));
    EXPECT_EQ(absent.ConnectionType, 1);

    const TSBDConnection present = ConnectionFromFile(f, [](const QString&) { return true; });
    EXPECT_TRUE(present.PortRestored);
    EXPECT_EQ(present.PortNumber, 2);
    EXPECT_EQ(present.PortPath, QStringLiteral("/dev/ttyUSB1"));
    // The real presence check reports a path that does not exist as absent.
    EXPECT_FALSE(SerialPortPresent(QStringLiteral("/no/such/port")));
}

} // namespace
