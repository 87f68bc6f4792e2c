/*
 * Builds a fixed-size terminal on libvterm (TTerminalScreen) and a scrolling Qt widget that draws
 * it (TTerminalView). Incoming line bytes go through Feed to Write, which filters them with
 * FGuard, hands them to libvterm and forwards any answers libvterm writes back as bytesToSend. Key
 * presses in the view become TypeKey or TypeText calls; their encoded bytes are sent and, with
 * local echo on, fed back through Write. Lines scrolled off the top are kept by PushLine; the view
 * numbers the kept lines first, then the screen rows. Repaints are limited to one per frame
 * interval, and rows are built from cached per-cell pixel blocks copied into an off-screen image.
 */
#include "Terminal.h"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// libvterm marks the second half of a double-width character with this value.
constexpr uint32_t WideContinuation = uint32_t(-1);

// Compares attributes and colours only, not characters. PaintRow uses this to group neighbouring
// cells that share one colour and style key.
bool SameLook(const VTermScreenCell& a, const VTermScreenCell& b)
{
    return a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline &&
           a.attrs.italic == b.attrs.italic && a.attrs.reverse == b.attrs.reverse &&
           vterm_color_is_equal(&a.fg, &b.fg) && vterm_color_is_equal(&a.bg, &b.bg);
}

// A continuation cell adds nothing, because its wide character was already appended from the cell
// before. An empty cell adds a space so columns stay aligned. Otherwise all code points up to the
// first zero are appended, which includes any combining marks.
void AppendChars(QString& text, const VTermScreenCell& cell)
{
    if (cell.chars[0] == WideContinuation)
        return;
    if (cell.chars[0] == 0) {
        text += QLatin1Char(' ');
        return;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        const char32_t c = cell.chars[i];
        text += QString::fromUcs4(&c, 1);
    }
}

// Only Shift, Alt and Control are passed on; other Qt modifiers are dropped.
int ModifiersOf(Qt::KeyboardModifiers mods)
{
    int m = VTERM_MOD_NONE;
    if (mods & Qt::ShiftModifier)
        m |= VTERM_MOD_SHIFT;
    if (mods & Qt::AltModifier)
        m |= VTERM_MOD_ALT;
    if (mods & Qt::ControlModifier)
        m |= VTERM_MOD_CTRL;
    return m;
}

// Returns VTERM_KEY_NONE for keys with no libvterm counterpart, so the caller falls back to the
// key's text. Example: F5 becomes VTERM_KEY_FUNCTION(5).
VTermKey KeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
            return VTermKey(VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1));
        return VTERM_KEY_NONE;
    }
}

} // namespace

// --- screen ---

TTerminalScreen::TTerminalScreen(int rows, int columns, QObject* parent)
    : QObject(parent), FRows(rows), FColumns(columns)
{
    // The screen owns FTerm and frees it in the destructor; FScreen belongs to FTerm and is not
    // freed separately.
    FTerm = vterm_new(rows, columns);
    vterm_set_utf8(FTerm, 1);
    // Every byte libvterm produces, whether answers to queries or encoded keys, is collected in
    // FOutput through Output.
    vterm_output_set_callback(FTerm, &TTerminalScreen::Output, this);
    FScreen = vterm_obtain_screen(FTerm);
    // One table is shared by every screen; the per-object this passed as user data tells the
    // static callbacks which screen they serve.
    static const VTermScreenCallbacks callbacks = {
        nullptr,                          // damage: the view repaints after every feed
        nullptr,                          // moverect
        &TTerminalScreen::MoveCursor,     // movecursor
        &TTerminalScreen::SetTermProp,    // settermprop
        nullptr,                          // bell
        nullptr,                          // resize: the size is fixed
        &TTerminalScreen::PushLine,       // sb_pushline
        nullptr,                          // sb_popline: the screen never grows
    };
    vterm_screen_set_callbacks(FScreen, &callbacks, this);
    VTermState* state = vterm_obtain_state(FTerm);
    VTermColor fg, bg;
    const QColor f = DefaultForeground(), b = DefaultBackground();
    vterm_color_rgb(&fg, uint8_t(f.red()), uint8_t(f.green()), uint8_t(f.blue()));
    vterm_color_rgb(&bg, uint8_t(b.red()), uint8_t(b.green()), uint8_t(b.blue()));
    // These are the same colours ColorOf returns for default cells, so cells with explicit colours
    // and default cells agree.
    vterm_state_set_default_colors(state, &fg, &bg);
    // Bold text in one of the eight basic colours shows in its bright variant, as on a VT100
    // with colour.
    vterm_state_set_bold_highbright(state, 1);
    // The reset comes after the callbacks and default colours are set, so the first screen is
    // built with them.
    vterm_screen_reset(FScreen, 1);
}

TTerminalScreen::~TTerminalScreen()
{
    vterm_free(FTerm);
}

QColor TTerminalScreen::DefaultForeground()
{
    return QColor(255, 255, 255);
}

QColor TTerminalScreen::DefaultBackground()
{
    return QColor(0, 0, 0);
}

void TTerminalScreen::Output(const char* bytes, size_t len, void* self)
{
    static_cast<TTerminalScreen*>(self)->FOutput.append(bytes, qsizetype(len));
}

// Pads or cuts each pushed line to FColumns cells. Padding cells copy the last real cell's
// attributes with its characters cleared, so they show blank in its colours. The oldest lines are
// dropped once TERMINAL_SCROLLBACK is exceeded. Returning 1 tells libvterm the line was taken.
int TTerminalScreen::PushLine(int cols, const VTermScreenCell* cells, void* self)
{
    auto* s = static_cast<TTerminalScreen*>(self);
    std::vector<VTermScreenCell> line(size_t(s->FColumns));
    const int n = std::min(cols, s->FColumns);
    std::copy(cells, cells + n, line.begin());
    for (int i = n; i < s->FColumns; ++i) {
        line[size_t(i)] = cells[n > 0 ? n - 1 : 0];
        std::memset(line[size_t(i)].chars, 0, sizeof line[size_t(i)].chars);
    }
    s->FScrollback.push_back(std::move(line));
    while (s->FScrollback.size() > size_t(TERMINAL_SCROLLBACK))
        s->FScrollback.pop_front();
    return 1;
}

// Only visibility is stored; the position is read from libvterm whenever CursorPosition is called.
int TTerminalScreen::MoveCursor(VTermPos, VTermPos, int visible, void* self)
{
    static_cast<TTerminalScreen*>(self)->FCursorVisible = visible != 0;
    return 1;
}

int TTerminalScreen::SetTermProp(VTermProp prop, VTermValue* val, void* self)
{
    if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<TTerminalScreen*>(self)->FCursorVisible = val->boolean != 0;
    return 1;
}

void TTerminalScreen::Write(const QByteArray& bytes, bool echo)
{
    if (bytes.isEmpty())
        return;
    // The line's bytes and the local echo (a pasted text may hold any sequence) alike,
    // in the order libvterm gets them.
    const QByteArray guarded = FGuard.Filter(bytes);
    // FOutput is emptied first so that answers holds only what this input produced.
    FOutput.clear();
    vterm_input_write(FTerm, guarded.constData(), size_t(guarded.size()));
    vterm_screen_flush_damage(FScreen);
    QByteArray answers;
    // The swap leaves FOutput empty for the next typing or feed.
    answers.swap(FOutput);
    emit changed();
    // Our own echo asks nothing of the line, even when the user typed a query.
    if (!echo && !answers.isEmpty())
        emit bytesToSend(answers);
}

void TTerminalScreen::Feed(const QByteArray& bytes)
{
    Write(bytes, false);
}

// libvterm encodes each code point into FOutput through the Output callback; FinishTyping then
// sends the result.
void TTerminalScreen::TypeText(const QString& text, int modifiers)
{
    FOutput.clear();
    for (const char32_t c : text.toUcs4())
        vterm_keyboard_unichar(FTerm, c, VTermModifier(modifiers));
    FinishTyping();
}

void TTerminalScreen::TypeKey(int vtermKey, int modifiers)
{
    FOutput.clear();
    vterm_keyboard_key(FTerm, VTermKey(vtermKey), VTermModifier(modifiers));
    FinishTyping();
}

// With FSendLF, each CR not already followed by LF gains one. Example: "a\rb" becomes "a\r\nb",
// while "\r\n" stays as it is. The bytes are sent first and then, with local echo, shown through
// Write with echo set, so answers to the echoed text are not sent.
void TTerminalScreen::FinishTyping()
{
    QByteArray bytes;
    bytes.swap(FOutput);
    if (bytes.isEmpty())
        return;
    if (FSendLF) {
        QByteArray withLF;
        withLF.reserve(bytes.size() + 4);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            withLF += bytes.at(i);
            const bool lfFollows = i + 1 < bytes.size() && bytes.at(i + 1) == '\n';
            if (bytes.at(i) == '\r' && !lfFollows)
                withLF += '\n';
        }
        bytes = withLF;
    }
    emit bytesToSend(bytes);
    if (FLocalEcho)
        Write(bytes, true);
}

// Returns the terminal to its starting state: the screen, the guard's state, the scrollback, any
// pending output and the cursor's visibility.
void TTerminalScreen::Clear()
{
    vterm_screen_reset(FScreen, 1);
    FGuard.Reset();
    FScrollback.clear();
    FOutput.clear();
    FCursorVisible = true;
    emit changed();
}

// Default colours come straight from DefaultForeground and DefaultBackground; any other colour is
// converted to RGB by libvterm, which resolves palette indices.
QColor TTerminalScreen::ColorOf(const VTermScreenCell& cell, bool foreground) const
{
    VTermColor c = foreground ? cell.fg : cell.bg;
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c))
        return DefaultForeground();
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c))
        return DefaultBackground();
    vterm_screen_convert_color_to_rgb(FScreen, &c);
    return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

TTerminalCell TTerminalScreen::MakeCell(const VTermScreenCell& c) const
{
    TTerminalCell cell;
    AppendChars(cell.Text, c);
    cell.Foreground = ColorOf(c, true);
    cell.Background = ColorOf(c, false);
    // A colour index is recorded only for an explicit palette colour; for default or RGB colours
    // the field keeps TTerminalCell's initial value.
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
        cell.ForegroundIndex = c.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg))
        cell.BackgroundIndex = c.bg.indexed.idx;
    cell.Bold = c.attrs.bold;
    cell.Underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
    cell.Italic = c.attrs.italic;
    cell.Reverse = c.attrs.reverse;
    return cell;
}

// row and column are screen coordinates; the scrollback is not counted.
TTerminalCell TTerminalScreen::Cell(int row, int column) const
{
    VTermScreenCell c{};
    vterm_screen_get_cell(FScreen, VTermPos{row, column}, &c);
    return MakeCell(c);
}

// A line or column out of range gives a default-constructed cell.
TTerminalCell TTerminalScreen::ScrollbackCell(int line, int column) const
{
    if (line < 0 || line >= ScrollbackCount() || column < 0 || column >= FColumns)
        return {};
    return MakeCell(FScrollback[size_t(line)][size_t(column)]);
}

void TTerminalScreen::LineCells(int line, std::vector<VTermScreenCell>& cells) const
{
    cells.resize(size_t(FColumns));
    const int scrollback = ScrollbackCount();
    if (line < scrollback) {
        const auto& kept = FScrollback[size_t(line)];
        std::copy(kept.begin(), kept.end(), cells.begin());
        return;
    }
    const int row = line - scrollback;
    for (int col = 0; col < FColumns; ++col)
        vterm_screen_get_cell(FScreen, VTermPos{row, col}, &cells[size_t(col)]);
}

namespace {

// Trailing spaces are removed, so a blank line gives an empty string.
QString TextOf(const std::vector<VTermScreenCell>& cells)
{
    QString text;
    for (const VTermScreenCell& c : cells)
        AppendChars(text, c);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

QString TTerminalScreen::RowText(int row) const
{
    std::vector<VTermScreenCell> cells;
    LineCells(ScrollbackCount() + row, cells);
    return TextOf(cells);
}

QString TTerminalScreen::ScrollbackText(int line) const
{
    if (line < 0 || line >= ScrollbackCount())
        return {};
    return TextOf(FScrollback[size_t(line)]);
}

// x is the column and y the row, both counted on the screen, not in the scrollback.
QPoint TTerminalScreen::CursorPosition() const
{
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(FTerm), &pos);
    return {pos.col, pos.row};
}

// --- view ---

TTerminalView::TTerminalView(QWidget* parent) : QAbstractScrollArea(parent)
{
    FScreen = new TTerminalScreen(TERMINAL_ROWS, TERMINAL_COLUMNS, this);
    FFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    FFont.setStyleHint(QFont::Monospace);
    FFont.setFixedPitch(true);
    FFont.setPointSize(10);
    FFont.setKerning(false);
    const QFontMetrics fm(FFont);
    // Both cell sizes are kept at least 1, since UpdateScrollBars divides the viewport height by
    // FCellHeight.
    FCellWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    FCellHeight = std::max(1, fm.height());
    FAscent = fm.ascent();

    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(FScreen, &TTerminalScreen::changed, this, &TTerminalView::ScreenChanged);
    FFrameTimer = new QTimer(this);
    FFrameTimer->setSingleShot(true);
    connect(FFrameTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // Follow mode is on only while the user is at the bottom. Changes made by UpdateScrollBars
    // itself are ignored, because a new range may move the value without the user doing anything.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!FUpdatingBars)
            FFollow = value >= verticalScrollBar()->maximum();
    });
    UpdateScrollBars();
}

TTerminalView::~TTerminalView() = default;

QSize TTerminalView::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return {FCellWidth * FScreen->Columns() + verticalScrollBar()->sizeHint().width() + frame,
            FCellHeight * FScreen->Rows() + horizontalScrollBar()->sizeHint().height() + frame};
}

int TTerminalView::TopLine() const
{
    return verticalScrollBar()->value();
}

// The scroll bars are recomputed only when the number of lines changes. A repaint happens at once
// if a frame is due; otherwise the timer is set for the rest of the interval, at least 1 ms, and
// is not restarted while it is still pending.
void TTerminalView::ScreenChanged()
{
    const int lines = FScreen->ScrollbackCount() + FScreen->Rows();
    if (lines != FLastLineCount)
        UpdateScrollBars();
    if (FrameDue())
        viewport()->update();
    else if (!FFrameTimer->isActive())
        FFrameTimer->start(int(std::max<qint64>(1, FrameInterval - FLastPaint.elapsed())));
}

bool TTerminalView::FrameDue() const
{
    // A view that has never painted counts as due.
    return !FLastPaint.isValid() || FLastPaint.elapsed() >= FrameInterval;
}

void TTerminalView::UpdateScrollBars()
{
    // Output follows the cursor unless the user has scrolled back to read: the view stays
    // at the bottom when it was there.
    const bool follow = FFollow;
    const QScopedValueRollback updating(FUpdatingBars, true);
    const int lines = FScreen->ScrollbackCount() + FScreen->Rows();
    FLastLineCount = lines;
    // Example: a viewport 330 pixels high with 16-pixel rows shows 20 rows; with 100 kept lines
    // plus 24 screen rows, the range is 0..104.
    const int visible = std::max(1, viewport()->height() / FCellHeight);
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, lines - visible));
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const int width = FCellWidth * FScreen->Columns();
    // The vertical bar counts lines, while the horizontal bar counts pixels of the fixed-width
    // row.
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(FCellWidth);
    if (follow)
        v->setValue(v->maximum());
    FFollow = follow;
}

void TTerminalView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TTerminalView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    PaintLines(painter, viewport()->rect());
}

// Paints with the same scroll positions as the widget, sized to the image rather than to the
// viewport.
void TTerminalView::Render(QImage& image)
{
    QPainter painter(&image);
    PaintLines(painter, image.rect());
}

namespace {

// These bits are part of the cache key. StyleWide keeps a double-width block apart from a
// single-width block of the same character.
enum : quint32
{
    StyleBold = 1,
    StyleItalic = 2,
    StyleUnderline = 4,
    StyleWide = 8,
};
// Cells kept painted; past this many the cache starts again (a screen has 1920 cells).
constexpr qsizetype CellCacheLimit = 8192;

} // namespace

QFont TTerminalView::FaceOf(quint32 style) const
{
    QFont f = FFont;
    f.setBold(style & StyleBold);
    f.setItalic(style & StyleItalic);
    f.setUnderline(style & StyleUnderline);
    return f;
}

QList<QRgb> TTerminalView::RenderCell(const TCellKey& key, const VTermScreenCell& cell,
                                      int width) const
{
    // The block is FDeviceCellWidth*width by FDeviceCellHeight pixels and starts filled with the
    // background, so a blank cell with no underline needs no painting.
    QList<QRgb> pixels(qsizetype(FDeviceCellWidth) * width * FDeviceCellHeight, key.Background);
    QString text;
    AppendChars(text, cell);
    if (!text.trimmed().isEmpty() || (key.Style & StyleUnderline)) {
        // An image over the list's own pixels: painting it fills the list.
        QImage image(reinterpret_cast<uchar*>(pixels.data()), FDeviceCellWidth * width,
                     FDeviceCellHeight, FDeviceCellWidth * width * 4, QImage::Format_RGB32);
        // With the ratio set, text is placed in logical units at baseline FAscent and Qt scales it
        // to device pixels.
        image.setDevicePixelRatio(FRatio);
        QPainter p(&image);
        p.setFont(FaceOf(key.Style));
        p.setPen(QColor::fromRgb(key.Foreground));
        p.drawText(QPoint(0, FAscent), text);
    }
    return pixels;
}

// The whole cache is cleared when the limit is reached. The returned reference should be used
// before the next insert, because QHash may move its items when it grows or is cleared.
const QList<QRgb>& TTerminalView::CellPixels(const TCellKey& key, const VTermScreenCell& cell,
                                             int width)
{
    const auto it = FCells.constFind(key);
    if (it != FCells.cend())
        return *it;
    if (FCells.size() >= CellCacheLimit)
        FCells.clear();
    return *FCells.insert(key, RenderCell(key, cell, width));
}

namespace {

// Copies n pixels; eight at a time in fixed-size moves the compiler keeps inline.
inline void CopyPixels(QRgb* to, const QRgb* from, int n)
{
    for (; n >= 8; n -= 8, to += 8, from += 8)
        std::memcpy(to, from, 8 * sizeof(QRgb));
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

} // namespace

// Fills device-pixel row r of FBuffer from FLine, so LineCells must have loaded FLine first. Cells
// are taken in runs of the same look that share colours and style, with reverse video swapping the
// colours. Each cell's block is then copied into place.
void TTerminalView::PaintRow(int r)
{
    const int columns = FScreen->Columns();
    const qsizetype stride = FBuffer.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb* const rowTop = reinterpret_cast<QRgb*>(FBuffer.bits()) + qsizetype(r) * FDeviceCellHeight * stride;
    int col = 0;
    while (col < columns) {
        const VTermScreenCell& first = FLine[size_t(col)];
        int end = col + 1;
        while (end < columns && SameLook(first, FLine[size_t(end)]))
            ++end;
        QColor fg = FScreen->ColorOf(first, true);
        QColor bg = FScreen->ColorOf(first, false);
        if (first.attrs.reverse)
            std::swap(fg, bg);
        TCellKey key{U' ', 0, fg.rgb(), bg.rgb()};
        if (first.attrs.bold)
            key.Style |= StyleBold;
        if (first.attrs.italic)
            key.Style |= StyleItalic;
        if (first.attrs.underline != VTERM_UNDERLINE_OFF)
            key.Style |= StyleUnderline;
        const quint32 style = key.Style;
        for (int c = col; c < end; ++c) {
            const VTermScreenCell& cell = FLine[size_t(c)];
            // The wide character in the cell before has already covered this column with a
            // double-width block.
            if (cell.chars[0] == WideContinuation)
                continue;
            // A wide character in the last column is cut to one cell. Example: with 80 columns,
            // c=79 and width 2 gives 1, so the copy stays inside the row.
            const int width = std::clamp(int(cell.width), 1, columns - c);
            key.Char = cell.chars[0] == 0 ? U' ' : char32_t(cell.chars[0]);
            key.Style = style | (width > 1 ? quint32(StyleWide) : 0u);
            // Combining marks make a cell of their own; they are rare enough to be painted
            // every time.
            QList<QRgb> once;
            const QList<QRgb>* pixels = &once;
            // The cache key holds only the first code point, so cells with combining marks cannot
            // be cached.
            if (cell.chars[0] != 0 && cell.chars[1] != 0)
                once = RenderCell(key, cell, width);
            else
                pixels = &CellPixels(key, cell, width);
            const int w = FDeviceCellWidth * width;
            const QRgb* from = pixels->constData();
            QRgb* to = rowTop + qsizetype(c) * FDeviceCellWidth;
            // Each of the cell's device-pixel lines is copied to the next buffer line, stepping by
            // the image stride.
            for (int y = 0; y < FDeviceCellHeight; ++y, from += w, to += stride)
                CopyPixels(to, from, w);
        }
        col = end;
    }
}

void TTerminalView::PaintLines(QPainter& painter, const QRect& area)
{
    // Restarted here so that ScreenChanged measures the frame interval from this paint.
    FLastPaint.restart();
    const QColor defaultBg = TTerminalScreen::DefaultBackground();
    const int columns = FScreen->Columns();
    const int scrollback = FScreen->ScrollbackCount();
    const int lineCount = scrollback + FScreen->Rows();
    const int top = TopLine();
    const int x0 = area.left() - horizontalScrollBar()->value();
    const int rowWidth = columns * FCellWidth;
    const QPoint cursor = FScreen->CursorPosition();
    const int cursorLine = scrollback + cursor.y();
    // Shown rows are the full rows plus one partial row, capped by the lines left below top.
    // Example: height 330 and 16-pixel rows give 21; with only 10 lines left, 10.
    const int shown = std::max(0, std::min(area.height() / FCellHeight + 1, lineCount - top));

    // Cells are painted in device pixels once per ratio and copied from then on.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // A new device pixel ratio makes every cached block the wrong size, so the cache is rebuilt.
    // Example: 8x16 cells at ratio 1.25 become 10x20 device pixels.
    if (ratio != FRatio || FCells.isEmpty()) {
        FCells.clear();
        FRatio = ratio;
        FDeviceCellWidth = std::max(1, qRound(FCellWidth * ratio));
        FDeviceCellHeight = std::max(1, qRound(FCellHeight * ratio));
    }
    // At least one row high, so the image never has zero height.
    const QSize bufferSize(FDeviceCellWidth * columns, FDeviceCellHeight * std::max(1, shown));
    if (FBuffer.size() != bufferSize || FBuffer.devicePixelRatio() != ratio) {
        FBuffer = QImage(bufferSize, QImage::Format_RGB32);
        FBuffer.setDevicePixelRatio(ratio);
    }

    // Beside and below the rows; the rows fill their own cells.
    painter.fillRect(QRect(x0 + rowWidth, area.top(), std::max(0, area.right() + 1 - x0 - rowWidth),
                           area.height()),
                     defaultBg);
    // Fills the area below the last shown row.
    painter.fillRect(QRect(area.left(), area.top() + shown * FCellHeight, area.width(),
                           area.height()),
                     defaultBg);
    if (shown == 0)
        return;
    // Each line is loaded into FLine just before PaintRow reads it.
    for (int i = 0; i < shown; ++i) {
        FScreen->LineCells(top + i, FLine);
        PaintRow(i);
    }
    painter.drawImage(QPoint(x0, area.top()), FBuffer);

    const int cursorRow = cursorLine - top;
    // The cursor is drawn only when its line is on screen, libvterm reports it visible and its
    // column is inside the row.
    if (cursorRow >= 0 && cursorRow < shown && FScreen->CursorVisible() && cursor.x() < columns) {
        const QRect cell(x0 + cursor.x() * FCellWidth, area.top() + cursorRow * FCellHeight,
                         FCellWidth, FCellHeight);
        if (hasFocus()) {
            // A block cursor: the character in the background colour on the foreground.
            FScreen->LineCells(cursorLine, FLine);
            const VTermScreenCell& under = FLine[size_t(cursor.x())];
            // The block cursor swaps the default colours and keeps only bold from the cell; it is
            // cached like any other single-width cell.
            TCellKey key{under.chars[0] == 0 ? U' ' : char32_t(under.chars[0]),
                         under.attrs.bold ? quint32(StyleBold) : 0u,
                         TTerminalScreen::DefaultBackground().rgb(),
                         TTerminalScreen::DefaultForeground().rgb()};
            const QList<QRgb>& pixels = CellPixels(key, under, 1);
            // The image wraps the cached pixels directly, with a stride of 4 bytes per pixel.
            QImage image(reinterpret_cast<const uchar*>(pixels.constData()), FDeviceCellWidth,
                         FDeviceCellHeight, FDeviceCellWidth * 4, QImage::Format_RGB32);
            image.setDevicePixelRatio(FRatio);
            painter.drawImage(cell.topLeft(), image);
        } else {
            painter.setPen(TTerminalScreen::DefaultForeground());
            painter.setBrush(Qt::NoBrush);
            // Shrunk by one pixel so the outline stays inside the cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }
}

// Keys go to the plain scroll area while FKeyboard is off. Otherwise they are tried in order:
// Shift with a page key scrolls, named keys go to TypeKey, Ctrl with a letter is typed as the
// lowercase letter with Ctrl, and printable text is typed without Ctrl. Other control characters
// and DEL are left to the scroll area.
void TTerminalView::keyPressEvent(QKeyEvent* event)
{
    if (!FKeyboard) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int mods = ModifiersOf(event->modifiers());
    const int key = event->key();
    // Shift with the page keys scrolls the view instead of going to the line.
    if ((mods & VTERM_MOD_SHIFT) && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -bar->pageStep() : bar->pageStep()));
        return;
    }
    const VTermKey vkey = KeyOf(key);
    if (vkey != VTERM_KEY_NONE) {
        // Qt reports Shift+Tab as Backtab; Shift is added back so libvterm receives Tab with
        // Shift.
        FScreen->TypeKey(vkey, key == Qt::Key_Backtab ? (mods | VTERM_MOD_SHIFT) : mods);
        return;
    }
    if ((mods & VTERM_MOD_CTRL) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        FScreen->TypeText(QString(QChar(u'a' + (key - Qt::Key_A))), mods);
        return;
    }
    const QString text = event->text();
    // Text starting with a character below 0x20 or with 0x7F is not typed here; those keys are
    // either covered by KeyOf or go to the base class.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F) {
        FScreen->TypeText(text, mods & ~VTERM_MOD_CTRL);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TTerminalView::focusNextPrevChild(bool next)
{
    // Tab belongs to the line while the terminal takes keys.
    return FKeyboard ? false : QAbstractScrollArea::focusNextPrevChild(next);
}

// A repaint switches the cursor between the filled block used with focus and the outline used
// without it.
void TTerminalView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

// Repaints so the cursor changes from the block to the outline.
void TTerminalView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
