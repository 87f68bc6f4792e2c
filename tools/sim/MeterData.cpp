/*
 * Simulates the data a meter answers over the wire. read, write and execute take a four-byte code
 * and return a Reply that pairs a refusal number (0 on success) with the answer text. Stored
 * settings live in a key-value map and a list of tariff scripts, found through the kStored table
 * filtered by model and capabilities. Energy registers, archives, load profiles, instantaneous
 * values and journals are computed on each request from the seed and the meter clock, so apart
 * from overrides the same seed and clock always give the same answers. Clock writes shift that
 * clock by an offset, every successful write is added to a bounded list of events that the
 * journals merge in, and saveState / loadState carry settings, scripts, events and offset as JSON.
 */
#include "MeterData.h"

#include <QJsonArray>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

// clang-format off
// What each code answers to R1 (W: also W1; E: also E1). Energies in kWh with three decimals,
// lists joined by ",". Classes: 1 = 1ph, 2 = 3ph, 4 = 3ph-old, 8 = family; LINE = 1, 2, 4.
//
// code C.D.E.F               wire       classes  answer
// 96.1.1.255 W               600101FF   1,2,4,8  address, 1..8 letters or digits
// 96.1.4.255                 600104FF   1,2,4,8  version: type text characters 7..14 ("301.2001")
// 96.1.0.255                 600100FF   LINE     serial number, 10 digits
// 96.5.0.255                 600500FF   LINE     status: "00" + hex byte, bit 2 = relay closed
// 96.10.128.255              600A80FF   LINE     status word, 4 hex; bits 12..14 reversed L1..L3
// 0.9.1.255 / 0.9.2.255 W    000901FF   LINE     meter clock "HHNNSS" / "YYMMDD"
// 15.8.128.255               0F0880FF   1,2,4,8  active energy now "total,T1,T2,T3,T4"
//                                                (family: single rate, all in T1)
// 3.8.128.255, 4.8.128.255   030880FF   2,4      reactive + / - energy now, same list
// 15|3|4.8.128.n  n 0..11    0F0880nn   LINE     register on the 1st of the month n months back
//                                                (3, 4: classes 2, 4)
// 15.128.128.n  n 0..127     0F8080nn   1,2      register at 00:00 of the meter date - n days
// 3|4.128.128.n              038080nn   2        the same for reactive + / -
// 15|3|4.8.128.(n+32) n 0..61 0F0880(20..5D) 4   old layout of the daily archive
// 99.1.0.n  n 0..127         630100nn   LINE     load profile of the day n days back (0 =
//                                                today): 48 half hours from 00:00-00:30; 1ph
//                                                kWh "0.123", 3ph/3ph-old Wh integers "123";
//                                                half hours not yet over are 0
// 99.1.1.n, 99.1.2.n         630101nn   2,4      reactive + / - load profile, varh integers
// 99.97.1.n  n 1..2          636101nn   LINE     power: pairs "YYMMDDhhmmss" (on, off)
// 99.98.1|4|5|6.n            636201nn   LINE     parameter writes, restarts, load / maximum
//                                                clears: "YYMMDDhhmmss" each
// 99.98.2.n                  636202nn   LINE     date/time writes: pairs (moment, new clock)
// 99.98.7.n, 99.98.11.n      636207nn   LINE     cover / case: pairs (removed, installed)
// 99.97.3|2.n, 99.98.3.n     636103nn   2,4      phase voltage, voltage with current, current
//                                                direction: "YYMMDDhhmm" + 1 back / 0 gone +
//                                                phase mask 1..7, pairs (back, gone)
//                                                Journals: newest first; block n holds entries
//                                                10(n-1) .. 10n-1.
// 11|12|13.7.x.255           0B0700FF   1        current "5.123" A, voltage "230.12" V, power
//                                                factor "10.950" (kind mark 1 = L, 3 = C, then
//                                                the factor)
// 16.7.0.255                 100700FF   1        active power W "1234.56"
// 31|32|33|36.7.x.255        1F0700FF   2,4      L1 current, voltage, power factor, active power;
//                                                L2 = 51.., L3 = 71..
// 23|24.7.1.255              170701FF   2,4      L1 reactive power + / - var (43|44, 63|64)
// 81.7.10|20|21.255          51070AFF   2,4      angles U1-U2, U3-U1, U2-U3, adding up to 360
// 14.7.1.255                 0E0701FF   LINE     frequency "50.01"
// 96.9.0.255                 600900FF   LINE     temperature, whole degrees
// 10.0.103.255 W E           0A0067FF   LINE     relay "01" closed, "00" open
// 96.1.2|3|6.255 W only      600102FF   LINE     passwords full / read / remote, 8 characters
// 10.n.100.255 W  n 1..32|36 0An64FF    LINE     tariff script: 8 x HHNNTT
// 13.0.0.255 W               0D0000FF   LINE     calendar: 12 x MMDDWWSSUU
// 11.0.0.255 W               0B0000FF   LINE     special days: specDayCount x MMDDSS
// 21.0.2.255 W               150002FF   LINE     LCD sequence: lcdCount x MMFFSS
// 21.0.4.255 W               150004FF   LINE     configuration, 2 x configSize hex digits in
//                                                reversed byte order (stored 0005, sent 0500)
// 0.8.0|2|6.255 W            000800FF   LINE     averaging minutes "30", DST "01", fixation DDHH
// 12.35|44.0.0 W             0C230000   limits 1+  maximum voltage, its seconds: 4 hex
// 12.31|43.0.0 W             0C1F0000   limits 2   minimum voltage, its seconds: 4 hex
// 15.31.0.0 W (limits 1), 15.35.0.0 W (limits 2)   maximum active power, 4 hex
// 15.44.0.0 W                0F2C0000   limits 1+  its seconds, 4 hex 0001..0E10
// 15.38.0.0|1 W              0F260000   limits 2   power / energy coefficient, 2 hex 32..63
// 0.5.2.255 W                000502FF   limits 2   maximum active energy, 8 decimal 0..65535
//
// Refusals: an unknown code or one the model lacks (1); a malformed value or index (3); a write
// to a code that only reads (4); a write with read-only access (5, in the dialogue).
// clang-format on

namespace sarn::sim {

namespace {

// Journal reads return blocks of this many entries and journal() keeps only two blocks, so a
// journal never holds more than 20 entries.
constexpr int kJournalBlock = 10;     // entries per journal block
// registerAt clamps earlier days to this Julian day, so every archive day before it gives the same
// register and a consumption of zero.
constexpr qint64 kOrigin = 2457389;   // 2016-01-01: the registers start there
// Seconds in one of the 48 daily slots; currentRegisters, loadDay and instant compare the seconds
// since midnight against multiples of it.
constexpr int kSecondsPerSlot = 1800; // load profile interval

// Bit mixer behind unit(): one addition and two xor-shift-multiply rounds with a final xor-shift,
// so that keys differing in a single bit give unrelated 64-bit results.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Integer division and a zero-padded remainder give exactly three decimals: 1234567 Wh becomes
// "1234.567", 5 Wh becomes "0.005".
QByteArray kwh(qint64 wh)
{
    return QByteArray::number(wh / 1000) + '.' +
           QByteArray::number(wh % 1000).rightJustified(3, '0');
}

// Fixed-point text with the given number of decimals, e.g. fixed(230.1, 2) gives "230.10".
QByteArray fixed(double v, int decimals)
{
    return QByteArray::number(v, 'f', decimals);
}

// Rounds to the given decimals so that the numbers kept in Instant are the ones fixed() prints;
// current and reactive power are then derived from the rounded power, voltage and factor.
double round(double v, int decimals)
{
    const double k = std::pow(10.0, decimals);
    return std::round(v * k) / k;
}

// True only for a non-empty string of decimal digits, with hex letters of either case also allowed
// when base is 16; an empty value therefore fails every check that uses it.
bool allDigits(const QByteArray& s, int base)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [base](char c) {
        return (c >= '0' && c <= '9') ||
               (base == 16 && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
    });
}

// A 2-digit decimal field of a list entry (0-based position).
int field(const QByteArray& entry, int pos)
{
    // Callers check the entry with allDigits first, so the two characters at pos always parse as a
    // number 00..99.
    return entry.mid(pos, 2).toInt();
}

// Tariff zone of a half-hour slot: 0 = T1 (07-10, 17-21), 1 = T2 (10-17, 21-23), 2 = T3 (night).
int tariffOfSlot(int slot)
{
    // Slot 35 (17:30-18:00) has hour 17 and gives T1 (0); slot 46 has hour 23 and gives the night
    // zone (2). The first preset script in the constructor uses the same zones.
    const int h = slot / 2;
    if (h < 7 || h >= 23)
        return 2;
    if (h < 10 || (h >= 17 && h < 21))
        return 0;
    return 1;
}

// Relative consumption by hour of day.
constexpr double kShape[24] = {0.5, 0.45, 0.4,  0.4, 0.4, 0.5, 0.7, 1.3, 1.4, 1.2, 0.9, 0.9,
                               1.0, 0.9,  0.85, 0.9, 1.1, 1.5, 1.7, 1.6, 1.4, 1.1, 0.9, 0.6};

QList<QByteArray> padded(QList<QByteArray> entries, int count, const QByteArray& empty)
{
    // Cuts the list to count entries and fills it up with empty: with count 4 the 8 preset special
    // days keep their first 4, with count 12 they gain 4 empty entries; count 0 gives an empty
    // list that joins to an empty string.
    entries = entries.mid(0, count);
    while (entries.size() < count)
        entries.append(empty);
    return entries;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Stored settings

enum class Fmt
{
    // A write must be 1 to 8 letters or digits.
    Address,
    Password,
    // Dec and Hex writes need exactly width digits and a value within min..max.
    Dec,
    Hex,
    // Four decimal digits, day 01..31 followed by hour 00..23.
    Fixation,
    Relay,
    // Held in the reverse byte order of the wire; readStored and write each reverse the two-digit
    // pairs.
    Config,
    Calendar,
    SpecialDays,
    Lcd
};
enum class Need
{
    // Every line model and the family model.
    All,
    // The three line models only.
    Line,
    // Line models whose limit version is 1 or higher.
    Limit1,
    // Line models whose limit version is exactly 2.
    Limit2,
    // Limit version exactly 1; together with PowerNew this lets one setting answer at a different
    // code per version.
    PowerOld,
    PowerNew,
    // Line models whose configSize is above zero.
    Config
};

// One setting reachable by a wire code: its key in m_settings, how write checks a new value, and
// the model condition that storedFor tests.
struct MeterData::Stored
{
    const char* key;
    // The code bytes storedFor compares with the requested code.
    int c, d, e, f;
    Fmt fmt;
    // Digits every value or list entry must have; 0 for the configuration, whose length comes from
    // configSize instead.
    int width;
    // min and max bound only Dec and Hex values.
    int min;
    int max;
    Need need;
    // False only for the passwords, which can be written but are refused with 1 on read.
    bool readable;
};

static const MeterData::Stored kStored[] = {
    {"address", 96, 1, 1, 255, Fmt::Address, 8, 0, 0, Need::All, true},
    {"fullPassword", 96, 1, 2, 255, Fmt::Password, 8, 0, 0, Need::Line, false},
    {"readPassword", 96, 1, 3, 255, Fmt::Password, 8, 0, 0, Need::Line, false},
    {"remotePassword", 96, 1, 6, 255, Fmt::Password, 8, 0, 0, Need::Line, false},
    {"calendar", 13, 0, 0, 255, Fmt::Calendar, 10, 0, 0, Need::Line, true},
    {"specialDays", 11, 0, 0, 255, Fmt::SpecialDays, 6, 0, 0, Need::Line, true},
    {"lcd", 21, 0, 2, 255, Fmt::Lcd, 6, 0, 0, Need::Line, true},
    {"demand", 0, 8, 0, 255, Fmt::Dec, 2, 1, 60, Need::Line, true},
    {"dst", 0, 8, 2, 255, Fmt::Hex, 2, 0, 1, Need::Line, true},
    {"fixation", 0, 8, 6, 255, Fmt::Fixation, 4, 0, 0, Need::Line, true},
    {"config", 21, 0, 4, 255, Fmt::Config, 0, 0, 0, Need::Config, true},
    {"voltageMax", 12, 35, 0, 0, Fmt::Hex, 4, 0, 0xFFFF, Need::Limit1, true},
    {"voltageMaxSeconds", 12, 44, 0, 0, Fmt::Hex, 4, 1, 3600, Need::Limit1, true},
    {"voltageMin", 12, 31, 0, 0, Fmt::Hex, 4, 0, 0xFFFF, Need::Limit2, true},
    {"voltageMinSeconds", 12, 43, 0, 0, Fmt::Hex, 4, 1, 3600, Need::Limit2, true},
    {"powerMax", 15, 31, 0, 0, Fmt::Hex, 4, 0, 0xFFFF, Need::PowerOld, true},
    {"powerMax", 15, 35, 0, 0, Fmt::Hex, 4, 0, 0xFFFF, Need::PowerNew, true},
    {"powerMaxSeconds", 15, 44, 0, 0, Fmt::Hex, 4, 1, 3600, Need::Limit1, true},
    {"powerMaxCoef", 15, 38, 0, 0, Fmt::Hex, 2, 50, 99, Need::Limit2, true},
    {"energyMax", 0, 5, 2, 255, Fmt::Dec, 8, 0, 65535, Need::Limit2, true},
    {"energyMaxCoef", 15, 38, 0, 1, Fmt::Hex, 2, 50, 99, Need::Limit2, true},
    {"relay", 10, 0, 103, 255, Fmt::Relay, 2, 0, 1, Need::Line, true},
};

namespace {

QByteArray emptyScript()
{
    // Script with all 8 entries zero, given to every script the constructor does not preset.
    return QByteArray("000000,000000,000000,000000,000000,000000,000000,000000");
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<WireCode> WireCode::parse(const QByteArray& text)
{
    // Exactly 8 hex digits of either case; "0F0880FF" parses to c 15, d 8, e 128, f 255, and any
    // other length is rejected.
    if (text.size() != 8 || !allDigits(text, 16))
        return std::nullopt;
    WireCode w;
    w.c = text.mid(0, 2).toInt(nullptr, 16);
    w.d = text.mid(2, 2).toInt(nullptr, 16);
    w.e = text.mid(4, 2).toInt(nullptr, 16);
    w.f = text.mid(6, 2).toInt(nullptr, 16);
    return w;
}

QByteArray WireCode::text() const
{
    // Inverse of parse with two upper-case hex digits per byte, so 15, 8, 128, 255 gives
    // "0F0880FF"; read() looks overrides up by this text.
    QByteArray s;
    for (int v : {c, d, e, f})
        s += QByteArray::number(v, 16).rightJustified(2, '0').toUpper();
    return s;
}

MeterData::MeterData(Model model, const Capabilities& caps, quint64 seed)
    : m_model(model), m_caps(caps), m_seed(seed)
{
    // The counts are clamped before they size the lists below: a scriptCount of 40 becomes 36, a
    // negative one 0.
    m_caps.scriptCount = std::clamp(m_caps.scriptCount, 0, 36);
    m_caps.specDayCount = std::clamp(m_caps.specDayCount, 0, 32);
    m_caps.lcdCount = std::clamp(m_caps.lcdCount, 0, 16);
    m_caps.configSize = std::clamp(m_caps.configSize, 0, 2);

    // Preset lists, cut or padded by padded() to the clamped counts.
    const QList<QByteArray> specialDays = {"010102", "010702", "022302", "030802",
                                           "050102", "050902", "061202", "110402"};
    const QList<QByteArray> lcd = {"010105", "010205", "010305", "010405",
                                   "020110", "030110", "040110", "050105"};
    // Defaults of every stored setting; loadState only overwrites keys present here, so this list
    // also fixes which settings a state file can change.
    m_settings = {
        {"address", "12345678"},
        {"fullPassword", "11111111"},
        {"readPassword", "22222222"},
        {"remotePassword", "00000000"},
        {"calendar", padded({"0101010102"}, 12, "0000000000").join(',')},
        {"specialDays", padded(specialDays, m_caps.specDayCount, "000000").join(',')},
        {"lcd", padded(lcd, m_caps.lcdCount, "000000").join(',')},
        {"demand", "30"},
        {"dst", "01"},
        {"fixation", "0100"},
        {"config", QByteArray("05").rightJustified(2 * m_caps.configSize, '0')},
        {"voltageMax", "0109"},
        {"voltageMaxSeconds", "003C"},
        {"voltageMin", "00B4"},
        {"voltageMinSeconds", "003C"},
        {"powerMax", onePhase() ? "1770" : "3A98"},
        {"powerMaxSeconds", "001E"},
        {"powerMaxCoef", "5A"},
        {"energyMax", "00005000"},
        {"energyMaxCoef", "5A"},
        {"relay", "01"},
    };
    // One empty script per configured script; script numbers on the wire are 1-based indexes into
    // this list.
    for (int n = 1; n <= m_caps.scriptCount; ++n)
        m_scripts.append(emptyScript());
    // With two or more scripts, script 1 follows the tariffOfSlot zones (night T3, T1 from 07:00,
    // T2 from 10:00, T1 from 17:00, T2 from 21:00, T3 from 23:00) and script 2 switches only
    // between T2 and T3.
    if (m_caps.scriptCount >= 2) {
        m_scripts[0] = "000003,070001,100002,170001,210002,230003,000000,000000";
        m_scripts[1] = "000003,070002,230003,000000,000000,000000,000000,000000";
    }
}

void MeterData::setAddress(const QByteArray& address)
{
    // Stored as given, without the checks write() applies and without a journal entry.
    m_settings["address"] = address;
}

void MeterData::setPasswords(const QByteArray& full, const QByteArray& read)
{
    // Stored as given, without the checks write() applies; the remote password keeps its value.
    m_settings["fullPassword"] = full;
    m_settings["readPassword"] = read;
}

QByteArray MeterData::address() const
{
    return m_settings.value("address");
}

MeterData::Access MeterData::checkPassword(const QByteArray& password) const
{
    // The full password is compared first, so when both passwords are equal the result is Full;
    // any other text gives None.
    if (password == m_settings.value("fullPassword"))
        return Access::Full;
    if (password == m_settings.value("readPassword"))
        return Access::ReadOnly;
    return Access::None;
}

QDateTime MeterData::now() const
{
    // Meter clock: the system clock shifted by the offset that clock writes and loadState set; 0
    // until one of them runs.
    return QDateTime::currentDateTime().addMSecs(m_clockOffsetMs);
}

bool MeterData::line() const
{
    // The single-phase and both three-phase models; Family and Foreign are not line models.
    return m_model == Model::SinglePhase || m_model == Model::ThreePhase ||
           m_model == Model::ThreePhaseOld;
}

bool MeterData::threePhase() const
{
    return m_model == Model::ThreePhase || m_model == Model::ThreePhaseOld;
}

bool MeterData::onePhase() const
{
    return m_model == Model::SinglePhase;
}

bool MeterData::isPasswordCode(const WireCode& code)
{
    // The full, read and remote password codes 96.1.2|3|6.255.
    return code.c == 96 && code.d == 1 && (code.e == 2 || code.e == 3 || code.e == 6) &&
           code.f == 255;
}

const MeterData::Stored* MeterData::storedFor(const WireCode& code, int* scriptNumber) const
{
    *scriptNumber = 0;
    // Tariff script codes 10.d.100.255 return no entry and report d through scriptNumber, so
    // callers test scriptNumber before the pointer; d 0 leaves both empty, which callers treat as
    // an unknown code.
    if (code.c == 10 && code.e == 100 && code.f == 255) {
        *scriptNumber = code.d;
        return nullptr;
    }
    for (const Stored& s : kStored) {
        if (!code.is(s.c, s.d, s.e, s.f))
            continue;
        // Limit version from the capabilities, deciding between the Limit and Power needs below.
        const int v = m_caps.limitVersion;
        bool available = false;
        switch (s.need) {
        case Need::All:
            available = line() || m_model == Model::Family;
            break;
        case Need::Line:
            available = line();
            break;
        case Need::Limit1:
            available = line() && v >= 1;
            break;
        case Need::Limit2:
            available = line() && v == 2;
            break;
        case Need::PowerOld:
            available = line() && v == 1;
            break;
        case Need::PowerNew:
            available = line() && v == 2;
            break;
        case Need::Config:
            available = line() && m_caps.configSize > 0;
            break;
        }
        if (available)
            return &s;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading

Reply MeterData::read(const WireCode& code) const
{
    // Overrides answer first and for every model, Foreign included, always with refusal 0.
    const auto over = m_overrides.constFind(code.text());
    if (over != m_overrides.constEnd())
        return {0, *over};
    // Apart from overrides the foreign model refuses every code with 1.
    if (m_model == Model::Foreign)
        return {1, {}};
    // Stored settings are tried before generated readings; a code that neither knows is refused
    // with 1.
    if (auto r = readStored(code))
        return *r;
    if (auto r = readGenerated(code))
        return *r;
    return {1, {}};
}

std::optional<Reply> MeterData::readStored(const WireCode& code) const
{
    int script = 0;
    const Stored* s = storedFor(code, &script);
    // A script number above the configured count, or any script on a non-line model, is refused
    // with 1.
    if (script > 0) {
        if (!line() || script > m_scripts.size())
            return Reply{1, {}};
        return Reply{0, m_scripts[script - 1]};
    }
    if (!s)
        return std::nullopt;
    if (!s->readable)
        return Reply{1, {}};
    QByteArray v = m_settings.value(s->key);
    // Walks the two-digit pairs from the end: the stored "0005" is sent as "0500".
    if (s->fmt == Fmt::Config) {
        // The meter keeps the bytes in the opposite order of the one the programs show.
        QByteArray reversed;
        for (qsizetype i = v.size() - 2; i >= 0; i -= 2)
            reversed += v.mid(i, 2);
        v = reversed;
    }
    return Reply{0, v};
}

// Instantaneous values of one moment; only the first `phases` elements are filled, so single-phase
// models use index 0.
struct MeterData::Instant
{
    int phases = 1;
    double u[3] = {}, i[3] = {}, pf[3] = {}, p[3] = {}, q[3] = {};
    // First character of each power factor answer, and it decides which of the two reactive codes
    // carries the reactive power.
    char mark[3] = {'1', '1', '1'};
    double phi12 = 120, phi23 = 120, phi31 = 120, freq = 50;
    int temperature = 20;
};

std::optional<Reply> MeterData::readGenerated(const WireCode& k) const
{
    // nullopt means the code is not generated for this model and read turns it into refusal 1; bad
    // (3) marks a known code whose index is out of range.
    const bool all = line() || m_model == Model::Family;
    const Reply bad{3, {}};
    auto ok = [](QByteArray v) { return Reply{0, std::move(v)}; };
    const QDateTime now = this->now();

    // Version and current active energy also answer for the family model; everything after the
    // next check needs a line model.
    if (k.is(96, 1, 4, 255) && all)
        return ok(modelTypeText(m_model).mid(6, 8));
    if (k.is(15, 8, 128, 255) && all)
        return ok(energyList(currentRegisters(Active)));
    if (!line())
        return std::nullopt;

    // Three characters of the type text, "00" and a seeded number 10000..99998, ten digits in all.
    if (k.is(96, 1, 0, 255))
        return ok(modelTypeText(m_model).mid(6, 3) + "00" +
                  QByteArray::number(10000 + qint64(unit(1) * 89999)));
    if (k.is(96, 5, 0, 255)) {
        // A closed relay ("01") sets bit 2 and gives "0004"; any other relay value gives "0000".
        const int status = m_settings.value("relay") == "01" ? 0x04 : 0x00;
        return ok("00" + QByteArray::number(status, 16).rightJustified(2, '0').toUpper());
    }
    if (k.is(96, 10, 128, 255))
        return ok("0000");
    if (k.is(0, 9, 1, 255))
        return ok(now.toString("HHmmss").toLatin1());
    if (k.is(0, 9, 2, 255))
        return ok(now.toString("yyMMdd").toLatin1());

    // Energy registers and archives.
    const bool oldLayout = m_model == Model::ThreePhaseOld;
    const auto channel = [](int c) {
        return c == 15 ? Active : c == 3 ? ReactivePlus : ReactiveMinus;
    };
    // Reactive energies, c 3 and 4, exist only on three-phase models.
    const bool channelOk = k.c == 15 || ((k.c == 3 || k.c == 4) && threePhase());
    if (channelOk && k.d == 8 && k.e == 128) {
        if (k.f == 255)
            return ok(energyList(currentRegisters(channel(k.c))));
        // f 0..11 is the monthly archive; the old three-phase layout also maps f 32..93 to daily
        // index 0..61, e.g. f 40 is 8 days back; every other f is refused with 3.
        if (k.f <= 11)
            return readArchive(channel(k.c), 1, k.f);
        if (oldLayout && k.f >= 32 && k.f <= 32 + 61)
            return readArchive(channel(k.c), 0, k.f - 32);
        return bad;
    }
    // The newer daily layout 15|3|4.128.128.n: active energy on every line model except the old
    // three-phase, reactive energy only on the newer three-phase model.
    const bool newDays =
        (k.c == 15 && !oldLayout) || ((k.c == 3 || k.c == 4) && m_model == Model::ThreePhase);
    if (newDays && k.d == 128 && k.e == 128)
        return k.f <= 127 ? readArchive(channel(k.c), 0, k.f) : bad;
    // Load profiles: active (e 0) on every line model, reactive + (e 1) and - (e 2) on three-phase
    // models, n 0..127 days back.
    if (k.c == 99 && k.d == 1 && (k.e == 0 || (k.e <= 2 && threePhase()))) {
        if (k.f > 127)
            return bad;
        return ok(loadDay(k.e == 0 ? Active : k.e == 1 ? ReactivePlus : ReactiveMinus, k.f));
    }

    // Journals.
    struct JournalCode
    {
        int d, e;
        Journal journal;
        bool threePhaseOnly;
    };
    // Each d.e pair names a journal under c 99; the last three exist only on three-phase models.
    static const JournalCode journals[] = {
        {97, 1, Journal::PowerFail, false},      {98, 1, Journal::ParamWrite, false},
        {98, 2, Journal::DateTimeWrite, false},  {98, 4, Journal::Restart, false},
        {98, 5, Journal::ClearLoad, false},      {98, 6, Journal::ClearMaxDemand, false},
        {98, 7, Journal::Cover, false},          {98, 11, Journal::Case, false},
        {97, 3, Journal::FailAnyPhase, true},    {97, 2, Journal::LossAnyPhase, true},
        {98, 3, Journal::ChangeDirection, true},
    };
    if (k.c == 99) {
        for (const JournalCode& j : journals) {
            if (k.d != j.d || k.e != j.e || (j.threePhaseOnly && !threePhase()))
                continue;
            // Only blocks 1 and 2 exist; block 1 holds the newest 10 entries.
            if (k.f < 1 || k.f > 2)
                return bad;
            return ok(journalBlock(j.journal, k.f));
        }
        // Any other c 99 code is unknown here.
        return std::nullopt;
    }

    // Instantaneous values.
    if (k.f != 255)
        return std::nullopt;
    const Instant in = instant();
    // Mark followed by the factor: mark '1' with 0.95 gives "10.950".
    auto factor = [&](int n) { return in.mark[n] + fixed(in.pf[n], 3); };
    if (onePhase()) {
        if (k.is(11, 7, 0, 255))
            return ok(fixed(in.i[0], 3));
        if (k.is(12, 7, 0, 255))
            return ok(fixed(in.u[0], 2));
        if (k.is(13, 7, 255, 255))
            return ok(factor(0));
        if (k.is(16, 7, 0, 255))
            return ok(fixed(in.p[0], 2));
    }
    if (k.is(14, 7, 1, 255))
        return ok(fixed(in.freq, 2));
    if (k.is(96, 9, 0, 255))
        return ok(QByteArray::number(in.temperature));
    if (!threePhase())
        return std::nullopt;
    for (int n = 0; n < 3; ++n) {
        const int base = 20 * n; // L1 codes 3x, L2 5x, L3 7x
        if (k.is(31 + base, 7, 0, 255))
            return ok(fixed(in.i[n], 3));
        if (k.is(32 + base, 7, 0, 255))
            return ok(fixed(in.u[n], 2));
        if (k.is(33 + base, 7, 255, 255))
            return ok(factor(n));
        if (k.is(36 + base, 7, 0, 255))
            return ok(fixed(in.p[n], 2));
        // Mark '1' puts the reactive power into the + code and 0 into the - code; any other mark
        // does the opposite.
        if (k.is(23 + base, 7, 1, 255))
            return ok(fixed(in.mark[n] == '1' ? in.q[n] : 0, 2));
        if (k.is(24 + base, 7, 1, 255))
            return ok(fixed(in.mark[n] == '1' ? 0 : in.q[n], 2));
    }
    // e 10 answers U1-U2, e 21 U2-U3 and e 20 U3-U1.
    if (k.is(81, 7, 10, 255))
        return ok(fixed(in.phi12, 2));
    if (k.is(81, 7, 21, 255))
        return ok(fixed(in.phi23, 2));
    if (k.is(81, 7, 20, 255))
        return ok(fixed(in.phi31, 2));
    return std::nullopt;
}

// kind 0: daily (register at 00:00 of the day `index` days before the meter date);
// kind 1: monthly (register at the 1st of the month `index` months back).
Reply MeterData::readArchive(Channel channel, int kind, int index) const
{
    const QDate today = now().date();
    // Daily index 2 gives two days before the meter date; monthly index 0 gives the 1st of the
    // current month and index 3 the 1st three months earlier.
    const QDate day =
        kind == 0 ? today.addDays(-index) : QDate(today.year(), today.month(), 1).addMonths(-index);
    std::array<qint64, 4> wh{};
    for (int t = 0; t < 4; ++t)
        wh[t] = registerAt(channel, t, day.toJulianDay());
    // Always refusal 0: every day and month has a register, days before the registers' start all
    // giving the same one.
    return {0, energyList(wh)};
}

// The total comes first, then the four tariffs: {1500, 2000, 0, 0} Wh gives
// "3.500,1.500,2.000,0.000,0.000".
QByteArray MeterData::energyList(const std::array<qint64, 4>& tariffsWh) const
{
    qint64 total = 0;
    for (qint64 v : tariffsWh)
        total += v;
    QByteArray s = kwh(total);
    for (qint64 v : tariffsWh)
        s += ',' + kwh(v);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Generated readings

double MeterData::unit(quint64 a, quint64 b, quint64 c) const
{
    // The seed and up to three keys are mixed in a chain and the top 53 bits are scaled into [0,
    // 1), so the same seed and keys always give the same value; callers keep their streams apart
    // by distinct first keys (10, 20, 30.., 40 + journal).
    const quint64 h = mix(m_seed ^ mix(a ^ mix(b ^ mix(c))));
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

// Watt-hours a day per tariff (T4 unused).
double MeterData::rate(Channel channel, int tariff) const
{
    // Daily Wh per tariff of the single-phase model; other models scale it.
    static constexpr double kSinglePhase[4] = {3500, 2800, 1700, 0};
    // The family model is single-rate, so all of its energy goes to T1.
    if (m_model == Model::Family)
        return tariff == 0 ? 8000 : 0;
    // E.g. the newer three-phase model gives T1 active 3500 × 7.5 = 26250 Wh a day and T1 reactive
    // + 26250 × 0.3 = 7875.
    const double model = onePhase() ? 1.0 : m_model == Model::ThreePhase ? 7.5 : 6.0;
    const double kind = channel == Active ? 1.0 : channel == ReactivePlus ? 0.3 : 0.03;
    return kSinglePhase[tariff] * model * kind;
}

// Register of one tariff at 00:00 of the day, in Wh: a steady rate with a seasonal swing and a
// daily jitter small enough that every day's consumption stays positive.
qint64 MeterData::registerAt(Channel channel, int tariff, qint64 julianDay) const
{
    const double r = rate(channel, tariff);
    // A zero rate (T4 always, T2..T4 on the family model) keeps the register at zero and its day
    // slots empty.
    if (r == 0)
        return 0;
    const qint64 day = std::max(julianDay, kOrigin);
    // The season can change by at most 20 × 2π / 365.25 ≈ 0.34 days' worth from one day to the
    // next and the jitter by at most 0.4, so each day still adds at least about a quarter of the
    // rate.
    const double season = 20 * std::sin(2 * std::numbers::pi * double(day) / 365.25);
    const double jitter = 0.4 * (unit(10 + channel, tariff, day) - 0.5);
    // E.g. rate 3500, 100 days after the start, season and jitter 0: floor(3500 × 140) = 490000
    // Wh; the 40 keeps registers above zero even on the first day.
    return qint64(std::floor(r * (40 + double(day - kOrigin) + season + jitter)));
}

// The day's consumption of each tariff spread over that tariff's half-hour slots; the slots of
// a day add up exactly to the difference of the day's registers.
std::array<qint64, 48> MeterData::daySlots(Channel channel, qint64 julianDay) const
{
    std::array<qint64, 48> halfHours{};
    for (int t = 0; t < 3; ++t) {
        // The tariff's consumption of the day is the difference of the registers at this and the
        // next midnight.
        const qint64 total =
            registerAt(channel, t, julianDay + 1) - registerAt(channel, t, julianDay);
        // Days clamped to the registers' start consume nothing, so their slots stay 0.
        if (total <= 0)
            continue;
        struct Share
        {
            int slot;
            double weight;
            qint64 floor;
            double rest;
        };
        QList<Share> shares;
        double sum = 0;
        for (int s = 0; s < 48; ++s) {
            if (tariffOfSlot(s) != t)
                continue;
            // Weight of a slot: the hour's shape value times a seeded factor in 0.6..1.4.
            const double w = kShape[s / 2] * (0.6 + 0.8 * unit(20 + channel, julianDay, s));
            shares.append({s, w, 0, 0});
            sum += w;
        }
        // Largest-remainder split: each slot first gets the floor of its exact share, then the
        // missing Wh go one each to the largest remainders, so the slots add up to total exactly.
        qint64 given = 0;
        for (Share& sh : shares) {
            const double exact = double(total) * sh.weight / sum;
            sh.floor = qint64(std::floor(exact));
            sh.rest = exact - double(sh.floor);
            given += sh.floor;
        }
        QList<Share> order = shares;
        // E.g. 10 Wh over three equal weights: floors 3, 3, 3 give 9, and the one Wh left goes to
        // the first slot, since stable_sort keeps equal remainders in slot order: 4, 3, 3.
        std::stable_sort(order.begin(), order.end(),
                         [](const Share& a, const Share& b) { return a.rest > b.rest; });
        for (qsizetype i = 0; given < total && i < order.size(); ++i, ++given)
            ++order[i].floor;
        // Written back from order, which holds the raised floors; shares still holds the unraised
        // ones.
        for (const Share& sh : order)
            halfHours[sh.slot] = sh.floor;
    }
    return halfHours;
}

// Registers now: the day's midnight registers plus the slots already over plus the elapsed part of
// the running slot; at 00:45 that adds all of slot 0 and half of slot 1.
std::array<qint64, 4> MeterData::currentRegisters(Channel channel) const
{
    const QDateTime now = this->now();
    const qint64 day = now.date().toJulianDay();
    const int secs = now.time().msecsSinceStartOfDay() / 1000;
    const auto halfHours = daySlots(channel, day);
    std::array<qint64, 4> wh{};
    for (int t = 0; t < 4; ++t)
        wh[t] = registerAt(channel, t, day);
    for (int s = 0; s < 48; ++s) {
        const int start = s * kSecondsPerSlot;
        if (secs >= start + kSecondsPerSlot)
            wh[tariffOfSlot(s)] += halfHours[s];
        else if (secs > start)
            wh[tariffOfSlot(s)] += halfHours[s] * (secs - start) / kSecondsPerSlot;
    }
    return wh;
}

// Index 0 is today, where slots not yet over read 0; the single-phase model answers kWh texts,
// three-phase models Wh integers.
QByteArray MeterData::loadDay(Channel channel, int index) const
{
    const QDateTime now = this->now();
    const qint64 day = now.date().toJulianDay() - index;
    const int secs = now.time().msecsSinceStartOfDay() / 1000;
    const auto halfHours = daySlots(channel, day);
    QList<QByteArray> values;
    for (int s = 0; s < 48; ++s) {
        // At 10:10 (36600 s) slot 19 ends at 36000 and is shown, slot 20 ends at 37800 and reads
        // 0; on earlier days every slot is shown.
        const bool elapsed = index > 0 || secs >= (s + 1) * kSecondsPerSlot;
        const qint64 wh = elapsed ? halfHours[s] : 0;
        values.append(onePhase() ? kwh(wh) : QByteArray::number(wh));
    }
    return values.join(',');
}

// Voltage, factor, power and angles change each minute through the minute key, the marks and the
// temperature each hour.
MeterData::Instant MeterData::instant() const
{
    const QDateTime now = this->now();
    const qint64 day = now.date().toJulianDay();
    const int secs = now.time().msecsSinceStartOfDay() / 1000;
    const qint64 minute = day * 1440 + secs / 60;
    const qint64 hour = day * 24 + secs / 3600;
    const qint64 slotWh = daySlots(Active, day)[secs / kSecondsPerSlot];

    Instant in;
    in.phases = threePhase() ? 3 : 1;
    // Power of the running half hour (Wh in 30 min = W / 2), with a minute-by-minute swing.
    const double total = std::max(30.0, 2.0 * double(slotWh) * (0.92 + 0.16 * unit(30, minute)));
    // Shares of the three phases, adding up to 1.
    static constexpr double kShares[3] = {0.37, 0.33, 0.30};
    for (int n = 0; n < in.phases; ++n) {
        in.mark[n] = unit(31, hour, n) < 0.8 ? '1' : '3';
        in.u[n] = round(229 + 6 * (unit(32, minute, n) - 0.5), 2);
        in.pf[n] = round(0.90 + 0.09 * unit(33, minute, n), 3);
        in.p[n] = round(total * (in.phases == 3 ? kShares[n] : 1.0), 2);
        // E.g. 400 W at 229 V and factor 0.95 gives 400 / (229 × 0.95) = 1.839 A; reactive power
        // is p × tan(acos(pf)).
        in.i[n] = round(in.p[n] / (in.u[n] * in.pf[n]), 3);
        in.q[n] = round(in.p[n] * std::tan(std::acos(in.pf[n])), 2);
    }
    in.phi12 = round(120 + 0.8 * (unit(34, minute) - 0.5), 2);
    in.phi23 = round(120 + 0.8 * (unit(35, minute) - 0.5), 2);
    // Derived from the other two so the three angles add up to 360.
    in.phi31 = round(360 - in.phi12 - in.phi23, 2);
    // Frequency in 49.95..50.05 and temperature 18..25 whole degrees.
    in.freq = round(49.95 + 0.1 * unit(36, minute), 2);
    in.temperature = int(18 + 8 * unit(37, hour));
    return in;
}

// ---------------------------------------------------------------------------------------------
// Journals: each kind happens on a day with a fixed chance and lasts some minutes; the newest
// 2 blocks of entries are kept. Entries made by writes are merged in by time.

QList<QByteArray> MeterData::journal(Journal journal) const
{
    // How one event becomes entries, which the switch below lays out per shape.
    enum class Shape
    {
        Single,
        PowerPair,
        RemovePair,
        ClockPair,
        PhasePair
    };
    struct Pattern
    {
        double perDay;
        Shape shape;
        int maxMinutes;
    };
    // Chance of the event on a given day and the most minutes it can last.
    static const QHash<Journal, Pattern> patterns = {
        {Journal::PowerFail, {0.12, Shape::PowerPair, 240}},
        {Journal::ParamWrite, {0.01, Shape::Single, 0}},
        {Journal::DateTimeWrite, {0.02, Shape::ClockPair, 0}},
        {Journal::Restart, {0.01, Shape::Single, 0}},
        {Journal::ClearLoad, {0.002, Shape::Single, 0}},
        {Journal::ClearMaxDemand, {0.003, Shape::Single, 0}},
        {Journal::Cover, {0.004, Shape::RemovePair, 30}},
        {Journal::Case, {0.002, Shape::RemovePair, 60}},
        {Journal::FailAnyPhase, {0.05, Shape::PhasePair, 120}},
        {Journal::LossAnyPhase, {0.02, Shape::PhasePair, 120}},
        {Journal::ChangeDirection, {0.01, Shape::PhasePair, 600}},
    };
    const Pattern pattern = patterns.value(journal);
    const int id = int(journal);
    auto stamp = [](const QDateTime& t) { return t.toString("yyMMddHHmmss").toLatin1(); };
    // Phase entries: "yyMMddHHmm", the direction character and the phase mask.
    auto phase = [](const QDateTime& t, char dir, int mask) {
        return t.toString("yyMMddHHmm").toLatin1() + dir + QByteArray::number(mask);
    };

    struct Unit
    {
        QDateTime key;
        QList<QByteArray> entries;
    };
    QList<Unit> units;
    const QDateTime now = this->now();
    const qint64 today = now.date().toJulianDay();
    int entries = 0;
    // Walks back from today one day at a time, at most 3650 days, until the generated events hold
    // 20 entries.
    for (qint64 day = today; day > today - 3650 && entries < 2 * kJournalBlock; --day) {
        // A day has the event when its seeded value is below perDay; power failures thus happen on
        // about 12 of 100 days.
        if (unit(40 + id, day) >= pattern.perDay)
            continue;
        // The event starts up to 86000 s after midnight and lasts 1..maxMinutes minutes, as
        // int(unit × maxMinutes) stays below maxMinutes.
        const QDateTime start(QDate::fromJulianDay(day),
                              QTime(0, 0).addSecs(int(unit(41 + id, day) * 86000)));
        const QDateTime end =
            start.addSecs(60 * (1 + int(unit(42 + id, day) * pattern.maxMinutes)));
        Unit u{start, {}};
        switch (pattern.shape) {
        case Shape::Single:
            u.entries = {stamp(start)};
            break;
        case Shape::PowerPair:
            // Power pairs put the end first, removal pairs the start first; each pair stays
            // together through the sort below.
            u.entries = {stamp(end), stamp(start)};
            break;
        case Shape::RemovePair:
            u.entries = {stamp(start), stamp(end)};
            break;
        case Shape::ClockPair:
            // The second entry is the start shifted by -90..+89 seconds.
            u.entries = {stamp(start), stamp(start.addSecs(int(unit(43 + id, day) * 180) - 90))};
            break;
        case Shape::PhasePair: {
            // Phase mask 1..7.
            const int mask = 1 + int(unit(44 + id, day) * 7);
            u.entries = {phase(end, '1', mask), phase(start, '0', mask)};
            break;
        }
        }
        // An event whose deciding moment lies after now is dropped: the start for single and clock
        // entries, the end for pairs, so today's pair appears only once it is over.
        if ((pattern.shape == Shape::Single || pattern.shape == Shape::ClockPair ? start : end) >
            now)
            continue;
        entries += int(u.entries.size());
        units.append(u);
    }
    for (const Recorded& r : m_recorded) {
        if (r.journal != journal)
            continue;
        // Recorded writes are merged by their time; a date/time write gives two entries, the write
        // moment and the new clock.
        units.append({r.time, r.journal == Journal::DateTimeWrite
                                  ? QList<QByteArray>{stamp(r.time), stamp(r.newTime)}
                                  : QList<QByteArray>{stamp(r.time)}});
    }
    // Newest unit first; units are flattened whole, so the entries of a pair stay adjacent.
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.key > b.key; });
    QList<QByteArray> list;
    for (const Unit& u : units)
        list += u.entries;
    // Cut to two blocks; a pair straddling the cut loses its second entry.
    return list.mid(0, 2 * kJournalBlock);
}

QByteArray MeterData::journalBlock(Journal journal, int block) const
{
    // Block 1 gives entries 0..9 and block 2 entries 10..19; fewer entries shorten the block, none
    // gives an empty answer.
    return this->journal(journal).mid((block - 1) * kJournalBlock, kJournalBlock).join(',');
}

void MeterData::record(Journal journal, const QDateTime& time, const QDateTime& newTime)
{
    // Keeps the newest 40 recorded events, dropping the oldest first.
    m_recorded.append({journal, time, newTime});
    while (m_recorded.size() > 4 * kJournalBlock)
        m_recorded.removeFirst();
}

// ---------------------------------------------------------------------------------------------
// Writing

Reply MeterData::write(const WireCode& code, const QByteArray& value)
{
    if (m_model == Model::Foreign)
        return {1, {}};
    // Clock before the write, stamped into the journal entry.
    const QDateTime before = now();

    // A time write keeps the date and a date write keeps the time; "236000" is refused with 3
    // because minute 60 makes the time invalid.
    if (line() && (code.is(0, 9, 1, 255) || code.is(0, 9, 2, 255))) {
        if (value.size() != 6 || !allDigits(value, 10))
            return {3, {}};
        QDateTime clock = before;
        if (code.e == 2) {
            const QDate date(2000 + field(value, 0), field(value, 2), field(value, 4));
            if (!date.isValid())
                return {3, {}};
            clock.setDate(date);
        } else {
            const QTime time(field(value, 0), field(value, 2), field(value, 4));
            if (!time.isValid())
                return {3, {}};
            clock.setTime(time);
        }
        // The offset is taken against the real clock, so later now() calls run on from the written
        // clock.
        m_clockOffsetMs = QDateTime::currentDateTime().msecsTo(clock);
        m_clockWritten = true;
        record(Journal::DateTimeWrite, before, clock);
        return {};
    }

    int script = 0;
    const Stored* s = storedFor(code, &script);
    if (script > 0) {
        if (!line() || script > m_scripts.size())
            return {1, {}};
        // A script needs exactly 8 entries HHNNTT with hour up to 23, minute up to 59 and tariff
        // up to 4.
        const QList<QByteArray> entries = value.split(',');
        const bool valid = entries.size() == 8 &&
                           std::all_of(entries.begin(), entries.end(), [](const QByteArray& e) {
                               return e.size() == 6 && allDigits(e, 10) && field(e, 0) <= 23 &&
                                      field(e, 2) <= 59 && field(e, 4) <= 4;
                           });
        if (!valid)
            return {3, {}};
        m_scripts[script - 1] = value;
        record(Journal::ParamWrite, before);
        return {};
    }
    if (!s)
        return {readGenerated(code) ? 4 : 1, {}};

    // An empty value gives no entries rather than one empty entry, so empty lists pass listOk.
    const QList<QByteArray> entries = value.isEmpty() ? QList<QByteArray>() : value.split(',');
    // At most maxCount entries, each of width decimal digits; an all-zero entry is an empty place
    // and skips entryOk.
    auto listOk = [&](int maxCount, auto entryOk) {
        return entries.size() <= maxCount &&
               std::all_of(entries.begin(), entries.end(), [&](const QByteArray& e) {
                   return e.size() == s->width && allDigits(e, 10) &&
                          (e.count('0') == e.size() || entryOk(e));
               });
    };
    // Script numbers in calendar and special-day entries may not exceed the configured script
    // count.
    const int scripts = m_caps.scriptCount;
    auto monthDayOk = [](const QByteArray& e) {
        return field(e, 0) >= 1 && field(e, 0) <= 12 && field(e, 2) >= 1 && field(e, 2) <= 31;
    };
    bool valid = false;
    QByteArray stored = value;
    switch (s->fmt) {
    case Fmt::Address:
        valid =
            !value.isEmpty() && value.size() <= 8 &&
            std::all_of(value.begin(), value.end(), [](char c) { return std::isalnum(uchar(c)); });
        break;
    case Fmt::Password:
        valid = value.size() == 8 && std::all_of(value.begin(), value.end(), [](char c) {
                    return c > 0x20 && c < 0x7F && c != '(' && c != ')';
                });
        break;
    case Fmt::Dec:
    case Fmt::Hex: {
        const int base = s->fmt == Fmt::Dec ? 10 : 16;
        // E.g. demand "30" (width 2, range 1..60) is valid and "5" fails the width; hex values are
        // stored upper-case, "003c" as "003C".
        const int v = value.toInt(nullptr, base);
        valid = value.size() == s->width && allDigits(value, base) && v >= s->min && v <= s->max;
        stored = value.toUpper();
        break;
    }
    case Fmt::Fixation:
        valid = value.size() == 4 && allDigits(value, 10) && field(value, 0) >= 1 &&
                field(value, 0) <= 31 && field(value, 2) <= 23;
        break;
    case Fmt::Relay:
        valid = value == "00" || value == "01";
        break;
    case Fmt::Config: {
        // The length must be exactly twice configSize; the pairs are reversed for storage, "0500"
        // stored as "0005".
        valid = value.size() == 2 * m_caps.configSize && allDigits(value, 16);
        stored.clear();
        for (qsizetype i = value.size() - 2; i >= 0; i -= 2)
            stored += value.mid(i, 2).toUpper();
        break;
    }
    case Fmt::Calendar:
        // The calendar needs exactly 12 entries, each a valid month and day followed by three
        // script numbers.
        valid = entries.size() == 12 && listOk(12, [&](const QByteArray& e) {
                    return monthDayOk(e) && field(e, 4) <= scripts && field(e, 6) <= scripts &&
                           field(e, 8) <= scripts;
                });
        break;
    case Fmt::SpecialDays:
        valid = listOk(m_caps.specDayCount, [&](const QByteArray& e) {
            return monthDayOk(e) && field(e, 4) <= scripts;
        });
        // Stored padded to specDayCount with empty entries, so a shorter list clears the remaining
        // places.
        stored = padded(entries, m_caps.specDayCount, "000000").join(',');
        break;
    case Fmt::Lcd:
        // LCD entries are checked only for width and digits.
        valid = listOk(m_caps.lcdCount, [](const QByteArray&) { return true; });
        stored = padded(entries, m_caps.lcdCount, "000000").join(',');
        break;
    }
    if (!valid)
        return {3, {}};
    // Reached only after every check passed; a refused write changes nothing and records nothing.
    m_settings[s->key] = stored;
    record(Journal::ParamWrite, before);
    return {};
}

Reply MeterData::execute(const WireCode& code, const QByteArray& value)
{
    // Only the relay code executes, and only on line models, with the same checks as a relay
    // write.
    if (line() && code.is(10, 0, 103, 255))
        return write(code, value);
    return {1, {}};
}

// ---------------------------------------------------------------------------------------------
// State

QJsonObject MeterData::saveState() const
{
    QJsonObject settings;
    for (auto it = m_settings.constBegin(); it != m_settings.constEnd(); ++it)
        settings.insert(it.key(), QString::fromLatin1(it.value()));
    QJsonArray scripts;
    for (const QByteArray& s : m_scripts)
        scripts.append(QString::fromLatin1(s));
    QJsonArray events;
    for (const Recorded& r : m_recorded) {
        // Only date/time and parameter writes are recorded in this file, so two journal names
        // cover every event.
        QJsonObject e{
            {"journal", r.journal == Journal::DateTimeWrite ? "dateTimeWrite" : "paramWrite"},
            {"time", r.time.toString(Qt::ISODateWithMs)}};
        if (r.newTime.isValid())
            e.insert("newTime", r.newTime.toString(Qt::ISODateWithMs));
        events.append(e);
    }
    // loadState accepts only this format text and the same model.
    QJsonObject state{{"format", "sarn-meter-sim state 1"},
                      {"model", modelName(m_model)},
                      {"settings", settings},
                      {"scripts", scripts},
                      {"events", events}};
    // The offset is saved only after a clock write or a loaded offset, so a state without it
    // leaves the clock running on the system time.
    if (m_clockWritten)
        state.insert("clockOffsetMs", double(m_clockOffsetMs));
    return state;
}

bool MeterData::loadState(const QJsonObject& state, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Both mismatches return before any member changes.
    if (state.value("format").toString() != "sarn-meter-sim state 1")
        return fail("not a sarn-meter-sim state");
    if (state.value("model").toString() != modelName(m_model))
        return fail(QString("the state belongs to model %1, not %2")
                        .arg(state.value("model").toString(), modelName(m_model)));
    const QJsonObject settings = state.value("settings").toObject();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        // Only keys already in m_settings with string values are taken; unknown keys and other
        // types are ignored, and missing keys keep their current value.
        if (m_settings.contains(it.key()) && it.value().isString())
            m_settings[it.key()] = it.value().toString().toLatin1();
    }
    const QJsonArray scripts = state.value("scripts").toArray();
    // Extra saved scripts beyond the configured count are dropped; missing ones keep their current
    // text.
    for (int i = 0; i < scripts.size() && i < m_scripts.size(); ++i)
        m_scripts[i] = scripts[i].toString().toLatin1();
    // Events are always replaced, so a state without events clears the recorded list.
    m_recorded.clear();
    for (const QJsonValue& v : state.value("events").toArray()) {
        const QJsonObject e = v.toObject();
        // Any journal name other than "dateTimeWrite" loads as a parameter write; a missing
        // newTime gives an invalid QDateTime, matching saveState, which omits it then.
        const bool clock = e.value("journal").toString() == "dateTimeWrite";
        m_recorded.append(
            {clock ? Journal::DateTimeWrite : Journal::ParamWrite,
             QDateTime::fromString(e.value("time").toString(), Qt::ISODateWithMs),
             QDateTime::fromString(e.value("newTime").toString(), Qt::ISODateWithMs)});
    }
    // Without a saved offset the current one stays in force.
    if (state.contains("clockOffsetMs")) {
        m_clockOffsetMs = qint64(state.value("clockOffsetMs").toDouble());
        m_clockWritten = true;
    }
    return true;
}

} // namespace sarn::sim
