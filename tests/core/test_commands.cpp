/*
 * Table-driven unit tests of the protocol helpers and their support code. They cover BCC
 * computation and checking, even parity, which texts may go inside a frame, pair reversal, device
 * classes and sets, wire codes, the model list, error texts with the language file, the exchange
 * log layout and TStringList. Byte inputs are built from hex and turned into Latin-1 strings, so
 * each helper with a byte form and a text form is checked for the same answer in both. The
 * TStringList lookup is compared with a plain line-by-line reference after each kind of change.
 */
#include "ElectricMeterJobsCommands.h"
#include "StringList.h"
#include "wTrans.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Latin-1 maps each byte to the character of the same code, so the text form holds exactly the
// frame's bytes.
QString L1(const QByteArray& b)
{
    return QString::fromLatin1(b);
}

TEST(Bcc, FrameTable)
{
    // Worked example: for the break SOH B0 ETX, 0x42 ^ 0x30 = 0x72 and 0x72 ^ 0x03 = 0x71, which
    // is 'q'. Frames shorter than four bytes are expected to give 0.
    struct Case
    {
        QByteArray frame;  // without BCC
        int bcc;
    } cases[] = {
        {Hex("014230" "03"), 0x71},                             // break: SOH B0 ETX -> 'q'
        {Hex("01"), 0}, {Hex("014230"), 0},                     // too short
        {"\x01R1\x02" "600101FF()\x03", 0},                     // computed below
        {"\x01P1\x02(11111111)\x03", 0},
    };
    // Reference BCC for the longer frames: XOR of everything after the first byte.
    for (Case& c : cases)
        if (c.frame.size() >= 4 && c.bcc == 0) {
            // The reference XOR skips the first byte (SOH or STX). Cases that already have an
            // expected value, and frames under four bytes, are left as they are.
            uint8_t x = 0;
            for (int i = 1; i < c.frame.size(); ++i)
                x ^= uint8_t(c.frame.at(i));
            c.bcc = x;
        }
    for (const Case& c : cases) {
        EXPECT_EQ(CalcBcc(c.frame), c.bcc) << c.frame.toHex().constData();
        EXPECT_EQ(CalcBcc(L1(c.frame)), c.bcc);
    }
    EXPECT_EQ(CalcBcc(Hex("01423003")), 0x71);
    EXPECT_EQ(QChar(CalcBcc(Hex("01423003"))), QChar(u'q'));
}

// A frame passes only when its last character equals the BCC of everything before it. The 0x171
// case shows the whole character code is compared, not just its low byte. The last case starts
// with STX rather than SOH.
TEST(Bcc, CheckTable)
{
    struct Case
    {
        QString text;
        bool ok;
    } cases[] = {
        {L1(Hex("0142300371")), true},
        {L1(Hex("0142300372")), false},
        {L1(Hex("014271")), false},  // 3 characters
        {QString(), false},
        {L1(Hex("01423003")) + QChar(0x171), false},  // right low byte, wrong full code
        {L1("\x02" "600101FF(12345678)\x03") + QChar(CalcBcc(L1("\x02" "600101FF(12345678)\x03"))),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckBcc(c.text), c.ok) << c.text.toStdString();
}

// Bit 7 is recomputed from the low seven bits, whatever it was on input. 0x2F has five set bits,
// so it becomes 0xAF. 0x30 has two, so it stays. 0xB0 has low bits 0x30, so its high bit is
// cleared. RemoveParity keeps only the low seven bits.
TEST(Parity, BothWays)
{
    struct Case
    {
        uint8_t in;
        uint8_t withParity;
    } cases[] = {{0x2F, 0xAF}, {0x30, 0x30}, {0x01, 0x81}, {0x03, 0x03}, {0x7F, 0xFF}, {0xAF, 0xAF},
                 {0xB0, 0x30}};
    for (const Case& c : cases) {
        const QByteArray in(1, char(c.in));
        const QByteArray out = AddEvenParity(in);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(uint8_t(out.at(0)), c.withParity) << int(c.in);
        EXPECT_EQ(uint8_t(RemoveParity(out).at(0)), c.in & 0x7F);
    }
    EXPECT_EQ(BitCount(0x2F), 5);
    EXPECT_EQ(BitCount(0), 0);
    EXPECT_EQ(BitCount(0xFF), 8);
    const QByteArray signOn = "/?12345678!\r\n";
    // A whole sign-on survives the round trip, and every byte with parity has an even number of
    // set bits.
    EXPECT_EQ(RemoveParity(AddEvenParity(signOn)), signOn);
    for (char c : AddEvenParity(signOn))
        EXPECT_EQ(BitCount(uint8_t(c)) % 2, 0);
}

// Every byte from 0 to 0x7F and a few beyond: exactly the printable ASCII characters other
// than the frame delimiters may be framed.
TEST(FrameText, OnlyPrintableAsciiWithoutDelimiters)
{
    // Characters up to 0xFF, each alone and between "12" and "34". Only 0x20 to 0x7E pass, minus
    // the four delimiters, so 0x7F and everything from 0x80 (ä, é) are refused.
    for (char16_t c = 0; c < 0x100; ++c) {
        const bool expected = c >= 0x20 && c <= 0x7E && c != u'(' && c != u')' && c != u'/' &&
                              c != u'!';
        EXPECT_EQ(IsSafeFrameText(QString(QChar(c))), expected) << int(c);
        EXPECT_EQ(IsSafeFrameText(QStringLiteral("12") + QChar(c) + QStringLiteral("34")),
                  expected)
            << int(c);
    }
    EXPECT_TRUE(IsSafeFrameText(QString()));
    EXPECT_TRUE(IsSafeFrameText(QStringLiteral("0101010203,0000000000 .:;-+*?")));
    // Cyrillic, a dotted capital I, a lone surrogate and a character outside the basic plane are
    // all refused.
    for (const QString& text : {QStringLiteral("\u043f"), QStringLiteral("\u0130"),
                                QString(QChar(0xD800)), QStringLiteral("\U0001F600")})
        EXPECT_FALSE(IsSafeFrameText(text)) << text.toStdString();
}

TEST(ReverseBytes, Table)
{
    // The order of two-character pairs is reversed. With an odd length the first character is
    // dropped: "ABCDE" gives pairs BC and DE, and so "DEBC".
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"A1B2C3", "C3B2A1"}, {"ABCDE", "DEBC"}, {"A", ""}, {"0102", "0201"}};
    for (const auto& c : cases)
        EXPECT_EQ(ReverseBytes(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(DeviceClass, Table)
{
    // Types not in the table and the empty type give class 0. A type with an extra character
    // before a known name still gives class 4.
    const struct
    {
        const char* type;
        int cls;
    } cases[] = {
        {"SARNKT348.0201", 4}, {"SARNKT301.2001", 2}, {"SARNKT112.1001", 1},
        {"SARNDX999.0001", 8}, {"EMH-ABC12345", 0},   {"sarnkt301", 0},
        {"XSARNKT348.020Y", 4}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectMeterDevice(QString::fromLatin1(c.type)), c.cls) << c.type;
}

TEST(DeviceSets, Values)
{
    // Class n sets bit n. 1PH is bit 1 (0x0002), 3PH is bits 2 and 4 (0x0014), LINE is both
    // (0x0016), and ALL adds bit 8 (0x0116). No set holds class 0.
    EXPECT_EQ(DEVS_LINE.ToBits(), 0x0016);
    EXPECT_EQ(DEVS_ALL.ToBits(), 0x0116);
    EXPECT_EQ(DEVS_1PH.ToBits(), 0x0002);
    EXPECT_EQ(DEVS_3PH.ToBits(), 0x0014);
    for (const TMeterDevices& set : {DEVS_LINE, DEVS_ALL, DEVS_1PH, DEVS_3PH})
        EXPECT_FALSE(set.Contains(0));
    EXPECT_FALSE(DEVS_ALL.Contains(16));  // a class above 15 is in no set
    EXPECT_TRUE(DEVS_ALL.Contains(8));
}

TEST(Commands, WireCodeAndReferences)
{
    TMeterCommand c;
    c.Cmd = {96, 1, 1, 255};
    // Each part is two hex digits: 96 is 0x60, 1 is 01 and 255 is FF.
    EXPECT_EQ(WireCode(c), QStringLiteral("600101FF"));
    EXPECT_EQ(WireCode(DateCommand), QStringLiteral("000902FF"));
    EXPECT_EQ(WireCode(TimeCommand), QStringLiteral("000901FF"));
    // Each part as "%.2X": at least two upper-case digits, more when the value needs them.
    for (const std::array<int32_t, 4>& code : {std::array<int32_t, 4>{0, 15, 16, 171},
                                               {256, 4095, 0x7FFFFFFF, -1},
                                               {-255, 1, 0x1234, 9}}) {
        // Values above 255 give more digits, and a negative part goes through unsigned, so -1
        // prints as FFFFFFFF.
        c.Cmd = code;
        EXPECT_EQ(WireCode(c), QString::asprintf("%.2X%.2X%.2X%.2X", unsigned(code[0]),
                                                 unsigned(code[1]), unsigned(code[2]),
                                                 unsigned(code[3])));
    }
    c.Cmd = {0, 15, 16, 171};
    EXPECT_EQ(WireCode(c), QStringLiteral("000F10AB"));
    EXPECT_EQ(DateCommand.Devices, (TMeterDevices{1, 2}));
    EXPECT_EQ(DateCommand.Mcm, MCM_RW);
    EXPECT_EQ(ClockOffsetHours, 0);
}

TEST(Commands, SupportedModels)
{
    // 83 entries, each three digits, a dot and four digits. The set being the same size shows
    // there are no duplicates.
    const QStringList& models = SupportedModels();
    EXPECT_EQ(models.size(), 83);
    const QRegularExpression form(QStringLiteral("^\\d{3}\\.\\d{4}$"));
    for (const QString& m : models)
        EXPECT_TRUE(form.match(m).hasMatch()) << m.toStdString();
    EXPECT_EQ(QSet<QString>(models.begin(), models.end()).size(), 83);
}

TEST(ErrorMessages, Texts)
{
    // With no language file loaded, the built-in texts are returned. The unknown codes -99 and 0
    // share one fallback text.
    FreeLangFile();
    EXPECT_EQ(GetMeterErrorMessage(-2, 0), QStringLiteral("Время ожидания ответа превышено."));
    EXPECT_EQ(GetMeterErrorMessage(-19, 0), QStringLiteral("Ошибка переполнения буфера приема."));
    EXPECT_EQ(GetMeterErrorMessage(-3, 0), QStringLiteral("Ошибка выполнения задания."));
    EXPECT_EQ(GetMeterErrorMessage(-99, 0), QStringLiteral("Неопознанная ошибка."));
    EXPECT_EQ(GetMeterErrorMessage(0, 0), QStringLiteral("Неопознанная ошибка."));
    // Code -11 puts the second argument before the system's text for that error number.
    EXPECT_EQ(GetMeterErrorMessage(-11, 2), QStringLiteral("2: ") + qt_error_string(2));
    EXPECT_FALSE(qt_error_string(2).isEmpty());
}

TEST(ErrorMessages, SharedKeyTranslatesBoth)
{
    // A temporary directory holds the language files, so the test never touches real ones.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetLangFileBase(dir.filePath(QStringLiteral("SarnRead")));
    SetCurLang(QStringLiteral("eng"));
    // First lookups write the Russian defaults into the template.
    EXPECT_EQ(GetMeterErrorMessage(-3, 0), QStringLiteral("Ошибка выполнения задания."));
    // A translator edits the shared key: both codes now read it.
    {
        QFile f(CurLangFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Messages]\r\nMeterErrorJob=Job failed.\r\n");
    }
    // The language is set again after the file is rewritten, and then -3 and -19 both read
    // MeterErrorJob, the one key they share.
    SetCurLang(QStringLiteral("eng"));
    EXPECT_EQ(GetMeterErrorMessage(-3, 0), QStringLiteral("Job failed."));
    EXPECT_EQ(GetMeterErrorMessage(-19, 0), QStringLiteral("Job failed."));
    // Restores the built-in texts and the default base for the tests that follow.
    FreeLangFile();
    SetLangFileBase(QString());
}

// Its port, link type and address can be changed, so FormatMeterLog can be driven for each kind of
// connection.
class LogSource : public IMeterLogSource
{
public:
    int port = 3;
    TConnectionType type = ctOptical;
    QString tcp = QStringLiteral("10.0.0.5:5000");
    int LogPort() const override { return port; }
    TConnectionType LogConnectionType() const override { return type; }
    QString LogTCPAddress() const override { return tcp; }
};

TEST(ExchangeLog, SignOnExample)
{
    LogSource meter;
    const QString line = FormatMeterLog(meter, QStringLiteral("/?12345678!\r\n"), false,
                                        QTime(10, 15, 2, 125));
    const QString hex = QStringLiteral("2F 3F 31 32 33 34 35 36 37 38 21 0D 0A ");
    const QString expected = QStringLiteral("10:15:02.125 >> COM3  ") + hex.leftJustified(48, u' ') +
                             QStringLiteral(" /?12345678!..\r\n");
    EXPECT_EQ(line, expected);
    // 86 characters in all. That is time 12, space, ">> COM3" 7, two spaces, 13 bytes of hex
    // padded to 48, space, 13 text characters with CR and LF shown as dots, then CR LF.
    EXPECT_EQ(line.size(), 12 + 1 + 7 + 2 + 48 + 1 + 13 + 2);
}

TEST(ExchangeLog, SeventeenCharactersTwoLines)
{
    LogSource meter;
    meter.type = ctTCP;
    const QString buffer = QStringLiteral("\x02") + QStringLiteral("600101FF(1234567)");  // 18
    const QString seventeen = buffer.left(17);
    // Seventeen characters are one more than the 16 bytes a line holds. The buffer has 18, so
    // left(17) drops the closing bracket and keeps "7" as the last character.
    const QString log = FormatMeterLog(meter, seventeen, true, QTime(23, 59, 59, 9));
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);  // two lines and the empty tail after the last CR LF
    EXPECT_TRUE(lines[2].isEmpty());
    const QString head = QStringLiteral("23:59:59.009 << 10.0.0.5:5000");
    EXPECT_TRUE(lines[0].startsWith(head + QStringLiteral("  02 36 30 30")));
    // The first line holds 16 bytes: 48 hex characters, then a space and 16 text characters. A
    // received buffer is marked "<<", and TCP shows the address in place of a port.
    EXPECT_EQ(lines[0].size(), head.size() + 2 + 48 + 1 + 16);
    const QString blanks(head.size(), u' ');
    // The continuation line is blanked to the header's width and carries the single byte 0x37.
    EXPECT_EQ(lines[1], blanks + QStringLiteral("  ") + QStringLiteral("37 ").leftJustified(48, u' ') +
                            QStringLiteral(" 7"));
    EXPECT_TRUE(FormatMeterLog(meter, QString(), true, QTime(1, 2, 3)).isEmpty());
    // Received on a serial port.
    meter.type = ctRS;
    meter.port = 12;
    // A serial link shows its number as COMn, here COM12. Milliseconds are written with three
    // digits, as in .009 above.
    EXPECT_TRUE(FormatMeterLog(meter, QStringLiteral("\x06"), true, QTime(0, 0))
                    .startsWith(QStringLiteral("00:00:00.000 << COM12  06 ")));
}

TEST(StringList, NameValue)
{
    TStringList list;
    list.SetValue(QStringLiteral("MeterType"), QStringLiteral("SARNKT301.2001"));
    list.SetValue(QStringLiteral("Date"), QStringLiteral("261213"));
    EXPECT_EQ(list.Values(QStringLiteral("metertype")), QStringLiteral("SARNKT301.2001"));
    // Name lookup ignores letter case. A new value under another case replaces the line in place
    // and keeps the new spelling of the name.
    list.SetValue(QStringLiteral("DATE"), QStringLiteral("261214"));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(1), QStringLiteral("DATE=261214"));
    // An empty value removes the line, and Text ends every line, the last one included, with CR
    // LF.
    list.SetValue(QStringLiteral("date"), QString());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Text(), QStringLiteral("MeterType=SARNKT301.2001\r\n"));
    // Both CR LF and LF split lines. A value runs from the first "=" on, and a line with no "="
    // has a name but is never found by IndexOfName.
    list.SetText(QStringLiteral("A=1\r\nB=x=y\nC"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Values(QStringLiteral("B")), QStringLiteral("x=y"));
    EXPECT_EQ(list.Names(2), QStringLiteral("C"));
    EXPECT_EQ(list.IndexOfName(QStringLiteral("C")), -1);
}

// The lookup as a plain reading of the lines: the first line whose text before its first
// "=" equals the name, ignoring letter case.
int IndexOfNameByReading(const TStringList& list, const QString& name)
{
    for (int i = 0; i < list.Count(); ++i) {
        // A line with no "=" is never matched, which is why "NoEq" gives -1 even though Names
        // returns it.
        const qsizetype eq = list.Strings(i).indexOf(u'=');
        if (eq >= 0 && QStringView(list.Strings(i)).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

TEST(StringList, NameLookupTable)
{
    const QStringList lines{"Volt=230", "R1=a", "R10=b", "empty=", "x=y=z", "NoEq",
                            "volt=second", QStringLiteral("Ösen=1"), "=nameless"};
    struct Case
    {
        QString name;
        int index;
    } cases[] = {
        {"Volt", 0}, {"VOLT", 0}, // the first line of a name wins, whatever the letter case
        {"R1", 1}, {"R10", 2}, {"r10", 2}, {"R", -1}, {"R100", -1}, {"Vol", -1},
        {"empty", 3}, {"x", 4}, {"x=y", -1}, // a name ends at the first "="
        {"NoEq", -1}, {QStringLiteral("öSEN"), 7}, {"", 8}, {"Filler3", -1},
    };
    // A short list is read line by line, a long one through its index.
    QStringList longLines = lines;
    // Sixty fillers named Filler100 to Filler159 make the list long enough for the index path, so
    // "Filler3" is still expected to give -1.
    for (int i = 0; i < 60; ++i)
        longLines.append(QStringLiteral("Filler%1=%1").arg(i + 100));
    for (const QStringList& l : {lines, longLines}) {
        const TStringList list(l);
        for (const Case& c : cases)
            EXPECT_EQ(list.IndexOfName(c.name), c.index)
                << c.name.toStdString() << " in " << l.size() << " lines";
    }
}

TEST(StringList, LookupFollowsEveryChange)
{
    TStringList list;
    const QStringList names{"A", "a", "B", "Name5", "name50", "Name59", "x", "Gone"};
    // After each change every name is looked up both ways, so the index has to match a fresh
    // reading of the lines.
    const auto expectLookups = [&](const char* step) {
        for (const QString& n : names)
            EXPECT_EQ(list.IndexOfName(n), IndexOfNameByReading(list, n))
                << step << ": " << n.toStdString();
    };
    for (int i = 0; i < 60; ++i)
        list.SetValue(QStringLiteral("Name%1").arg(i), QString::number(i));
    expectLookups("filled");
    list.SetValue("NAME5", "five"); // replaced in place, under another letter case
    list.Add("name5=shadowed");     // a second line of a name changes nothing
    list.Add("A=1");
    list.Add("NoEq");
    expectLookups("appended");
    EXPECT_EQ(list.Values("name5"), QStringLiteral("five"));
    list.SetValue("Name3", QString()); // removes a line: the lines after it move up
    // Deleting the first line shifts every later index by one.
    list.Delete(0);
    expectLookups("removed");
    EXPECT_EQ(list.Values("Name59"), QStringLiteral("59"));
    list.SetValue("name5", QString()); // the first line goes, the second now answers
    expectLookups("first of two removed");
    EXPECT_EQ(list.Values("Name5"), QStringLiteral("shadowed"));
    list.SetText("x=1\nB=2");
    expectLookups("text");
    list.Clear();
    // Forty lines all named "a": the first one answers for any letter case, so the value is "0".
    for (int i = 0; i < 40; ++i)
        list.Add(QStringLiteral("a=%1").arg(i));
    expectLookups("cleared and refilled");
    EXPECT_EQ(list.Values("A"), QStringLiteral("0"));
}

}  // namespace
