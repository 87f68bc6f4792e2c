/*
 * Implements the meter frame codec that the header declares. It covers building and printing
 * command codes, the block check character and its verification, 7-bit parity handling, and checks
 * on outgoing frame text and modem settings. It also maps session error codes to translated texts
 * and lays out hex-dump lines for the exchange log. The functions share no state except the two
 * clock commands, the clock offset and the lazily built model list. Validation functions only
 * report; callers decide what to refuse.
 */
#include "ElectricMeterJobsCommands.h"

#include "wTrans.h"

#include <QtGlobal>

#include <bit>

namespace {

// Builds a read-write command that starts in read mode with code 0.9.e.255, marked for device
// classes 1 and 2 only.
TMeterCommand ClockCommand(int e)
{
    TMeterCommand c;
    c.Mcm = MCM_RW;
    c.curMode = CM_R;
    c.Cmd = {0, 9, e, 255};
    c.Devices = TMeterDevices{1, 2};
    return c;
}

// The maker's models that both programs fully support, as version codes.
constexpr const char* kSupportedModelsText =
    "110.1001,110.1002,110.1003,110.2001,110.2002,111.1001,111.1002,111.1003,111.2001,"
    "111.2002,112.1001,112.1002,112.1003,112.2001,112.2002,113.1001,113.1002,113.1003,"
    "113.2001,113.2002,114.1001,114.1002,114.1003,114.2001,114.2002,115.1001,115.1002,"
    "115.1003,115.2001,115.2002,300.1001,300.1002,300.1003,300.2001,300.2002,300.2003,"
    "301.1001,301.1002,301.1003,301.2001,301.2002,301.2003,302.1001,302.1002,302.1003,"
    "302.2001,302.2002,302.2003,303.1001,303.1002,303.1003,303.2001,303.2002,303.2003,"
    "304.1001,304.1002,304.1003,304.2001,304.2002,304.2003,305.1001,305.1002,305.1003,"
    "305.2001,305.2002,305.2003,348.0201,348.0202,348.0203,348.0301,348.0302,348.0401,"
    "348.0402,348.0403,348.0404,348.0405,348.0406,348.0407,348.0408,348.0409,348.0410,"
    "348.0411,348.0412";

// XORs the low byte of the characters from index 1 up to end - 1, skipping the leading SOH or STX;
// for "\x01AB" the result is 0x41 ^ 0x42 = 0x03.
template <typename Str>
uint8_t BccOf(const Str& s, qsizetype end)
{
    uint8_t bcc = 0;
    for (qsizetype i = 1; i < end; ++i)
        bcc ^= uint8_t(uint16_t(s.at(i).unicode()) & 0xFF);
    return bcc;
}

}  // namespace

const TMeterCommand DateCommand = ClockCommand(2);
const TMeterCommand TimeCommand = ClockCommand(1);

int32_t ClockOffsetHours = 0;

const QStringList& SupportedModels()
{
    // The list is split once, on the first call, and the same reference is handed out afterwards;
    // the static's initialisation is thread-safe under C++11.
    static const QStringList models = QString::fromLatin1(kSupportedModelsText).split(u',');
    return models;
}

QString WireCode(const TMeterCommand& command)
{
    // "%.2X" four times, without the cost of a format string: every request and every
    // answer of a session needs its code.
    static constexpr char digits[] = "0123456789ABCDEF";
    // Four parts of up to eight hex digits each: a negative part, converted to unsigned, prints as
    // eight digits, for example -1 gives "FFFFFFFF".
    char text[4 * 8];
    qsizetype n = 0;
    // Digits are produced lowest first into reversed and then copied back in order; {96, 1, 1,
    // 255} gives "60", "01", "01", "FF", which join to "600101FF". A part above 255 yields more
    // than two digits, making the code longer than eight characters.
    for (int32_t part : command.Cmd) {
        auto v = unsigned(part);
        char reversed[8];
        int k = 0;
        do {
            reversed[k++] = digits[v & 0xF];
            v >>= 4;
        } while (v != 0);
        // Only a single-digit value is padded, so 1 becomes "01".
        if (k < 2)
            reversed[k++] = '0';
        while (k > 0)
            text[n++] = reversed[--k];
    }
    return QString::fromLatin1(text, n);
}

uint8_t CalcBcc(const QString& s)
{
    if (s.size() < 4)
        return 0;
    return BccOf(s, s.size());
}

uint8_t CalcBcc(const QByteArray& s)
{
    // fromLatin1 keeps each byte's value as the character code, so the check equals a byte-wise
    // XOR of the array.
    return CalcBcc(QString::fromLatin1(s));
}

bool CheckBcc(const QString& s)
{
    if (s.size() < 4)
        return false;
    // The check character is compared with its full code, so a character
    // outside one byte never matches.
    return uint16_t(CalcBcc(s.left(s.size() - 1))) == s.back().unicode();
}

bool CheckBcc(const QByteArray& s)
{
    return CheckBcc(QString::fromLatin1(s));
}

QByteArray RemoveParity(const QByteArray& s)
{
    QByteArray r(s);
    // Clears bit 7 of each byte, leaving the 7-bit character whether or not parity was added.
    for (char& c : r)
        c = char(uint8_t(c) & 0x7F);
    return r;
}

uint8_t BitCount(uint8_t b)
{
    uint8_t n = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 0xB0 takes three
    // steps.
    for (; b; b &= uint8_t(b - 1))
        ++n;
    return n;
}

QByteArray AddEvenParity(const QByteArray& s)
{
    QByteArray r(s);
    for (char& c : r) {
        // Any old bit 7 is dropped first, so the parity is computed on the seven data bits only.
        const auto b = uint8_t(uint8_t(c) & 0x7F);
        // 'C' (0x43, three ones) becomes 0xC3, while 'A' (0x41, two ones) stays 0x41.
        c = char(std::popcount(b) & 1 ? b | 0x80 : b);
    }
    return r;
}

bool IsSafeFrameText(const QString& text)
{
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        // The empty text passes; CR, LF and every frame control character fall below 0x20 and are
        // refused.
        if (c < 0x20 || c > 0x7E || c == u'(' || c == u')' || c == u'/' || c == u'!')
            return false;
    }
    return true;
}

bool IsValidPhoneNumber(const QString& text)
{
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool digit = c >= u'0' && c <= u'9';
        // The letters W, P and T pass in both cases; any other letter or a ";" refuses the whole
        // number.
        if (!digit && !QStringView(u" +*#,WPTwpt").contains(ch))
            return false;
    }
    return true;
}

bool IsValidModemInit(const QString& text)
{
    bool quoted = false;
    // The quoted flag flips on each double quote, so letters inside a quoted text such as "at" are
    // allowed. The T of a leading "AT" sits at index 1 and is not tested, while "ATE0AT&F" fails
    // at its second T.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 || c > 0x7E)
            return false;
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && i >= 2 && (c == u'T' || c == u't') &&
                 (text.at(i - 1) == u'A' || text.at(i - 1) == u'a'))
            return false; // "AT" anywhere but at the start begins a second command
    }
    return true;
}

QString PhoneNumberError()
{
    return Translate(QStringLiteral("BadPhoneNumber"),
                     QStringLiteral("Номер телефона содержит недопустимый символ: допустимы "
                                    "цифры, пробел и символы набора + * # , W P T."));
}

QString ModemInitError()
{
    return Translate(QStringLiteral("BadModemInit"),
                     QStringLiteral("Строка инициализации модема недопустима: она должна быть "
                                    "одной командой из печатных символов ASCII, без перевода "
                                    "строки и второй команды AT."));
}

QString ModemSettingsError(const QString& phone, const QString& init)
{
    // The number is tested first, so when both are bad only the phone number's text is returned.
    if (!IsValidPhoneNumber(phone))
        return PhoneNumberError();
    if (!IsValidModemInit(init))
        return ModemInitError();
    return QString();
}

QString ReverseBytes(const QString& s)
{
    // Pairs are taken from the end: "A1B2C3" gives "C3B2A1". For "1A2B3", n is 2 and the pairs
    // "B3" and "A2" give "B3A2", dropping the first character.
    const qsizetype n = s.size() / 2;
    QString r;
    r.reserve(n * 2);
    for (qsizetype k = 0; k < n; ++k)
        r += s.mid(s.size() - 2 * k - 2, 2);
    return r;
}

uint8_t DetectMeterDevice(const QString& meterType)
{
    static const struct
    {
        const char* text;
        uint8_t cls;
    } kClasses[] = {{"SARNKT348.020", 4}, {"SARNKT3", 2}, {"SARNKT1", 1}, {"SARN", 8}};
    for (const auto& c : kClasses)
        if (meterType.contains(QLatin1String(c.text), Qt::CaseSensitive))
            return c.cls;
    return 0;
}

QString GetMeterErrorMessage(int code, uint16_t portError)
{
    struct Entry
    {
        int code;
        const char* key;
        const char* text;
    };
    static const Entry kMessages[] = {
        {-1, "MeterErrorOpenPort", "Ошибка открытия порта."},
        {-2, "MeterErrorTimeout", "Время ожидания ответа превышено."},
        {-3, "MeterErrorJob", "Ошибка выполнения задания."},
        {-4, "MeterErrorPassword", "Пароль не принят счетчиком."},
        {-5, "MeterError1", "Команда не поддерживается."},
        {-6, "MeterError2", "Ошибочная контрольная сумма."},
        {-7, "MeterError3", "Ошибка в параметрах."},
        {-8, "MeterError4", "Команда записи не поддерживается."},
        {-9, "MeterError5", "Программирование запрещено."},
        {-10, "MeterErrorCheck", "Найдено отличие. Попробуйте переписать тарифное расписание."},
        {-12, "MeterErrorUnsupported", "Тип счетчика не поддерживается."},
        {-13, "MeterErrorModem", "Ошибка удаленного подключения."},
        {-14, "MeterErrorCarrier", "Ошибка удаленного подключения: NO CARRIER."},
        {-15, "MeterErrorDial", "Ошибка удаленного подключения: NO DIALTONE."},
        {-16, "MeterErrorBusy", "Ошибка удаленного подключения: BUSY."},
        {-17, "MeterErrorAnswer", "Ошибка удаленного подключения: NO ANSWER."},
        {-18, "MeterErrorSocket", "Ошибка сетевого протокола."},
        // Shares its key with -3: a translation of "MeterErrorJob" changes both texts.
        {-19, "MeterErrorJob", "Ошибка переполнения буфера приема."},
        {-20, "MeterErrorPasswordRequest", "Неверный запрос счетчика на пароль."},
        {-21, "MeterErrorBadAnswer", "Ответ счетчика не соответствует запросу."},
        {-22, "MeterErrorClosed", "Соединение разорвано удаленной стороной."},
        {-23, "MeterErrorUnsafeValue",
         "Значение команды содержит недопустимый символ (допустимы печатные символы ASCII, "
         "кроме \"(\", \")\", \"/\" и \"!\"). Команда не отправлена."},
        {-24, "MeterErrorUnsafeAddress",
         "Адрес счетчика содержит недопустимый символ (допустимы печатные символы ASCII, "
         "кроме \"(\", \")\", \"/\" и \"!\"). Сеанс не начат."},
        {-25, "MeterErrorUnsafePassword",
         "Пароль содержит недопустимый символ (допустимы печатные символы ASCII, "
         "кроме \"(\", \")\", \"/\" и \"!\"). Сеанс не начат."},
        {-26, "MeterErrorUnsafeImei",
         "IMEI содержит недопустимый символ (допустимы печатные символы ASCII, "
         "кроме \"(\", \")\", \"/\" и \"!\"). Сеанс не начат."},
        {-27, "MeterErrorPortHeld",
         "Порт открыт в терминале программы. Закройте порт терминала и повторите."},
        {-28, "MeterErrorUnsafePhone",
         "Номер телефона содержит недопустимый символ (допустимы цифры, пробел и "
         "символы набора + * # , W P T). Номер не набран."},
        {-29, "MeterErrorUnsafeModemInit",
         "Строка инициализации модема недопустима (одна команда из печатных символов "
         "ASCII, без перевода строки и второй команды AT). Номер не набран."},
    };
    // -11 has no table entry; it is built from the stored system error number, so 2 gives "2: "
    // followed by the system's text for that number.
    if (code == MERR_PORT)
        return QStringLiteral("%1: %2").arg(portError).arg(qt_error_string(portError));
    // A linear search in which the first entry with the code wins; a code missing from the table
    // falls through to the MeterErrorUnkown text.
    for (const Entry& e : kMessages)
        if (e.code == code)
            return Translate(QString::fromLatin1(e.key), QString::fromUtf8(e.text));
    return Translate(QStringLiteral("MeterErrorUnkown"), QStringLiteral("Неопознанная ошибка."));
}

QString TrimControls(const QString& s)
{
    qsizetype b = 0, e = s.size();
    // Only codes up to 32 (space and the control characters) are trimmed; DEL and characters above
    // 127 stay.
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

QString FormatMeterLog(const IMeterLogSource& meter, const QString& buffer, bool received,
                       const QTime& time)
{
    if (buffer.isEmpty())
        return {};
    QString hex;
    QString chars;
    hex.reserve(buffer.size() * 3);
    chars.reserve(buffer.size());
    for (QChar ch : buffer) {
        // Only the low byte is shown in hex. Characters below 32 print as '.', and any other
        // character is kept as it is in the text column.
        const unsigned b = ch.unicode() & 0xFF;
        hex += QString::asprintf("%.2X ", b);
        chars += b >= 32 ? ch : QChar(u'.');
    }

    const QString arrow = received ? QStringLiteral("<<") : QStringLiteral(">>");
    const QString head = meter.LogConnectionType() == ctTCP
                             ? arrow + u' ' + meter.LogTCPAddress()
                             : arrow + QStringLiteral(" COM%1").arg(meter.LogPort());
    const QString stamp = time.toString(QStringLiteral("HH:mm:ss.zzz"));
    // Continuation lines carry blanks of the same width as the stamp and the head, so their hex
    // columns line up under the first line's.
    const QString blankStamp(stamp.size(), u' ');
    const QString blankHead(head.size(), u' ');

    QString result;
    // A 40-character frame prints three lines, starting at positions 0, 16 and 32, each ending in
    // CR LF.
    for (qsizetype pos = 0; pos < chars.size(); pos += 16) {
        const bool first = pos == 0;
        const QString slice = chars.mid(pos, 16);
        // Each character takes three hex-column characters ("XX "), hence pos * 3 and a width of
        // 48. The last line of the 40-character frame holds 24 of them, padded to 48 so its text
        // column aligns.
        const QString hexSlice = hex.mid(pos * 3, 48).leftJustified(48, u' ');
        result += QStringLiteral("%1 %2  %3 %4\r\n")
                      .arg(first ? stamp : blankStamp, first ? head : blankHead, hexSlice, slice);
    }
    return result;
}
