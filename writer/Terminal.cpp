#include "Terminal.h"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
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
// A character looked up and not found in a face.
constexpr quint32 NoGlyph = quint32(-1);

bool SameLook(const VTermScreenCell& a, const VTermScreenCell& b)
{
    return a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline &&
           a.attrs.italic == b.attrs.italic && a.attrs.reverse == b.attrs.reverse &&
           vterm_color_is_equal(&a.fg, &b.fg) && vterm_color_is_equal(&a.bg, &b.bg);
}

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
    FTerm = vterm_new(rows, columns);
    vterm_set_utf8(FTerm, 1);
    vterm_output_set_callback(FTerm, &TTerminalScreen::Output, this);
    FScreen = vterm_obtain_screen(FTerm);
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
    vterm_state_set_default_colors(state, &fg, &bg);
    // Bold text in one of the eight basic colours shows in its bright variant, as on a VT100
    // with colour.
    vterm_state_set_bold_highbright(state, 1);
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
    FOutput.clear();
    vterm_input_write(FTerm, bytes.constData(), size_t(bytes.size()));
    vterm_screen_flush_damage(FScreen);
    QByteArray answers;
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

void TTerminalScreen::Clear()
{
    vterm_screen_reset(FScreen, 1);
    FScrollback.clear();
    FOutput.clear();
    FCursorVisible = true;
    emit changed();
}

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

TTerminalCell TTerminalScreen::Cell(int row, int column) const
{
    VTermScreenCell c{};
    vterm_screen_get_cell(FScreen, VTermPos{row, column}, &c);
    return MakeCell(c);
}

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
    for (int i = 0; i < 4; ++i) {
        QFont f = FFont;
        f.setBold(i & 1);
        f.setItalic(i & 2);
        FFaces[i].Font = f;
        FFaces[i].Raw = QRawFont::fromFont(f);
    }
    const QFontMetrics fm(FFont);
    FCellWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    FCellHeight = std::max(1, fm.height());
    FAscent = fm.ascent();

    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(FScreen, &TTerminalScreen::changed, this, &TTerminalView::ScreenChanged);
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

void TTerminalView::ScreenChanged()
{
    const int lines = FScreen->ScrollbackCount() + FScreen->Rows();
    if (lines != FLastLineCount)
        UpdateScrollBars();
    viewport()->update();
}

void TTerminalView::UpdateScrollBars()
{
    // Output follows the cursor unless the user has scrolled back to read: the view stays
    // at the bottom when it was there.
    const bool follow = FFollow;
    const QScopedValueRollback updating(FUpdatingBars, true);
    const int lines = FScreen->ScrollbackCount() + FScreen->Rows();
    FLastLineCount = lines;
    const int visible = std::max(1, viewport()->height() / FCellHeight);
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, lines - visible));
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const int width = FCellWidth * FScreen->Columns();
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

void TTerminalView::Render(QImage& image)
{
    QPainter painter(&image);
    PaintLines(painter, image.rect());
}

TTerminalView::TFace& TTerminalView::FaceOf(const VTermScreenCell& cell)
{
    return FFaces[(cell.attrs.bold ? 1 : 0) | (cell.attrs.italic ? 2 : 0)];
}

quint32 TTerminalView::GlyphOf(TFace& face, char32_t c)
{
    if (c < 256 && face.Latin1[c] != 0)
        return face.Latin1[c] == NoGlyph ? 0 : face.Latin1[c];
    if (c >= 256) {
        const auto it = face.Glyphs.constFind(c);
        if (it != face.Glyphs.cend())
            return *it;
    }
    quint32 glyph = 0;
    if (face.Raw.isValid() && face.Raw.supportsCharacter(c)) {
        const QList<quint32> glyphs = face.Raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
        if (glyphs.size() == 1)
            glyph = glyphs.front();
    }
    if (c < 256)
        face.Latin1[c] = glyph == 0 ? NoGlyph : glyph;
    else
        face.Glyphs.insert(c, glyph);
    return glyph;
}

void TTerminalView::PaintText(QPainter& painter, int from, int to, int x, int y,
                              const QColor& colour)
{
    TFace& face = FaceOf(FLine[size_t(from)]);
    FGlyphIndexes.clear();
    FGlyphPositions.clear();
    const int baseline = y + FAscent;
    painter.setPen(colour);
    for (int col = from; col < to; ++col) {
        const VTermScreenCell& cell = FLine[size_t(col)];
        const char32_t c = cell.chars[0];
        if (c == 0 || c == U' ' || c == WideContinuation)
            continue;
        const int cellX = x + (col - from) * FCellWidth;
        const quint32 glyph = cell.chars[1] == 0 ? GlyphOf(face, c) : 0;
        if (glyph != 0) {
            FGlyphIndexes.append(glyph);
            FGlyphPositions.append(QPointF(cellX, baseline));
            continue;
        }
        // Combining marks, or a character the font lacks: the text engine with its font
        // fallback draws it.
        QString text;
        AppendChars(text, cell);
        painter.setFont(face.Font);
        painter.drawText(QPoint(cellX, baseline), text);
    }
    if (!FGlyphIndexes.isEmpty()) {
        QGlyphRun run;
        run.setRawFont(face.Raw);
        run.setGlyphIndexes(FGlyphIndexes);
        run.setPositions(FGlyphPositions);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    if (FLine[size_t(from)].attrs.underline != VTERM_UNDERLINE_OFF)
        painter.drawLine(x, baseline + 1, x + (to - from) * FCellWidth - 1, baseline + 1);
}

void TTerminalView::PaintRow(QPainter& painter, int x0, int y)
{
    const int columns = FScreen->Columns();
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
        const QRect run(x0 + col * FCellWidth, y, (end - col) * FCellWidth, FCellHeight);
        painter.fillRect(run, bg);
        PaintText(painter, col, end, run.left(), y, fg);
        col = end;
    }
}

void TTerminalView::PaintLines(QPainter& painter, const QRect& area)
{
    const QColor defaultBg = TTerminalScreen::DefaultBackground();
    const int columns = FScreen->Columns();
    const int scrollback = FScreen->ScrollbackCount();
    const int lineCount = scrollback + FScreen->Rows();
    const int top = TopLine();
    const int x0 = area.left() - horizontalScrollBar()->value();
    const int rowWidth = columns * FCellWidth;
    const QPoint cursor = FScreen->CursorPosition();
    const int cursorLine = scrollback + cursor.y();
    const int shown = std::max(0, std::min(area.height() / FCellHeight + 1, lineCount - top));

    // Beside and below the rows; the rows fill their own cells.
    painter.fillRect(QRect(x0 + rowWidth, area.top(), std::max(0, area.right() + 1 - x0 - rowWidth),
                           area.height()),
                     defaultBg);
    painter.fillRect(QRect(area.left(), area.top() + shown * FCellHeight, area.width(),
                           area.height()),
                     defaultBg);
    for (int i = 0; i < shown; ++i) {
        const int line = top + i;
        const int y = area.top() + i * FCellHeight;
        FScreen->LineCells(line, FLine);
        PaintRow(painter, x0, y);
        if (line == cursorLine && FScreen->CursorVisible() && cursor.x() < columns) {
            const QRect cell(x0 + cursor.x() * FCellWidth, y, FCellWidth, FCellHeight);
            if (hasFocus()) {
                // A block cursor: the cell drawn inverted.
                painter.fillRect(cell, TTerminalScreen::DefaultForeground());
                PaintText(painter, cursor.x(), cursor.x() + 1, cell.left(), y, defaultBg);
            } else {
                painter.setPen(TTerminalScreen::DefaultForeground());
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
        }
    }
}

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
        FScreen->TypeKey(vkey, key == Qt::Key_Backtab ? (mods | VTERM_MOD_SHIFT) : mods);
        return;
    }
    if ((mods & VTERM_MOD_CTRL) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        FScreen->TypeText(QString(QChar(u'a' + (key - Qt::Key_A))), mods);
        return;
    }
    const QString text = event->text();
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

void TTerminalView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TTerminalView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
