#pragma once

// A plain client written from the programs' side for the emulator's tests: its own BCC, parity
// and answer-end rules, so the tests do not trust the emulator's helpers.

#include "MeterSim.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace simtest {

using namespace sarn::sim;

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

inline char bccOf(const QByteArray& f)
{
    char x = 0;
    for (qsizetype i = 1; i < f.size(); ++i)
        x ^= f[i];
    return x;
}

inline QByteArray withBcc(const QByteArray& f)
{
    return f + bccOf(f);
}

inline QByteArray evenParity(QByteArray b)
{
    for (char& c : b) {
        int bits = 0;
        for (int i = 0; i < 7; ++i)
            bits += (c >> i) & 1;
        c = char((c & 0x7F) | (bits % 2 ? 0x80 : 0));
    }
    return b;
}

inline QByteArray strip(QByteArray b)
{
    for (char& c : b)
        c = char(c & 0x7F);
    return b;
}

// SOH cmd STX code "(" value ")" ETX BCC
inline QByteArray request(const char* cmd, const QByteArray& code, const QByteArray& value = {})
{
    return withBcc("\x01" + QByteArray(cmd) + "\x02" + code + "(" + value + ")\x03");
}

inline QByteArray passwordFrame(const QByteArray& password)
{
    return withBcc("\x01P1\x02(" + password + ")\x03");
}

const QByteArray kBreak = hex("0142300371");

// Parsed answer: the error of STX "(n)" ETX, or the value of STX code "(v)" ETX.
struct Answer
{
    QByteArray frame;
    int error = 0;
    QByteArray value;
};

// The end of an answer as the programs decide it: the next complete answer in raw from pos on
// (parity removed), and pos moved past it; empty while none is complete.
inline QByteArray takeAnswer(const QByteArray& raw, qsizetype& pos)
{
    const QByteArray b = strip(raw.mid(pos));
    if (b.isEmpty())
        return {};
    qsizetype end = -1;
    const char first = b[0];
    if (first == '\x01' || first == '\x02') {
        const qsizetype etx = b.indexOf('\x03');
        if (etx >= 0 && b.size() >= etx + 2)
            end = etx + 2;
    } else if (first == '\x06' || first == 'F') {
        end = 1;
    } else if (first == '/') {
        const qsizetype crlf = b.indexOf("\r\n");
        end = crlf < 0 ? -1 : crlf + 2;
    } else if (b.startsWith("\r\n")) {
        const qsizetype crlf = b.indexOf("\r\n", 2);
        end = crlf < 0 ? -1 : crlf + 2;
    }
    if (end < 0)
        return {};
    pos += end;
    return b.left(end);
}

class Client
{
public:
    explicit Client(quint16 port, bool parity = true) : m_parity(parity)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead,
                         [this] { m_raw += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        (void)QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 3000);
    }

    void send(const QByteArray& plain) { sendRaw(m_parity ? evenParity(plain) : plain); }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next complete answer (parity removed), empty after the time-out.
    QByteArray answer(int ms = 3000)
    {
        QByteArray a;
        (void)QTest::qWaitFor([&] { return !(a = take()).isEmpty(); }, ms);
        return a;
    }

    Answer ask(const QByteArray& code)
    {
        send(request("R1", code));
        return parse(answer());
    }

    static Answer parse(const QByteArray& frame)
    {
        Answer a{frame, 0, {}};
        const qsizetype open = frame.indexOf('('), close = frame.indexOf(')');
        const QByteArray v =
            open >= 0 && close > open ? frame.mid(open + 1, close - open - 1) : QByteArray();
        if (frame.startsWith('\x02') && frame.mid(1, 1) == "(")
            a.error = v.toInt();
        else
            a.value = v;
        return a;
    }

    // Sign-on, option select, password; returns the answer to the password.
    QByteArray logIn(const QByteArray& password = "11111111", const QByteArray& address = {})
    {
        send("/?" + address + "!\r\n");
        const QByteArray id = answer();
        if (!id.startsWith('/'))
            return {};
        send(QByteArray("\x06"
                        "0") +
             id[4] + "1\r\n");
        const QByteArray p0 = answer();
        if (!p0.startsWith("\x01P0"))
            return p0;
        send(passwordFrame(password));
        return answer();
    }

    QByteArray raw() const { return m_raw; }
    qsizetype pending() const { return m_raw.size() - m_pos; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QByteArray take() { return takeAnswer(m_raw, m_pos); }

    QTcpSocket m_socket;
    bool m_parity;
    QByteArray m_raw;
    qsizetype m_pos = 0;
};

// A meter on a free TCP port with its clock fixed to 15 June 2024 12:10 (plus the test's time).
struct TcpMeter
{
    explicit TcpMeter(Options o = Options()) : sim(o)
    {
        sim.setMeterClock(QDateTime(QDate(2024, 6, 15), QTime(12, 10)));
        port = sim.listenTcp().value_or(0);
    }
    MeterSim sim;
    quint16 port = 0;
};

inline Options model(Model m)
{
    Options o;
    o.model = m;
    return o;
}

inline bool hasEntry(const MeterSim& sim, TranscriptEntry::Kind kind, const QString& text)
{
    const auto entries = sim.transcript();
    return std::any_of(entries.begin(), entries.end(), [&](const TranscriptEntry& e) {
        return e.kind == kind && e.text.contains(text);
    });
}

inline bool waitEntry(const MeterSim& sim, TranscriptEntry::Kind kind, const QString& text,
                      int ms = 3000)
{
    return QTest::qWaitFor([&] { return hasEntry(sim, kind, text); }, ms);
}

} // namespace simtest
