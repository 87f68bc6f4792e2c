#pragma once

// What stands between the line and libvterm. The terminal shows whatever a
// device sends, and libvterm 0.1.4 cannot take every control sequence: a CSI
// with more than 16 parameters writes past its argument array, and a long run
// of digits overflows a parameter. The guard follows the escape sequences of
// the stream (also when a chunk ends inside one) and passes on only those
// within the limits below (and no REP, which libvterm carries out far too
// slowly); a sequence beyond them is dropped whole, up to its
// final byte or terminator, and the text after it is shown as usual. Plain text
// and control characters outside sequences pass unchanged and at once.

#include <QByteArray>

class TTerminalGuard
{
public:
    // Limits of one sequence that libvterm is given.
    static constexpr int MaxParameters = 15;      // CSI parameters (";" or ":" separated)
    static constexpr int MaxParameterDigits = 8;  // digits of one parameter
    static constexpr int MaxIntermediates = 4;    // intermediate bytes of an ESC or CSI sequence
    static constexpr int MaxStringLength = 512;   // OSC, DCS, APC, PM or SOS text

    // The bytes of chunk that may go on to libvterm; an incomplete sequence at its end is
    // held back until the next chunk completes or drops it.
    QByteArray Filter(const QByteArray& chunk);
    // Forgets a held sequence (the screen was reset).
    void Reset();

    // Sequences dropped so far.
    qint64 Dropped() const { return FDropped; }

private:
    enum class TState { Text, Escape, Csi, String, StringEscape };

    void Drop();
    void Pass(QByteArray& out);

    TState FState = TState::Text;
    QByteArray FHeld;      // the sequence so far, while it is within the limits
    bool FDropping = false; // the sequence went beyond a limit: its bytes are swallowed
    bool FOsc = false;      // a string ended by BEL as well as by ST
    int FParameters = 0;
    int FDigits = 0;
    int FIntermediates = 0;
    qint64 FDropped = 0;
};
