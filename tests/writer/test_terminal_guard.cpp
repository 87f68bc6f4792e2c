// Hostile line data on its way to libvterm: the guard drops the control sequences
// libvterm cannot take and passes everything else unchanged, whole or byte by byte.
// These tests also run under AddressSanitizer and UBSan (scripts/test), where a
// sequence that reached libvterm past its limits fails them.

#include "Terminal.h"
#include "TerminalGuard.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

const QByteArray ESC("\x1b");

QByteArray Repeat(const QByteArray& part, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// A CSI "m" with count parameters joined by sep.
QByteArray CsiWith(int count, char sep = ';', const QByteArray& value = "1")
{
    QByteArray out = ESC + "[";
    for (int i = 0; i < count; ++i)
        out += (i ? QByteArray(1, sep) : QByteArray()) + value;
    return out + "m";
}

struct GuardCase
{
    const char* name;
    QByteArray input;
    QByteArray passed; // what the guard hands to libvterm
    int dropped;       // sequences dropped
};

std::vector<GuardCase> Cases()
{
    const QByteArray crash = ESC + "[" + Repeat("1;", 16) + "m"; // the 35 bytes that crashed
    const QByteArray fifteen = CsiWith(15);
    const QByteArray longTitle = ESC + "]0;" + Repeat("x", 600) + "\x07";
    return {
        {"the 35-byte crash", crash + "OK", "OK", 1},
        {"16 parameters", CsiWith(16) + "OK", "OK", 1},
        {"15 parameters pass", fifteen + "OK", fifteen + "OK", 0},
        {"20 colon sub-parameters", CsiWith(20, ':') + "OK", "OK", 1},
        {"a thousand parameters", CsiWith(1000) + "OK", "OK", 1},
        {"a parameter of 12 digits", ESC + "[123456789012mOK", "OK", 1},
        {"a parameter of 8 digits passes", ESC + "[00000031mOK", ESC + "[00000031mOK", 0},
        {"20 leader bytes", ESC + "[" + Repeat("?", 20) + "25hOK", "OK", 1},
        {"20 intermediates of an escape", ESC + Repeat(" ", 20) + "FOK", "OK", 1},
        {"a title of 30 characters passes", ESC + "]0;" + Repeat("t", 30) + "\x07OK",
         ESC + "]0;" + Repeat("t", 30) + "\x07OK", 0},
        {"a title of 600 characters", longTitle + "OK", "OK", 1},
        {"a DCS of 100 KB ended by ST", ESC + "P" + Repeat("q", 100000) + ESC + "\\OK", "OK", 1},
        {"an OSC cut short by a CSI", ESC + "]0;title" + ESC + "[31mOK", ESC + "[31mOK", 1},
        {"controls filling a CSI", ESC + "[1" + QByteArray(300, '\0') + "mOK", "OK", 1},
        {"a repeat of 99,999,999", "A" + ESC + "[99999999bOK", "AOK", 1},
        {"a repeat of 80", "A" + ESC + "[80bOK", "AOK", 1},
        {"CAN cancels a sequence", ESC + "[1;1;1\x18OK", "\x18OK", 0},
        {"a UTF-8 letter inside a CSI", ESC + "[1\xd0\x9fOK", "\xd0\x9fOK", 1},
        {"plain text and controls", "line\r\n\tnext\x07\x08", "line\r\n\tnext\x07\x08", 0},
        {"an unfinished CSI at the end is held", "A" + ESC + "[1;2", "A", 0},
    };
}

TEST(TerminalGuard, PassesOnlyWhatLibvtermCanTake)
{
    for (const GuardCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TTerminalGuard whole;
        EXPECT_EQ(whole.Filter(c.input), c.passed);
        EXPECT_EQ(whole.Dropped(), c.dropped);
        // A chunk may end anywhere in a sequence: byte by byte gives the same.
        TTerminalGuard bytes;
        QByteArray out;
        for (char ch : c.input)
            out += bytes.Filter(QByteArray(1, ch));
        EXPECT_EQ(out, c.passed);
        EXPECT_EQ(bytes.Dropped(), c.dropped);
    }
}

TEST(TerminalGuard, ScreenShowsTheTextAfterAHostileSequence)
{
    for (const GuardCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TTerminalScreen whole, bytes;
        const QByteArray input = c.input + "\x18\r\nafter";
        whole.Feed(input);
        for (char ch : input)
            bytes.Feed(QByteArray(1, ch));
        for (int row = 0; row < whole.Rows(); ++row)
            EXPECT_EQ(whole.RowText(row), bytes.RowText(row)) << row;
        EXPECT_EQ(whole.RowText(whole.CursorPosition().y()), QStringLiteral("after"));
    }
}

TEST(TerminalGuard, FifteenParametersStillTakeEffect)
{
    TTerminalScreen screen;
    // Italic, underline, red foreground: the 15 parameters libvterm may have are obeyed.
    screen.Feed(ESC + "[0;0;0;0;0;0;0;0;0;0;0;0;3;4;31mX");
    const TTerminalCell cell = screen.Cell(0, 0);
    EXPECT_EQ(cell.Text, QStringLiteral("X"));
    EXPECT_TRUE(cell.Italic);
    EXPECT_TRUE(cell.Underline);
    EXPECT_EQ(cell.ForegroundIndex, 1);
}

TEST(TerminalGuard, LocalEchoOfAPastedSequenceIsGuardedToo)
{
    TTerminalScreen screen;
    screen.SetLocalEcho(true);
    screen.SetSendLF(false);
    screen.TypeText(QString::fromLatin1(ESC + "[" + Repeat("1;", 20) + "mtyped"));
    EXPECT_EQ(screen.RowText(0), QStringLiteral("typed"));
    EXPECT_EQ(screen.Guard().Dropped(), 1);
}

TEST(TerminalGuard, RandomStreamsRichInSequences)
{
    // Bytes drawn mostly from what sequences are made of, in chunks of random length.
    static const char alphabet[] = "\x1b\x1b[[]];;;::0123456789?P\\\x07\x18 m\r\n\x90\xd0";
    QRandomGenerator rng(37);
    TTerminalScreen screen;
    for (int chunk = 0; chunk < 400; ++chunk) {
        QByteArray bytes(rng.bounded(1, 2048), Qt::Uninitialized);
        for (char& b : bytes)
            b = alphabet[rng.bounded(int(sizeof alphabet - 1))];
        screen.Feed(bytes);
    }
    screen.Feed("\x18\x1b\\\x18\r\nalive");
    EXPECT_TRUE(screen.RowText(screen.CursorPosition().y()).startsWith(QStringLiteral("alive")))
        << screen.RowText(screen.CursorPosition().y()).toStdString();
}

} // namespace
