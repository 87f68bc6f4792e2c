#include "TerminalGuard.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char ESC = 0x1B;
constexpr char BEL = 0x07;
constexpr char CAN = 0x18;
constexpr char SUB = 0x1A;
// An escape or control sequence is held back at most this long; control characters
// inside one (which libvterm obeys there) cannot make it grow without end.
constexpr qsizetype MaxHeld = 256;

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

void TTerminalGuard::Reset()
{
    FState = TState::Text;
    FHeld.clear();
    FDropping = false;
}

// The sequence went beyond a limit: what was held goes, and so does the rest of it.
void TTerminalGuard::Drop()
{
    if (!FDropping)
        ++FDropped;
    FDropping = true;
    FHeld.clear();
}

// The sequence is complete: within the limits it goes on, else it is gone.
void TTerminalGuard::Pass(QByteArray& out)
{
    if (!FDropping)
        out.append(FHeld);
    FHeld.clear();
    FDropping = false;
    FState = TState::Text;
}

QByteArray TTerminalGuard::Filter(const QByteArray& chunk)
{
    QByteArray out;
    out.reserve(chunk.size() + FHeld.size());
    const char* p = chunk.constData();
    const qsizetype n = chunk.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = p[i];
        const auto u = static_cast<unsigned char>(c);
        switch (FState) {
        case TState::Text: {
            // Text goes on in runs up to the next escape.
            const void* esc = std::memchr(p + i, ESC, size_t(n - i));
            const qsizetype end = esc ? static_cast<const char*>(esc) - p : n;
            out.append(p + i, end - i);
            i = end;
            if (i < n) {
                FHeld.clear();
                FDropping = false;
                FState = TState::Escape;
                FHeld.append(ESC);
                FIntermediates = 0;
                ++i;
            }
            continue;
        }
        case TState::Escape:
        case TState::Csi:
            if (c == ESC) {
                // A new sequence cancels an unfinished one, which has had no effect.
                FDropping = false;
                FHeld.clear();
                FState = TState::Text;
                continue; // the ESC starts over in the text state
            }
            if (c == CAN || c == SUB) {
                FHeld.clear();
                FDropping = false;
                FState = TState::Text;
                out.append(c);
                ++i;
                continue;
            }
            if (u >= 0x80) {
                // Not part of any 7-bit sequence: the unfinished one is dropped and the
                // byte is taken as text.
                Drop();
                FDropping = false;
                FState = TState::Text;
                continue;
            }
            if (!FDropping)
                FHeld.append(c);
            ++i;
            if (IsControl(u)) {
                // Obeyed inside a sequence; only the length of what is held is limited.
            } else if (u >= 0x20 && u <= 0x2F) {
                if (++FIntermediates > MaxIntermediates)
                    Drop();
            } else if (FState == TState::Escape) {
                if (FIntermediates == 0 && c == '[') {
                    FState = TState::Csi;
                    FParameters = 0;
                    FDigits = 0;
                } else if (FIntermediates == 0 &&
                           (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')) {
                    FState = TState::String;
                    FOsc = c == ']';
                } else {
                    Pass(out); // ESC, intermediates and the final byte
                    continue;
                }
            } else if (u >= 0x30 && u <= 0x3F) {
                if (FIntermediates > 0) {
                    Drop(); // a parameter after an intermediate byte: malformed
                } else if (c >= '0' && c <= '9') {
                    if (++FDigits > MaxParameterDigits)
                        Drop();

                } else if (c == ';' || c == ':') {
                    FDigits = 0;
                    if (++FParameters + 1 > MaxParameters)
                        Drop();
                } else if (++FIntermediates > MaxIntermediates) {
                    Drop(); // leader bytes "<", "=", ">", "?"
                }
            } else {
                // REP (repeat the last character) costs libvterm far more than printing
                // the characters: a few of them in a chunk hold the page for seconds.
                if (c == 'b' && FIntermediates == 0)
                    Drop();
                Pass(out); // the final byte of the CSI
                continue;
            }
            if (!FDropping && FHeld.size() > MaxHeld)
                Drop();
            continue;
        case TState::String:
            ++i;
            if (c == ESC) {
                FState = TState::StringEscape;
                if (!FDropping)
                    FHeld.append(c);
            } else if (c == CAN || c == SUB) {
                FHeld.clear();
                FDropping = false;
                FState = TState::Text;
                out.append(c);
            } else if (c == BEL && FOsc) {
                if (!FDropping)
                    FHeld.append(c);
                Pass(out);
            } else if (!FDropping) {
                FHeld.append(c);
                if (FHeld.size() > MaxStringLength + 2)
                    Drop();
            }
            continue;
        case TState::StringEscape:
            if (c == '\\') {
                if (!FDropping)
                    FHeld.append(c);
                ++i;
                Pass(out);
            } else {
                // An escape that is not the string terminator ends the string unfinished;
                // it is dropped, and the escape begins the next sequence.
                if (!FDropping)
                    ++FDropped;
                FHeld.clear();
                FDropping = false;
                FState = TState::Escape;
                FHeld.append(ESC);
                FIntermediates = 0;
            }
            continue;
        }
    }
    return out;
}
