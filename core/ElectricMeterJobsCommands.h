#pragma once

// Vocabulary of the metering core: meter command descriptions, device classes,
// session enumerations and the frame codec (block check, parity, byte order,
// error texts and the exchange-log layout).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

enum TMeterCommandMode : uint8_t { MCM_RO, MCM_RW, MCM_WO, MCM_E };

enum TMeterCurrentMode : uint8_t { CM_R, CM_W, CM_E, CM_C, CM_B1, CM_B2 };

enum TMeterValueType : uint8_t { mvtEvent, mvtParameter, mvtIndication, mvtCommand, mvtConfiguration };

enum TConnectionType : uint8_t { ctOptical, ctRS, ctModem, ctTCP };

enum TMeterOption : uint8_t {
    moCycleAction,
    moDirectEvents,
    moIgnoreErrors,
    moB0Begin,
    moSetDTR,
    moDebugOutput,
    moEmulate7Bit,
    moImei
};

enum TAutoDetectItem : uint8_t { adiLCDFrames, adiSpecDays, adiScales, adiScaleZones };

enum TMeterModelType : uint8_t { mmtNotDetected, mmtOther, mmtSarnKT, mmtSarn };

// A set of small ordinals kept as bits (bit n = member n), as the stored
// option bytes and device masks expect.
template <typename T, typename Bits>
class TSmallSet
{
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(std::initializer_list<T> items)
    {
        for (T item : items)
            FBits = Bits(FBits | Bits(Bits(1) << unsigned(item)));
    }
    static constexpr TSmallSet FromBits(Bits bits)
    {
        TSmallSet s;
        s.FBits = bits;
        return s;
    }

    constexpr Bits ToBits() const { return FBits; }
    constexpr bool Contains(T item) const
    {
        return unsigned(item) < sizeof(Bits) * 8 && (FBits >> unsigned(item)) & 1u;
    }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr void Include(T item) { FBits = Bits(FBits | Bits(Bits(1) << unsigned(item))); }
    constexpr void Exclude(T item) { FBits = Bits(FBits & Bits(~Bits(Bits(1) << unsigned(item)))); }
    constexpr TSmallSet operator+(TSmallSet other) const { return FromBits(Bits(FBits | other.FBits)); }
    constexpr TSmallSet operator-(TSmallSet other) const
    {
        return FromBits(Bits(FBits & Bits(~other.FBits)));
    }
    constexpr TSmallSet operator*(TSmallSet other) const { return FromBits(Bits(FBits & other.FBits)); }
    constexpr bool operator==(const TSmallSet&) const = default;

private:
    Bits FBits = 0;
};

using TMeterOptions = TSmallSet<TMeterOption, uint8_t>;
using TAutoDetectItems = TSmallSet<TAutoDetectItem, uint8_t>;
// Device classes 0..15 that understand a command (bit n = class n).
using TMeterDevices = TSmallSet<uint8_t, uint16_t>;

inline constexpr TMeterDevices DEVS_LINE{1, 2, 4};
inline constexpr TMeterDevices DEVS_ALL{1, 2, 4, 8};
inline constexpr TMeterDevices DEVS_1PH{1};
inline constexpr TMeterDevices DEVS_3PH{2, 4};

// Description of one meter quantity or action.
struct TMeterCommand
{
    QString Name;   // answer key in the session's Parameters list
    QString Value;  // caption used in log texts
    QString Param;  // value to write, argument to execute, expected value or mask
    TMeterCommandMode Mcm = MCM_RO;
    TMeterCurrentMode curMode = CM_R;
    std::array<int32_t, 4> Cmd{};  // code C.D.E.F
    TMeterDevices Devices;
    int32_t MaxParam = 0;  // highest archive index for indexed quantities
    int32_t Timeout = 0;   // answer time-out in seconds; 0 = the session's default
    TMeterValueType ValueType = mvtParameter;
    // The numbers of ","-separated values a data answer may hold (empty: any number); an
    // answer with another number is unusable, stored nowhere, and ends the session even
    // where the job's errors are otherwise ignored.
    QList<int> ValueCounts;
};

// Wire code of a command: C, D, E, F as two upper-case hex digits each ("600101FF").
QString WireCode(const TMeterCommand& command);

struct TMeterModel
{
    TMeterModelType ModelType = mmtNotDetected;
    QString Version;  // at most 8 characters
};

class TElectricMeter;

// Event procedure types of the session component.
using TMeterLogEvent = std::function<void(TElectricMeter* meter, const QString& text)>;
using TMeterEvent = std::function<void(TElectricMeter* meter)>;
using TMeterError = std::function<void(TElectricMeter* meter, int errorCode, bool ignore)>;
using TMeterSendReceive = std::function<void(TElectricMeter* meter, const QString& buffer)>;
using TMeterProgress = std::function<void(TElectricMeter* meter, int current, int max)>;
using TBooleans = QVector<bool>;

// Session error codes, delivered through OnMeterError.
enum TMeterErrorCode : int {
    MERR_OPEN_PORT = -1,
    MERR_TIMEOUT = -2,
    MERR_JOB = -3,
    MERR_PASSWORD = -4,
    MERR_UNSUPPORTED_CMD = -5,
    MERR_BCC = -6,
    MERR_PARAMS = -7,
    MERR_WRITE_UNSUPPORTED = -8,
    MERR_PROGRAMMING = -9,
    MERR_CHECK = -10,
    MERR_PORT = -11,
    MERR_UNSUPPORTED_METER = -12,
    MERR_MODEM = -13,
    MERR_NO_CARRIER = -14,
    MERR_NO_DIALTONE = -15,
    MERR_BUSY = -16,
    MERR_NO_ANSWER = -17,
    MERR_SOCKET = -18,
    MERR_OVERFLOW = -19,
    // The meter answered the option select with something other than a password request
    // with a good check character.
    MERR_PASSWORD_REQUEST = -20,
    // An answer that is not one to the request: another code, no closing bracket, STX in
    // the data, an ACK to a read, a data frame to a write or execute.
    MERR_BAD_ANSWER = -21,
    // The peer closed the connection (TCP) or the modem lost the carrier during a session.
    MERR_CONNECTION_CLOSED = -22,
    // A text we would send holds a character that IsSafeFrameText refuses; nothing was sent.
    MERR_UNSAFE_VALUE = -23,    // the value of a write or execute
    MERR_UNSAFE_ADDRESS = -24,  // the meter address of the sign-on
    MERR_UNSAFE_PASSWORD = -25, // the password
    MERR_UNSAFE_IMEI = -26,     // the IMEI text sent to a TCP gateway
    // The serial port is held open by the program's serial terminal; it was not opened.
    MERR_PORT_HELD = -27,
    // The modem's phone number or initialisation string would make the modem do more than
    // dial that number (IsValidPhoneNumber, IsValidModemInit); the port was not opened.
    MERR_UNSAFE_PHONE = -28,
    MERR_UNSAFE_MODEM_INIT = -29,
};

// Frame control characters.
namespace MeterChars {
inline constexpr char SOH = 0x01;
inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char EOT = 0x04;
inline constexpr char ACK = 0x06;
inline constexpr char LF = 0x0A;
inline constexpr char CR = 0x0D;
}  // namespace MeterChars

// Process-wide reference commands: the meter's date (0.9.2.255) and time (0.9.1.255).
extern const TMeterCommand DateCommand;
extern const TMeterCommand TimeCommand;

// Whole hours added to the local clock when a job writes or checks the meter clock.
extern int32_t ClockOffsetHours;

// Version codes ("ddd.dddd") of the meter models that the programs fully support.
const QStringList& SupportedModels();

// Block check character: XOR of the low 8 bits of characters 2..last; 0 below 4 characters.
uint8_t CalcBcc(const QString& s);
uint8_t CalcBcc(const QByteArray& s);
// True when the last character of s is the block check of the characters before it.
bool CheckBcc(const QString& s);
bool CheckBcc(const QByteArray& s);

QByteArray RemoveParity(const QByteArray& s);
uint8_t BitCount(uint8_t b);
// Bit 7 of every byte becomes the even-parity bit of its low 7 bits.
QByteArray AddEvenParity(const QByteArray& s);

// True when text may stand inside a frame we send: printable 7-bit ASCII only, and none of
// "(", ")", "/", "!", which delimit the frames (the control characters SOH, STX, ETX, EOT,
// ACK, NAK, CR and LF lie outside the printable range). Every text from outside (a command's
// value, the sign-on address, the password, the IMEI) passes here before it is framed, so
// that it can neither end its frame early nor add one, and no character is silently changed
// by the one-byte conversion and the parity bit. The meter's answers are not checked here.
bool IsSafeFrameText(const QString& text);

// A telephone number as the modem gets it after "ATD": digits, spaces and the dial
// characters + * # , W P T (the letters in either case). Nothing else: a ";" or a letter
// would end the dial string and start another command, so a number holding one is
// refused, never cut down to its digits. The empty text (no number) passes.
bool IsValidPhoneNumber(const QString& text);
// A modem initialisation string as one command line: printable 7-bit ASCII, no CR or LF,
// and no second "AT" outside double quotes (a quoted text such as an access point name
// may hold the letters). The empty text (the default "AT") passes.
bool IsValidModemInit(const QString& text);
// The texts that name the field a refused value came from (the value itself is not
// repeated: it may hold line breaks).
QString PhoneNumberError();
QString ModemInitError();
// Empty when a phone number and an initialisation string may both be stored and used,
// else the text naming the field refused (the number first).
QString ModemSettingsError(const QString& phone, const QString& init);

// Reverses the order of the two-character groups of a hex text (odd length: first character dropped).
QString ReverseBytes(const QString& s);

// Device class (0, 1, 2, 4 or 8) of a meter type text.
uint8_t DetectMeterDevice(const QString& meterType);

// User text for a session error code; -11 is formatted from the port's system error.
QString GetMeterErrorMessage(int code, uint16_t portError);

// What the exchange log needs to know of the meter whose frame it shows.
class IMeterLogSource
{
public:
    virtual ~IMeterLogSource() = default;
    virtual int LogPort() const = 0;
    virtual TConnectionType LogConnectionType() const = 0;
    virtual QString LogTCPAddress() const = 0;
};

// Hex-dump lines (16 characters a line, each line ending in CR LF) of one exchanged frame.
QString FormatMeterLog(const IMeterLogSource& meter, const QString& buffer, bool received,
                       const QTime& time);

// s without leading and trailing blanks and control characters.
QString TrimControls(const QString& s);

// The dialogue's one-byte conversion.
inline QByteArray ToBytes(const QString& s) { return s.toLatin1(); }
inline QString FromBytes(const QByteArray& b) { return QString::fromLatin1(b); }
