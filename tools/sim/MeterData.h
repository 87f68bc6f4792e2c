#pragma once

// What the emulated meter knows: its stored settings (changed by W1), the readings it generates
// from its clock and a fixed seed, and the journals. No dialogue here.

#include "MeterSim.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>

#include <array>

namespace sarn::sim {

struct WireCode
{
    int c = 0, d = 0, e = 0, f = 0;

    // 8 hexadecimal digits, C first; either letter case.
    static std::optional<WireCode> parse(const QByteArray& text);
    QByteArray text() const; // upper case
    bool is(int c_, int d_, int e_, int f_) const
    {
        return c == c_ && d == d_ && e == e_ && f == f_;
    }
};

class MeterData
{
public:
    enum class Access
    {
        None,
        ReadOnly,
        Full
    };
    struct Stored; // a setting that W1 changes (table in the source)

    MeterData(Model model, const Capabilities& caps, quint64 seed);

    Model model() const { return m_model; }
    const Capabilities& caps() const { return m_caps; }

    void setAddress(const QByteArray& address);
    void setPasswords(const QByteArray& full, const QByteArray& read);
    QByteArray address() const;
    Access checkPassword(const QByteArray& password) const;

    QDateTime now() const;
    void setClockOffsetMs(qint64 ms) { m_clockOffsetMs = ms; }

    Reply read(const WireCode& code) const;
    Reply write(const WireCode& code, const QByteArray& value);
    Reply execute(const WireCode& code, const QByteArray& value);
    static bool isPasswordCode(const WireCode& code);

    void setOverride(const WireCode& code, const QByteArray& value)
    {
        m_overrides[code.text()] = value;
    }
    void clearOverrides() { m_overrides.clear(); }

    QJsonObject saveState() const;
    bool loadState(const QJsonObject& state, QString* error);

private:
    enum Channel
    {
        Active,
        ReactivePlus,
        ReactiveMinus
    };
    enum class Journal
    {
        PowerFail,
        ParamWrite,
        DateTimeWrite,
        Restart,
        ClearLoad,
        ClearMaxDemand,
        Cover,
        Case,
        FailAnyPhase,
        LossAnyPhase,
        ChangeDirection,
    };
    struct Recorded
    {
        Journal journal;
        QDateTime time;
        QDateTime newTime; // date/time writes: the clock after the write
    };
    struct Instant;

    bool line() const;
    bool threePhase() const;
    bool onePhase() const;
    const Stored* storedFor(const WireCode& code, int* scriptNumber) const;

    std::optional<Reply> readStored(const WireCode& code) const;
    std::optional<Reply> readGenerated(const WireCode& code) const;
    Reply readArchive(Channel channel, int kind, int index) const;
    void record(Journal journal, const QDateTime& time, const QDateTime& newTime = QDateTime());

    double rate(Channel channel, int tariff) const;
    qint64 registerAt(Channel channel, int tariff, qint64 julianDay) const;
    std::array<qint64, 48> daySlots(Channel channel, qint64 julianDay) const;
    std::array<qint64, 4> currentRegisters(Channel channel) const;
    QByteArray energyList(const std::array<qint64, 4>& tariffsWh) const;
    QByteArray loadDay(Channel channel, int index) const;
    Instant instant() const;
    QList<QByteArray> journal(Journal journal) const;
    QByteArray journalBlock(Journal journal, int block) const;
    double unit(quint64 a, quint64 b = 0, quint64 c = 0) const;

    Model m_model;
    Capabilities m_caps;
    quint64 m_seed;
    qint64 m_clockOffsetMs = 0;
    bool m_clockWritten = false;
    QMap<QString, QByteArray> m_settings; // stored texts by state key
    QList<QByteArray> m_scripts;          // tariff scripts 1..scriptCount
    QList<Recorded> m_recorded;           // journal entries made by writes, newest last
    QHash<QByteArray, QByteArray> m_overrides;
};

} // namespace sarn::sim
