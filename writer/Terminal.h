#pragma once

// The writer's serial terminal: a VT100/ANSI screen kept by libvterm
// (TTerminalScreen, no widgets) and the widget that paints it and takes the
// keyboard (TTerminalView). The screen, its scroll-back and the cursor are
// libvterm's; nothing here parses escape sequences.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QList>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include "TerminalGuard.h"

#include <vterm.h>

#include <deque>
#include <vector>


// A VT100 screen, and the lines kept above it.
inline constexpr int TERMINAL_ROWS = 24;
inline constexpr int TERMINAL_COLUMNS = 80;
inline constexpr int TERMINAL_SCROLLBACK = 96;

// One character cell as libvterm holds it.
struct TTerminalCell
{
    QString Text;             // the cell's character; a blank for an empty cell
    QColor Foreground;        // the colour the character is painted in (reverse not applied)
    QColor Background;        // the cell's background (reverse not applied)
    int ForegroundIndex = -1; // palette index of an indexed colour, -1 for the default or RGB
    int BackgroundIndex = -1;
    bool Bold = false;
    bool Underline = false;
    bool Italic = false;
    bool Reverse = false;
};

class TTerminalScreen : public QObject
{
    Q_OBJECT
public:
    explicit TTerminalScreen(int rows = TERMINAL_ROWS, int columns = TERMINAL_COLUMNS,
                             QObject* parent = nullptr);
    ~TTerminalScreen() override;

    int Rows() const { return FRows; }
    int Columns() const { return FColumns; }

    // White on black unless changed; indexed colours come from libvterm's ANSI palette.
    static QColor DefaultForeground();
    static QColor DefaultBackground();

    // Bytes received from the line: printed, or obeyed when they are control sequences.
    // They reach libvterm only through the guard (as does the local echo), which drops the
    // sequences libvterm cannot take.
    void Feed(const QByteArray& bytes);
    const TTerminalGuard& Guard() const { return FGuard; }

    // What a keyboard types (text, or a key of libvterm's VTermKey with VTermModifier bits).
    // The bytes go out through bytesToSend(); with local echo they are also shown.
    void TypeText(const QString& text, int modifiers = 0);
    void TypeKey(int vtermKey, int modifiers = 0);

    // A carriage return typed is followed by a line feed.
    bool SendLF() const { return FSendLF; }
    void SetSendLF(bool value) { FSendLF = value; }
    // What is typed is shown as if the line had sent it back.
    bool LocalEcho() const { return FLocalEcho; }
    void SetLocalEcho(bool value) { FLocalEcho = value; }

    // Empties the screen and the scroll-back and homes the cursor.
    void Clear();

    // Row 0 is the top row of the screen.
    TTerminalCell Cell(int row, int column) const;
    QString RowText(int row) const; // trailing blanks removed
    // Line 0 is the oldest line kept above the screen.
    int ScrollbackCount() const { return int(FScrollback.size()); }
    TTerminalCell ScrollbackCell(int line, int column) const;
    QString ScrollbackText(int line) const;

    // x = column, y = row on the screen.
    QPoint CursorPosition() const;
    bool CursorVisible() const { return FCursorVisible; }

    // The raw cells of one line of the view: lines 0..ScrollbackCount()-1 are the scroll-back,
    // the screen's rows follow. Fills columns cells (blanks past a shorter scroll-back line).
    void LineCells(int line, std::vector<VTermScreenCell>& cells) const;
    // The colour a cell's colour stands for.
    QColor ColorOf(const VTermScreenCell& cell, bool foreground) const;

signals:
    // The screen, the scroll-back or the cursor changed.
    void changed();
    // Bytes for the line: what was typed (after the CR LF rule), and the answers a device
    // asks the terminal for (cursor position, attributes), which are never echoed.
    void bytesToSend(const QByteArray& bytes);

private:
    static void Output(const char* bytes, size_t len, void* self);
    static int PushLine(int cols, const VTermScreenCell* cells, void* self);
    static int MoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* self);
    static int SetTermProp(VTermProp prop, VTermValue* val, void* self);
    TTerminalCell MakeCell(const VTermScreenCell& c) const;
    // Feeds bytes; answers they ask for are sent unless they are our own echo.
    void Write(const QByteArray& bytes, bool echo);
    void FinishTyping();

    int FRows;
    int FColumns;
    VTerm* FTerm = nullptr;
    VTermScreen* FScreen = nullptr;
    std::deque<std::vector<VTermScreenCell>> FScrollback;
    QByteArray FOutput; // what libvterm produced and has not been sent yet
    TTerminalGuard FGuard;
    bool FSendLF = true;
    bool FLocalEcho = true;
    bool FCursorVisible = true;
};

// The widget: the screen painted cell by cell with a fixed-pitch font, the
// scroll-back above it, both scroll bars, the cursor, and the keyboard handed to
// the screen while SetKeyboardEnabled is on.
class TTerminalView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TTerminalView(QWidget* parent = nullptr);
    ~TTerminalView() override;

    TTerminalScreen* Screen() const { return FScreen; }

    // Off: keys are not passed on (the port is closed).
    bool KeyboardEnabled() const { return FKeyboard; }
    void SetKeyboardEnabled(bool value) { FKeyboard = value; }

    // Size of one character cell in pixels.
    QSize CellSize() const { return {FCellWidth, FCellHeight}; }
    // The whole terminal at its full size, as the viewport shows it (scroll bars aside).
    QSize sizeHint() const override;
    // Paints the visible part into image, as paintEvent does (the benchmark and tests use it).
    void Render(QImage& image);
    // The first line of the view shown at the top (0 = the oldest scroll-back line).
    int TopLine() const;

    // Output that comes faster than a display refreshes is painted once per frame.
    static constexpr int FrameInterval = 16; // ms
    // A paint now would keep to one per frame (the benchmark paces its paints with it).
    bool FrameDue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ScreenChanged();
    void UpdateScrollBars();
    void PaintLines(QPainter& painter, const QRect& area);
    // Paints the cells of FLine into row r of FBuffer.
    void PaintRow(int r);

    // One character cell as painted: its character, face (bold, italic, underline) and
    // colours. Painted once into a small image; every later paint copies its pixels.
    struct TCellKey
    {
        char32_t Char;
        quint32 Style;
        QRgb Foreground;
        QRgb Background;
        bool operator==(const TCellKey&) const = default;
        friend size_t qHash(const TCellKey& k, size_t seed = 0)
        {
            return qHashMulti(seed, k.Char, k.Style, k.Foreground, k.Background);
        }
    };
    // The cell painted, as rows of device pixels (width cells wide).
    QList<QRgb> RenderCell(const TCellKey& key, const VTermScreenCell& cell, int width) const;
    // The same from the cache, painted first when it is not there.
    const QList<QRgb>& CellPixels(const TCellKey& key, const VTermScreenCell& cell, int width);
    QFont FaceOf(quint32 style) const;

    TTerminalScreen* FScreen = nullptr; // child
    QFont FFont;
    QHash<TCellKey, QList<QRgb>> FCells;
    QImage FBuffer;      // the rows of one paint, in device pixels
    qreal FRatio = 1;    // the device pixel ratio FCells and FBuffer are painted for
    int FDeviceCellWidth = 8;
    int FDeviceCellHeight = 16;
    QElapsedTimer FLastPaint;
    QTimer* FFrameTimer = nullptr; // child: the paint put off to the next frame
    int FCellWidth = 8;
    int FCellHeight = 16;
    int FAscent = 12;
    bool FKeyboard = false;
    int FLastLineCount = 0;
    bool FFollow = true;       // the view keeps to the newest line
    bool FUpdatingBars = false; // ranges change: not the user's scrolling
    std::vector<VTermScreenCell> FLine; // reused while painting
};
