#pragma once

// The meter's own frame helpers: block check character, software even parity, answer frames.

#include <QByteArray>

#include <bit>

namespace sarn::sim::frame {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char CR = 0x0D;
constexpr char LF = 0x0A;

// XOR of every byte after the opening SOH/STX, up to and including the ETX.
inline char bcc(const QByteArray& frameWithoutBcc)
{
    char x = 0;
    for (qsizetype i = 1; i < frameWithoutBcc.size(); ++i)
        x ^= frameWithoutBcc[i];
    return x;
}

inline QByteArray withBcc(QByteArray frame)
{
    frame.append(bcc(frame));
    return frame;
}

inline bool bccOk(const QByteArray& frame)
{
    return frame.size() >= 4 && bcc(frame.left(frame.size() - 1)) == frame.back();
}

// STX code "(" value ")" ETX BCC
inline QByteArray dataAnswer(const QByteArray& code, const QByteArray& value)
{
    return withBcc(STX + code + '(' + value + ')' + ETX);
}

// STX "(" n ")" ETX BCC
inline QByteArray errorAnswer(int error)
{
    return withBcc(STX + ('(' + QByteArray::number(error) + ')') + ETX);
}

inline bool evenParity(quint8 byte)
{
    return std::popcount(byte) % 2 == 0;
}

// Sets bit 7 of every byte so that each byte has an even number of 1 bits (7E1 on an 8-bit line).
inline QByteArray addParity(QByteArray bytes)
{
    for (char& c : bytes) {
        const quint8 low = quint8(c) & 0x7F;
        c = char(std::popcount(low) % 2 ? low | 0x80 : low);
    }
    return bytes;
}

} // namespace sarn::sim::frame
