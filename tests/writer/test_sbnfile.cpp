// The parameter file: text forms of its records, the document's accessors and
// change tracking, the layout written, every old version read, and damaged
// files refused without touching the document.

#include "ByteStream.h"
#include "ForeignFiles.h"
#include "WriterPrint.h"
#include "WriterTestSupport.h"
#include "password.h"
#include "sbnfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace {

// A document whose fields differ from a new one's, so a load that misses a
// field shows.
TSBNFile Prefilled()
{
    // Each field gets a value that differs from a new document's. A load that keeps or resets a
    // field then shows in the comparisons against the values set here.
    TSBNFile d;
    // The four limits get distinct values, so a swapped limit shows. The first member is the flag
    // that a version-1 load clears while the other three are kept.
    d.SetVoltageMinLimit({true, 170, 5, 55});
    d.SetVoltageMaxLimit({true, 270, 6, 56});
    d.SetActivePowerMaxLimit({true, 7000, 7, 57});
    d.SetActiveEnergyMaxLimit({true, 9000, 8, 58});
    d.SetImeiMode(true);
    d.SetImei(QStringLiteral("old-imei"));
    d.SetMemo(QStringLiteral("old memo"));
    d.SetParameters(QStringLiteral("old=1"));
    d.SetPhases(1);
    d.SetMeterType(QStringLiteral("old type"));
    d.SetPortNumber(9);
    d.SetConnectionType(2);
    d.SetPortPath(QStringLiteral("/dev/old"));
    d.SetStorePassword(true);
    d.SetPassword(QStringLiteral("87654321"));
    // Setting index 4 grows the list to five scripts. A load that leaves one script therefore
    // proves the list was replaced, not merged.
    d.SetScaleRecord(4, MakeScript({{EncodeTime(1, 0, 0), 1}}));
    return d;
}

// The fixture is empty; it only groups the tests under one name.
class SBNFile : public ::testing::Test
{
};

TEST_F(SBNFile, TextFormsOfTheRecords)
{
    // Each script line prints as six digits, hour, minute and two-digit tariff: 07:30 with tariff
    // 1 gives "073001" and 23:05 with tariff 12 gives "230512".
    TScaleRecord s = MakeScript({{EncodeTime(7, 30, 0), 1}, {EncodeTime(23, 5, 0), 12}});
    // Asking for more lines than are set pads with "000000" entries. Asking for 0 gives an empty
    // string, and asking for 200 stops at the record's 13 lines.
    EXPECT_EQ(s.GetData(8),
              QLatin1String("073001,230512,000000,000000,000000,000000,000000,000000"));
    EXPECT_EQ(s.GetData(1), QLatin1String("073001"));
    EXPECT_EQ(s.GetData(0), QString());
    EXPECT_EQ(s.GetData(200).count(u',') + 1, 13);
    EXPECT_FALSE(s.IsEmptyRecord());
    EXPECT_TRUE(TScaleRecord().IsEmptyRecord());

    TCalendarRecord cal;
    // A calendar entry is the date as MMDD, then three two-digit script numbers: 1 March with 1,
    // 2, 36 gives "0301010236".
    cal.Lines[0] = {EncodeDate(2024, 3, 1), 1, 2, 36};
    cal.Lines[1] = {EncodeDate(2024, 10, 25), 0, 5, 5}; // no weekday script: empty
    // The calendar text always has all 12 entries, whether set or not.
    const QStringList calEntries = cal.GetData().split(u',');
    ASSERT_EQ(calEntries.size(), 12);
    EXPECT_EQ(calEntries[0], QLatin1String("0301010236"));
    EXPECT_EQ(calEntries[1], QLatin1String("0000000000"));

    TSpecDayRecord sd;
    // A special day prints as MMDD plus a two-digit script, so 31 December with 7 gives "123107".
    // An unset line gives "000000". The text does not clamp, so script 100 widens its entry to
    // "0107100".
    sd.Lines[0] = {EncodeDate(2024, 12, 31), 7};
    sd.Lines[2] = {EncodeDate(2024, 1, 7), 100};
    EXPECT_EQ(sd.GetData(3), QLatin1String("123107,000000,0107100"));
    // A request for 255 stops at the 32 lines the record holds.
    EXPECT_EQ(sd.GetData(255).count(u',') + 1, 32);

    TFrameRecord fr;
    // A frame line prints menu, frame and seconds as two digits each: "010210". The record holds
    // 16 lines.
    fr.Lines[0] = {1, 2, 10};
    fr.Lines[1] = {3, 4, 0}; // no seconds: empty
    EXPECT_EQ(fr.GetData(2), QLatin1String("010210,000000"));
    EXPECT_EQ(fr.GetData(255).count(u',') + 1, 16);

    // The fixation date prints day then hour: day 5, hour 7 gives "0507".
    EXPECT_EQ((TFixDate{5, 7}.GetData()), QLatin1String("0507"));
    // A clock set by the user prints its date as YYMMDD and its time as HHMMSS. Once ByUser is
    // false, both print as empty strings.
    TDateTimeRecord dt{true, EncodeDateTime(2025, 1, 2, 3, 4, 5), 0};
    EXPECT_EQ(dt.GetDateData(), QLatin1String("250102"));
    EXPECT_EQ(dt.GetTimeData(), QLatin1String("030405"));
    dt.ByUser = false;
    EXPECT_EQ(dt.GetDateData(), QString());
    EXPECT_EQ(dt.GetTimeData(), QString());
}

TEST_F(SBNFile, SpecDayAndFrameDataFollowTheMetersCounts)
{
    TSBNFile f;
    // Without an argument the texts cover every line the file holds. A count above that is cut
    // down to it, and a negative count yields an empty string.
    EXPECT_EQ(f.SpecDayData().split(u',').size(), 32); // the whole list by default
    EXPECT_EQ(f.FrameData().split(u',').size(), 16);
    EXPECT_EQ(f.SpecDayData(20).split(u',').size(), 20);
    EXPECT_EQ(f.FrameData(8).split(u',').size(), 8);
    // Never more than the file holds, and nothing for a meter without the list.
    EXPECT_EQ(f.SpecDayData(40).split(u',').size(), 32);
    EXPECT_EQ(f.FrameData(-1), QString());
}

TEST_F(SBNFile, NewDocumentSavesAs727Bytes)
{
    TSBNFile f;
    EXPECT_TRUE(f.IsNew());
    EXPECT_FALSE(f.Changed());
    EXPECT_EQ(f.FileName(), QStringLiteral("Новый файл параметризации"));
    const QByteArray b = f.SaveToBytes();
    ASSERT_EQ(b.size(), 727);
    EXPECT_EQ(b.left(17), Signature);
    // The version is a little-endian qint32 right after the 17-byte signature.
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + 17), 9);
    // Offsets 36 and 37 hold the fixation day and hour. The script count follows at 38, and the
    // script blocks start at 42.
    EXPECT_EQ(uint8_t(b[36]), 1); // fixation on the 1st
    EXPECT_EQ(uint8_t(b[37]), 0);
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + 38), 0);
    // A new document has no scripts, yet one 117-byte block is still written. The file always
    // holds count+1 blocks, the last all zero.
    EXPECT_EQ(b.mid(42, 117), QByteArray(117, '\0')); // the zero script after none
    // The averaging byte sits at 627, which is 42 + 117 + 468. Every offset from here on moves by
    // 117 for each script.
    EXPECT_EQ(uint8_t(b[627]), 30);                   // averaging minutes
    // The 52 bytes are four limits of 13 bytes each: a flag byte and three qint32 values.
    EXPECT_EQ(b.mid(628, 52), QByteArray(52, '\0'));
    // Strings, numbers and flags: everything empty or zero.
    EXPECT_EQ(b.mid(680), QByteArray(47, '\0'));
}

TEST_F(SBNFile, LayoutOfAFullDocument)
{
    TSBNFile f;
    // Setting index 1 also creates an empty script 0, so the count becomes 2.
    f.SetScaleRecord(1, MakeScript({{EncodeTime(8, 0, 0), 2}}));
    f.SetActivePowerMaxLimit({true, 5000, 60, 90});
    f.SetMeterType(QStringLiteral("AB"));
    const QByteArray b = f.SaveToBytes();
    const int n = 2;
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + 38), n);
    // The block at 42+117 is the second script. Adding 8 skips the 8-byte time of its first line
    // to reach its tariff byte; a line is 9 bytes and 13 lines make 117.
    EXPECT_EQ(uint8_t(b[42 + 117 + 8]), 2); // tariff of script 2, line 1
    EXPECT_EQ(b.mid(42 + 117 * n, 117), QByteArray(117, '\0'));
    // With two scripts the limits start at 628 + 234 = 862. Active power is the first of the four
    // limit blocks: flag at +0, value at +1 and the last member at +9.
    const int limits = 628 + 117 * n;
    EXPECT_EQ(uint8_t(b[limits]), 1);
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + limits + 1), 5000);
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + limits + 9), 90);
    // The meter type is the first string after the limits: a qint32 count of UTF-16 units, then
    // the units in little-endian order.
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + 680 + 117 * n), 2); // meter type length
    EXPECT_EQ(b.mid(684 + 117 * n, 4), QByteArray("A\0B\0", 4));
}

TEST_F(SBNFile, Version1KeepsLimitValuesButDisablesThem)
{
    TSBNFile d = Prefilled();
    TOldFile t;
    t.Version = 1;
    QString error;
    // A failed load puts its reason into error, which the assertion prints.
    ASSERT_TRUE(d.LoadFromBytes(OldFile(t), error)) << error.toStdString();
    EXPECT_EQ(d.Version(), 1);
    EXPECT_EQ(d.MeasurePeriod(), 30);
    // Version 1 carries no enabled flags. The load keeps each limit's values but clears its flag.
    EXPECT_EQ(d.VoltageMinLimit(), (TLimitRecord{false, 170, 5, 55}));
    EXPECT_EQ(d.VoltageMaxLimit(), (TLimitRecord{false, 270, 6, 56}));
    EXPECT_EQ(d.ActivePowerMaxLimit(), (TLimitRecord{false, 7000, 7, 57}));
    EXPECT_EQ(d.ActiveEnergyMaxLimit(), (TLimitRecord{false, 9000, 8, 58}));
    // Fields that version 1 does not carry are reset to a new document's values. The port number
    // resets to -1, not 0.
    EXPECT_EQ(d.MeterType(), QString());
    EXPECT_EQ(d.ConnectionType(), 0);
    EXPECT_EQ(d.PortNumber(), -1);
    EXPECT_EQ(d.PortPath(), QString());
    EXPECT_FALSE(d.StorePassword());
    EXPECT_EQ(d.Password(), QString());
    EXPECT_EQ(d.Address().Count(), 0);
    // Not carried and not reset: kept.
    EXPECT_EQ(d.Memo(), QLatin1String("old memo"));
    EXPECT_TRUE(d.ImeiMode());
    // The content of the records.
    EXPECT_EQ(d.ConfigByte(), 0x21);
    EXPECT_TRUE(d.TimeZoneChange());
    EXPECT_EQ(d.FixDate().GetData(), QLatin1String("2506"));
    EXPECT_EQ(d.DateTime().GetDateData(), QLatin1String("230615"));
    EXPECT_EQ(d.ScaleCount(), 1);
    EXPECT_EQ(d.GetScaleRecord(0).GetData(2), QLatin1String("070003,000000"));
    EXPECT_EQ(d.CalendarData().left(10), QLatin1String("0401010101"));
    EXPECT_EQ(d.SpecDayData().left(6), QLatin1String("050901"));
    EXPECT_EQ(d.FrameData().left(6), QLatin1String("010210"));
    // A successful load counts as a saved, named document: it is not changed and not new.
    EXPECT_FALSE(d.Changed());
    EXPECT_FALSE(d.IsNew());
}

TEST_F(SBNFile, Version4ReadsTheOldLimitsAndTheMeterType)
{
    TSBNFile d = Prefilled();
    TOldFile t;
    t.Version = 4;
    QString error;
    ASSERT_TRUE(d.LoadFromBytes(OldFile(t), error)) << error.toStdString();
    EXPECT_EQ(d.MeasurePeriod(), 15);
    // Version 4 carries active power and voltage maximum. Unlike version 1, the two limits it
    // lacks keep their flags as well as their values.
    EXPECT_EQ(d.ActivePowerMaxLimit(), (TLimitRecord{true, 5000, 60, 90}));
    EXPECT_EQ(d.VoltageMaxLimit(), (TLimitRecord{true, 250, 10, 90}));
    EXPECT_EQ(d.VoltageMinLimit(), (TLimitRecord{true, 170, 5, 55}));
    EXPECT_EQ(d.ActiveEnergyMaxLimit(), (TLimitRecord{true, 9000, 8, 58}));
    EXPECT_EQ(d.MeterType(), QLatin1String("SARNKT301"));
    EXPECT_EQ(d.ConnectionType(), 0); // connection fields only from version 5
    EXPECT_EQ(d.TCPAddress(), QString());
}

TEST_F(SBNFile, Version8ReadsAddressesPasswordAndImei)
{
    TSBNFile d = Prefilled();
    TOldFile t;
    t.Version = 8;
    QString error;
    ASSERT_TRUE(d.LoadFromBytes(OldFile(t), error)) << error.toStdString();
    // Version 8 carries all four limits, each with its own flag.
    EXPECT_EQ(d.ActivePowerMaxLimit(), (TLimitRecord{true, 6000, 30, 80}));
    EXPECT_EQ(d.VoltageMinLimit(), (TLimitRecord{true, 180, 20, 0}));
    EXPECT_EQ(d.VoltageMaxLimit(), (TLimitRecord{false, 260, 15, 0}));
    EXPECT_EQ(d.ActiveEnergyMaxLimit(), (TLimitRecord{true, 4000, 0, 70}));
    EXPECT_EQ(d.ModemInit(), QLatin1String("ATZ"));
    EXPECT_EQ(d.PhoneNumber(), QLatin1String("+79001234567"));
    EXPECT_EQ(d.TCPAddress(), QLatin1String("10.0.0.5:4001"));
    EXPECT_EQ(d.ConnectionType(), 3);
    EXPECT_EQ(d.PortNumber(), 4);
    EXPECT_EQ(d.PortPath(), QLatin1String("/dev/ttyUSB0"));
    EXPECT_EQ(d.Address().Lines(), QStringList({"00000001", "00000002"}));
    EXPECT_TRUE(d.StorePassword());
    EXPECT_EQ(d.Password(), QLatin1String("12345678"));
    EXPECT_TRUE(d.ImeiMode());
    EXPECT_EQ(d.Imei(), QLatin1String("356938035643809"));
    // Version 9 fields: kept.
    EXPECT_EQ(d.Memo(), QLatin1String("old memo"));
    EXPECT_EQ(d.Parameters(), QLatin1String("old=1"));
    EXPECT_EQ(d.Phases(), 1);
}

TEST_F(SBNFile, EveryVersionLoadsAndSavesBackAsVersion9)
{
    // Each version must load and report its own number. Its saved bytes must then load as version
    // 9 and save again identically.
    for (int v = 1; v <= 9; ++v) {
        SCOPED_TRACE(v);
        TOldFile t;
        t.Version = v;
        TSBNFile d;
        QString error;
        ASSERT_TRUE(d.LoadFromBytes(OldFile(t), error)) << error.toStdString();
        EXPECT_EQ(d.Version(), v);
        TSBNFile again;
        ASSERT_TRUE(again.LoadFromBytes(d.SaveToBytes(), error)) << error.toStdString();
        EXPECT_EQ(again.Version(), 9);
        EXPECT_EQ(again.SaveToBytes(), d.SaveToBytes());
    }
    TSBNFile d;
    QString error;
    // The default TOldFile carries the memo, parameters and phases that versions before it lack.
    ASSERT_TRUE(d.LoadFromBytes(OldFile(TOldFile()), error));
    EXPECT_EQ(d.Memo(), QLatin1String("memo"));
    EXPECT_EQ(d.Parameters(), QLatin1String("Model=301.2001"));
    EXPECT_EQ(d.Phases(), 3);
}

TEST_F(SBNFile, AVersion9FileSavesBackByteForByte)
{
    TOldFile t;
    // Without this, the load would rewrite the special days' year, and the saved bytes would
    // differ from the input.
    t.SpecDayYear = QDate::currentDate().year(); // the load moves special days into this year
    const QByteArray bytes = OldFile(t);
    TSBNFile d;
    QString error;
    ASSERT_TRUE(d.LoadFromBytes(bytes, error)) << error.toStdString();
    EXPECT_EQ(d.SaveToBytes(), bytes);
}

TEST_F(SBNFile, RefusalsLeaveTheDocumentAsItWas)
{
    TOldFile newer;
    QByteArray later = OldFile(newer);
    // Version 10 is one past the highest supported version.
    qToLittleEndian<qint32>(10, later.data() + 17);
    QByteArray other = OldFile(newer);
    // Offset 8 lies inside the 17-byte signature.
    other[8] = 'D';
    QByteArray zeroVersion = OldFile(newer);
    qToLittleEndian<qint32>(0, zeroVersion.data() + 17);
    QByteArray manyScripts = OldFile(newer);
    // The count field is a qint32, but anything past 255 is refused.
    qToLittleEndian<qint32>(256, manyScripts.data() + 38);
    QByteArray nanClock = OldFile(newer);
    // 0x7FF8000000000000 is the IEEE 754 quiet NaN, written over the 8-byte clock at offset 24.
    qToLittleEndian<quint64>(0x7FF8000000000000ULL, nanClock.data() + 24);
    QByteArray longString = OldFile(newer);
    // The tail is cut off, and 0x7FFFFFFF, the largest qint32, is appended as a string length with
    // no characters behind it.
    longString.chop(1 + 4 + 28 + 4 + 8); // phases, parameters, memo
    longString += QByteArray("\xFF\xFF\xFF\x7F", 4);

    const struct
    {
        const char* What;
        QByteArray Bytes;
        const char16_t* Text;
    } cases[] = {
        {"later version", later, SBNErrorVersion},
        {"other signature", other, SBNErrorSignature},
        {"archive file", QByteArray("Sarn SBD File\r\n\x1B\x1B\x05\0\0\0", 21), SBNErrorSignature},
        {"version 0", zeroVersion, SBNErrorDamaged},
        {"script count above a byte", manyScripts, SBNErrorDamaged},
        {"clock not a number", nanClock, SBNErrorDamaged},
        {"string longer than the file", longString, SBNErrorDamaged},
        {"empty", QByteArray(), SBNErrorDamaged},
    };
    // Each case starts from a marked Prefilled document. The refusal must report the expected
    // text, leave every saved byte as it was and keep the change mark.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSBNFile d = Prefilled();
        const QByteArray before = d.SaveToBytes();
        QString error;
        EXPECT_FALSE(d.LoadFromBytes(c.Bytes, error));
        EXPECT_EQ(error, QString::fromUtf16(c.Text));
        EXPECT_EQ(d.SaveToBytes(), before);
        EXPECT_TRUE(d.Changed());
    }
}

// What is not a regular file is refused without waiting for or reading from it; a
// file larger than any parameter file before anything is read.
TEST_F(SBNFile, NonRegularAndOversizedFilesAreRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The helper creates three kinds of non-regular file. A load must refuse each by its kind,
    // without blocking on a read.
    const QList<TSpecialFile> special = NonRegularFiles(dir.path(), QStringLiteral(".sbn"));
    ASSERT_EQ(special.size(), 3);
    for (const TSpecialFile& c : special) {
        SCOPED_TRACE(c.What);
        QString error;
        EXPECT_FALSE(TSBNFile::Load(c.Path, error));
        EXPECT_EQ(error, NotRegularFileError(c.Path));
    }
    const QByteArray head = TSBNFile().SaveToBytes();
    const QString huge = dir.filePath(QStringLiteral("huge.sbn"));
    // 1536 << 20 is 1,610,612,736 bytes, or 1.5 GiB. The sparse files start with a valid header,
    // so the refusal here comes from the size alone.
    for (const qint64 size : {SBNMaxFileSize + 1, qint64(1536) << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(MakeSparseFile(huge, size, head));
        QString error;
        EXPECT_FALSE(TSBNFile::Load(huge, error));
        EXPECT_EQ(error, FileTooLargeError(huge, SBNMaxFileSize));
    }
    // A large file that is no parameter file at all is refused on its first bytes.
    ASSERT_TRUE(MakeSparseFile(huge, qint64(1536) << 20, "not a parameter file"));
    QString error;
    EXPECT_FALSE(TSBNFile::Load(huge, error));
    EXPECT_EQ(error, QString::fromUtf16(SBNErrorSignature));
}

// The modem settings reach the modem as they stand: a stored number or initialisation
// string that would make it do more than dial is damage, and is never written.
TEST_F(SBNFile, ModemSettingsThatWouldSendAnotherCommandAreRefused)
{
    const struct
    {
        const char* What;
        QString Phone, Init;
        // Named is compared with the start of the SaveToFile error text.
        const char* Named; // the field the save names
    } cases[] = {
        {"a command after the number", "123;ATH0", "", "Номер телефона"},
        {"letters", "abc", "", "Номер телефона"},
        {"a line break in the number", "5551234\r\nATD0900666", "", "Номер телефона"},
        {"a second line in the string", "5551234", "AT\r\nATD0900666",
         "Строка инициализации модема"},
        {"a second command in the string", "5551234", "ATE0 ATD0900666",
         "Строка инициализации модема"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSBNFile d;
        d.SetPhoneNumber(c.Phone);
        d.SetModemInit(c.Init);
        TSBNFile loaded;
        QString error;
        // SaveToBytes still writes the bad value. It is the load and SaveToFile that refuse it.
        EXPECT_FALSE(loaded.LoadFromBytes(d.SaveToBytes(), error));
        EXPECT_EQ(error, QString::fromUtf16(SBNErrorDamaged));
        const QString path = dir.filePath(QStringLiteral("modem.sbn"));
        // The failed save must not create the file at all.
        EXPECT_FALSE(d.SaveToFile(path, error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Named))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    TSBNFile d;
    // Spaces, '+', commas, '*' and '#' are accepted in a number. The init string keeps spaces,
    // '&', '=', quotes and commas, so a space alone is not why the case above was refused.
    d.SetPhoneNumber(QStringLiteral("+7 900 123 45 67,,*99#"));
    d.SetModemInit(QStringLiteral("AT&F E0 V1 S0=0 +CGDCONT=1,\"IP\",\"data.at\""));
    TSBNFile loaded;
    QString error;
    ASSERT_TRUE(loaded.LoadFromBytes(d.SaveToBytes(), error)) << error.toStdString();
    EXPECT_EQ(loaded.PhoneNumber(), d.PhoneNumber());
    EXPECT_EQ(loaded.ModemInit(), d.ModemInit());
}

// Under AddressSanitizer this also proves that nothing is read past the data.
TEST_F(SBNFile, TruncatedAtEveryOffsetIsRefusedAndCorruptionNeverCrashes)
{
    // These versions cover each branch of the reader's layouts.
    for (int version : {1, 4, 6, 8, 9}) {
        SCOPED_TRACE(version);
        TOldFile t;
        t.Version = version;
        const QByteArray full = OldFile(t);
        TSBNFile d = Prefilled();
        const QByteArray before = d.SaveToBytes();
        QString error;
        // Every proper prefix, the empty one included, must be refused without touching the
        // document.
        for (int len = 0; len < full.size(); ++len) {
            const QByteArray cut(full.constData(), len);
            EXPECT_FALSE(d.LoadFromBytes(cut, error)) << "length " << len;
            EXPECT_EQ(d.SaveToBytes(), before) << "length " << len;
        }
        for (int at = 0; at < full.size(); ++at) {
            // Each byte is set in turn to four values. A load may succeed, but its result must
            // then save, load and save back to the same bytes.
            for (char value : {'\xFF', '\x7F', '\x80', '\x00'}) {
                QByteArray bad(full.constData(), full.size());
                bad[at] = value;
                TSBNFile g = Prefilled();
                const QByteArray kept = g.SaveToBytes();
                if (!g.LoadFromBytes(bad, error)) {
                    EXPECT_EQ(g.SaveToBytes(), kept) << "offset " << at;
                } else {
                    // Whatever loaded saves as a file that loads to the same document.
                    TSBNFile h;
                    EXPECT_TRUE(h.LoadFromBytes(g.SaveToBytes(), error)) << "offset " << at;
                    EXPECT_EQ(h.SaveToBytes(), g.SaveToBytes()) << "offset " << at;
                }
            }
        }
    }
}

TEST_F(SBNFile, PasswordIsStoredScrambledInWholeBlocks)
{
    TSBNFile d;
    d.SetStorePassword(true);
    d.SetPassword(QStringLiteral("12345678"));
    // Eight characters scramble to 15, and 16 characters scramble to 30: the text is processed in
    // whole 8-character blocks.
    EXPECT_EQ(d.ScrambledPassword().size(), 15);
    EXPECT_NE(d.ScrambledPassword().left(8), QLatin1String("12345678"));
    EXPECT_EQ(d.Password(), QLatin1String("12345678"));
    const QByteArray b = d.SaveToBytes();
    // After the empty address list and the store flag: the 15-character string.
    const int at = 680 + 16 + 4 + 4 + 4 + 4 + 1;
    ASSERT_EQ(uint8_t(b[at - 1]), 1);
    EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + at), 15);
    // Neither the plain password nor its first three UTF-16 characters appear anywhere in the
    // file.
    EXPECT_FALSE(b.contains(QByteArray("1\0"
                                       "2\0"
                                       "3\0",
                                       6)));
    TSBNFile back;
    QString error;
    ASSERT_TRUE(back.LoadFromBytes(b, error));
    EXPECT_EQ(back.Password(), QLatin1String("12345678"));

    EXPECT_EQ(proc_encr(QString(), ParameterPasswordKey), QString());
    EXPECT_EQ(proc_encr(QString(16, u'x'), ParameterPasswordKey).size(), 30);
    // The archive key gives 12 characters for the same 8-character password, so the two keys'
    // outputs differ in length.
    EXPECT_EQ(proc_encr(QStringLiteral("12345678"), ArchivePasswordKey).size(), 12);
    d.SetPassword(QString());
    EXPECT_EQ(d.ScrambledPassword(), QString());
    // 731 = 727 plus the 4-byte length of the empty password string.
    EXPECT_EQ(d.SaveToBytes().size(), 727 + 4); // an empty password string after the flag
    // Without the store flag no password goes into the file.
    d.SetPassword(QStringLiteral("12345678"));
    d.SetStorePassword(false);
    EXPECT_EQ(d.SaveToBytes().size(), 727);
}

TEST_F(SBNFile, ASpecialDayMovesIntoTheCurrentYear)
{
    // 29 February falls to 28 February in a non-leap year and stays in a leap year.
    EXPECT_EQ(SpecDayInYear(EncodeDate(2024, 2, 29), 2025), EncodeDate(2025, 2, 28));
    EXPECT_EQ(SpecDayInYear(EncodeDate(2024, 2, 29), 2028), EncodeDate(2028, 2, 29));
    EXPECT_EQ(SpecDayInYear(EncodeDate(2019, 12, 31), 2026), EncodeDate(2026, 12, 31));
    EXPECT_EQ(SpecDayInYear(0, 2026), EncodeDate(2026, 12, 30)); // an empty line: 30 December

    const int year = QDate::currentDate().year();
    TOldFile t;
    t.SpecDayMonth = 2;
    t.SpecDayDay = 29;
    TSBNFile d;
    QString error;
    ASSERT_TRUE(d.LoadFromBytes(OldFile(t), error)) << error.toStdString();
    // The expected day depends on whether the year the test runs in is a leap year.
    const int expectedDay = QDate::isLeapYear(year) ? 29 : 28;
    EXPECT_EQ(d.GetSpecDayLines(0).Date, EncodeDate(year, 2, expectedDay));
    EXPECT_EQ(d.GetSpecDayLines(0).Scale, 1);
    EXPECT_EQ(d.GetSpecDayLines(1).Date, EncodeDate(year, 12, 30));
    EXPECT_EQ(d.GetSpecDayLines(1).Scale, 0);
}

TEST_F(SBNFile, RepackScalesRenumbersCalendarAndSpecialDays)
{
    const TScaleRecord a = MakeScript({{EncodeTime(6, 0, 0), 1}});
    const TScaleRecord b = MakeScript({{EncodeTime(9, 0, 0), 2}});
    TSBNFile d;
    d.SetScaleRecord(0, a);
    d.SetScaleRecord(2, b);
    // Script references count from 1, so 3 names the script at index 2. After the empty index 1
    // goes, that reference must read 2.
    d.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 3, 1, 3});
    d.SetSpecDayLines(4, {EncodeDate(2024, 5, 1), 3});
    d.RepackScales();
    ASSERT_EQ(d.ScaleCount(), 2);
    EXPECT_EQ(d.GetScaleRecord(0).GetData(1), a.GetData(1));
    EXPECT_EQ(d.GetScaleRecord(1).GetData(1), b.GetData(1));
    const TCalendarLine l = d.GetCalendarLine(0);
    EXPECT_EQ(l.ScaleWork, 2);
    EXPECT_EQ(l.ScaleSat, 1);
    EXPECT_EQ(l.ScaleSun, 2);
    EXPECT_EQ(d.GetSpecDayLines(4).Scale, 2);

    // Empty scripts at the end go; a reference to an empty script does not come
    // to name the script that moves down past it.
    TSBNFile e;
    e.SetScaleRecord(0, a);
    e.SetScaleRecord(3, b);
    e.SetScaleRecord(5, TScaleRecord());
    // Reference 4 names index 3, which moves to 2. Reference 3 names the empty index 2 and stays
    // 3, naming nothing after the repack.
    e.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 4, 3, 4});
    e.RepackScales();
    ASSERT_EQ(e.ScaleCount(), 2);
    EXPECT_EQ(e.GetScaleRecord(1).GetData(1), b.GetData(1));
    EXPECT_EQ(e.GetCalendarLine(0).ScaleWork, 2);
    EXPECT_EQ(e.GetCalendarLine(0).ScaleSat, 3);

    TSBNFile none;
    // A list of only empty scripts repacks to none.
    none.SetScaleRecord(2, TScaleRecord());
    none.RepackScales();
    EXPECT_EQ(none.ScaleCount(), 0);
}

TEST_F(SBNFile, IndexedAccessorsGrowAndIgnoreOutsideIndexes)
{
    TSBNFile d;
    d.SetScaleRecord(0, MakeScript({{0, 1}}));
    d.SetScaleRecord(1, MakeScript({{0, 2}}));
    const TScaleRecord r = MakeScript({{EncodeTime(12, 0, 0), 4}});
    // Setting index 5 fills indexes 2 to 4 with empty scripts.
    d.SetScaleRecord(5, r);
    ASSERT_EQ(d.ScaleCount(), 6);
    EXPECT_EQ(d.ScaleRecordsCount(), 6);
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(d.GetScaleRecord(i).IsEmptyRecord()) << i;
    EXPECT_EQ(d.GetScaleRecord(5).GetData(1), QLatin1String("120004"));
    // Reads outside the list return an empty record instead of failing.
    EXPECT_TRUE(d.GetScaleRecord(6).IsEmptyRecord());
    EXPECT_TRUE(d.GetScaleRecord(-1).IsEmptyRecord());

    d.ResetChange();
    const QByteArray before = d.SaveToBytes();
    // The valid ranges are calendar 0–11, special days 0–31 and frames 0–15. Writes outside them
    // change no byte and set no change mark.
    d.SetScaleRecord(-1, r);
    d.SetCalendarLine(12, {1, 1, 1, 1});
    d.SetCalendarLine(-1, {1, 1, 1, 1});
    d.SetSpecDayLines(32, {1, 1});
    d.SetFrameLines(16, {1, 1, 1});
    EXPECT_EQ(d.SaveToBytes(), before);
    EXPECT_FALSE(d.Changed());
    // The last valid index of each list must take its value.
    d.SetCalendarLine(11, {EncodeDate(2024, 1, 1), 1, 1, 1});
    d.SetSpecDayLines(31, {EncodeDate(2024, 1, 1), 1});
    d.SetFrameLines(15, {1, 1, 1});
    EXPECT_EQ(d.CalendarData().split(u',').last(), QLatin1String("0101010101"));
    EXPECT_EQ(d.SpecDayData().split(u',').last(), QLatin1String("010101"));
    EXPECT_EQ(d.FrameData().split(u',').last(), QLatin1String("010101"));
}

struct ChangeCase
{
    const char* What;
    std::function<void(TSBNFile&)> Set;
    // Some setters mark the document even when given the value it already holds.
    bool MarksOnSameValue;
};

TEST_F(SBNFile, ChangeTrackingComparesOrAlwaysMarks)
{
    const ChangeCase cases[] = {
        {"Password", [](TSBNFile& f) { f.SetPassword("1"); }, false},
        {"StorePassword", [](TSBNFile& f) { f.SetStorePassword(true); }, false},
        {"TimeZoneChange", [](TSBNFile& f) { f.SetTimeZoneChange(true); }, false},
        {"DateTime",
         [](TSBNFile& f) {
             f.SetDateTime({true, 45000.5, 2});
         },
         false},
        {"FixDate",
         [](TSBNFile& f) {
             f.SetFixDate({2, 3});
         },
         false},
        {"ConfigByte", [](TSBNFile& f) { f.SetConfigByte(7); }, false},
        {"MeasurePeriod", [](TSBNFile& f) { f.SetMeasurePeriod(15); }, false},
        {"MeterType", [](TSBNFile& f) { f.SetMeterType("x"); }, false},
        {"ModemInit", [](TSBNFile& f) { f.SetModemInit("x"); }, false},
        {"PhoneNumber", [](TSBNFile& f) { f.SetPhoneNumber("x"); }, false},
        {"TCPAddress", [](TSBNFile& f) { f.SetTCPAddress("x"); }, false},
        {"PortPath", [](TSBNFile& f) { f.SetPortPath("x"); }, false},
        {"Memo", [](TSBNFile& f) { f.SetMemo("x"); }, false},
        {"ConnectionType", [](TSBNFile& f) { f.SetConnectionType(3); }, false},
        {"PortNumber", [](TSBNFile& f) { f.SetPortNumber(4); }, false},
        {"Phases", [](TSBNFile& f) { f.SetPhases(3); }, false},
        {"ScaleRecord",
         [](TSBNFile& f) {
             f.SetScaleRecord(0, MakeScript({{0, 1}}));
         },
         false},
        {"CalendarLine",
         [](TSBNFile& f) {
             f.SetCalendarLine(0, {1, 1, 1, 1});
         },
         false},
        {"SpecDayLines",
         [](TSBNFile& f) {
             f.SetSpecDayLines(0, {1, 1});
         },
         false},
        {"FrameLines",
         [](TSBNFile& f) {
             f.SetFrameLines(0, {1, 1, 1});
         },
         false},
        {"Address", [](TSBNFile& f) { f.SetAddress(TStringList(QStringList{"1"})); }, true},
        {"VoltageMinLimit",
         [](TSBNFile& f) {
             f.SetVoltageMinLimit({true, 1, 1, 1});
         },
         true},
        {"VoltageMaxLimit",
         [](TSBNFile& f) {
             f.SetVoltageMaxLimit({true, 1, 1, 1});
         },
         true},
        {"ActivePowerMaxLimit",
         [](TSBNFile& f) {
             f.SetActivePowerMaxLimit({true, 1, 1, 1});
         },
         true},
        {"ActiveEnergyMaxLimit",
         [](TSBNFile& f) {
             f.SetActiveEnergyMaxLimit({true, 1, 1, 1});
         },
         true},
        {"ImeiMode", [](TSBNFile& f) { f.SetImeiMode(true); }, true},
        {"Imei", [](TSBNFile& f) { f.SetImei("x"); }, true},
        {"Parameters", [](TSBNFile& f) { f.SetParameters("x"); }, true},
    };
    // The first call must mark the document. After ResetChange, the same value marks again only
    // for the setters flagged true.
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSBNFile f;
        ASSERT_FALSE(f.Changed());
        c.Set(f);
        EXPECT_TRUE(f.Changed());
        f.ResetChange();
        c.Set(f); // the same value again
        EXPECT_EQ(f.Changed(), c.MarksOnSameValue);
    }
    // The clear operations never mark.
    TSBNFile f = Prefilled();
    f.ResetChange();
    f.ClearScales();
    f.ClearCalendar();
    f.ClearSpecDays();
    f.ClearLCD();
    EXPECT_FALSE(f.Changed());
    EXPECT_EQ(f.ScaleCount(), 0);
}

TEST_F(SBNFile, SavingReplacesTheFileOnlyWhenComplete)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.sbn"));
    TSBNFile big = Prefilled();
    TStringList many;
    // One hundred addresses make the first file much longer than the second.
    for (int i = 0; i < 100; ++i)
        many.Add(QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
    big.SetAddress(many);
    QString error;
    // A successful save adopts the path as the name and clears both the changed and new states.
    ASSERT_TRUE(big.SaveToFile(path, error)) << error.toStdString();
    EXPECT_EQ(big.FileName(), path);
    EXPECT_FALSE(big.Changed());
    EXPECT_FALSE(big.IsNew());

    // A smaller document over it leaves nothing of the old one behind.
    TSBNFile small;
    ASSERT_TRUE(small.SaveToFile(path, error));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must equal the small document's bytes exactly, with no tail left from the larger
    // one.
    EXPECT_EQ(file.readAll(), small.SaveToBytes());
    file.close();

    // A target that cannot be written: refused, the document keeps its name and state.
    TSBNFile other = Prefilled();
    // The directory "missing" does not exist, so the save cannot open its target.
    const QString bad = dir.filePath(QStringLiteral("missing/b.sbn"));
    EXPECT_FALSE(other.SaveToFile(bad, error));
    EXPECT_TRUE(error.contains(bad));
    EXPECT_TRUE(other.Changed());
    EXPECT_TRUE(other.IsNew());
    EXPECT_EQ(other.FileName(), TSBNFile::NewFileName());
    // Only a.sbn may remain: the failed save leaves no partial or temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"a.sbn"}));

    std::unique_ptr<TSBNFile> loaded = TSBNFile::Load(path, error);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->FileName(), path);
    // A missing file gives a null pointer and a non-empty error.
    EXPECT_FALSE(TSBNFile::Load(dir.filePath(QStringLiteral("none.sbn")), error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

namespace {

// A number of the parameter texts' two-digit fields, set in a new document.
struct FieldCase
{
    const char* What;
    // Set writes the given value into one field of the document it receives.
    std::function<void(TSBNFile&, int)> Set;
};

} // namespace

// A third digit would shift every later entry of the text sent to the meter:
// such a file is damaged; 99 is the largest value each field takes.
TEST_F(SBNFile, ValuesBeyondTwoDigitsAreRefusedAsDamaged)
{
    // Some cases use a last or middle index, so the check covers more than each list's first
    // entry.
    const FieldCase cases[] = {
        {"tariff", [](TSBNFile& d, int v) { d.SetScaleRecord(0, MakeScript({{0, uint8_t(v)}})); }},
        {"calendar script",
         [](TSBNFile& d, int v) { d.SetCalendarLine(3, {EncodeDate(2024, 3, 1), 1, uint8_t(v), 1}); }},
        {"special-day script",
         [](TSBNFile& d, int v) { d.SetSpecDayLines(31, {EncodeDate(2024, 3, 1), uint8_t(v)}); }},
        {"menu", [](TSBNFile& d, int v) { d.SetFrameLines(0, {uint8_t(v), 1, 1}); }},
        {"frame", [](TSBNFile& d, int v) { d.SetFrameLines(15, {1, uint8_t(v), 1}); }},
        {"seconds", [](TSBNFile& d, int v) { d.SetFrameLines(7, {1, 1, uint8_t(v)}); }},
        {"fixation day", [](TSBNFile& d, int v) { d.SetFixDate({uint8_t(v), 0}); }},
        {"fixation hour", [](TSBNFile& d, int v) { d.SetFixDate({1, uint8_t(v)}); }},
        {"averaging minutes", [](TSBNFile& d, int v) { d.SetMeasurePeriod(uint8_t(v)); }},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.What);
        // 99 must load. 100 and 255, which still fit the byte, must be refused with the document
        // untouched.
        for (int v : {99, 100, 255}) {
            TSBNFile written;
            c.Set(written, v);
            TSBNFile d = Prefilled();
            const QByteArray before = d.SaveToBytes();
            QString error;
            if (v == 99) {
                EXPECT_TRUE(d.LoadFromBytes(written.SaveToBytes(), error)) << error.toStdString();
            } else {
                EXPECT_FALSE(d.LoadFromBytes(written.SaveToBytes(), error)) << v;
                EXPECT_EQ(error, QString::fromUtf16(SBNErrorDamaged));
                EXPECT_EQ(d.SaveToBytes(), before);
            }
        }
    }
}

// The file counts its scripts in a byte's worth: 255 scripts save and load,
// a 256th is never made.
TEST_F(SBNFile, ScriptsStopAtWhatTheFileCanHold)
{
    TSBNFile d;
    const TScaleRecord r = MakeScript({{EncodeTime(6, 0, 0), 2}});
    // Setting the last allowed index grows the list to MaxScaleRecords scripts.
    d.SetScaleRecord(MaxScaleRecords - 1, r);
    ASSERT_EQ(d.ScaleCount(), MaxScaleRecords);
    d.ResetChange();
    // Writes at MaxScaleRecords or beyond are ignored and set no change mark.
    d.SetScaleRecord(MaxScaleRecords, r);
    d.SetScaleRecord(1000, r);
    EXPECT_EQ(d.ScaleCount(), MaxScaleRecords);
    EXPECT_FALSE(d.Changed());
    TSBNFile loaded;
    QString error;
    ASSERT_TRUE(loaded.LoadFromBytes(d.SaveToBytes(), error)) << error.toStdString();
    EXPECT_EQ(loaded.ScaleCount(), MaxScaleRecords);
    // The last script survives the round trip: 06:00 with tariff 2 prints as "060002".
    EXPECT_EQ(loaded.GetScaleRecord(MaxScaleRecords - 1).GetData(1), QLatin1String("060002"));
}
