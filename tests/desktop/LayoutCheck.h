#pragma once

// What a window shows cut at the size it is drawn at, as lists of findings
// (empty: nothing cut). Widths are measured with the widgets' own fonts, so
// the checks hold whatever font the test draws with.

#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

namespace LayoutCheck {

// Tabs of every tab widget under root whose caption is shorter than its
// text, and bars too narrow for their tabs that cannot scroll.
inline QStringList CutTabs(const QWidget* root)
{
    QStringList found;
    for (const QTabWidget* tabs : root->findChildren<QTabWidget*>()) {
        const QTabBar* bar = tabs->tabBar();
        int total = 0;
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i))
                continue;
            const QString text = bar->tabText(i);
            total += bar->tabRect(i).width();
            if (bar->tabRect(i).width() < bar->fontMetrics().horizontalAdvance(text))
                found << QStringLiteral("%1: tab \"%2\" is %3 px for %4 px of text")
                             .arg(tabs->objectName(), text)
                             .arg(bar->tabRect(i).width())
                             .arg(bar->fontMetrics().horizontalAdvance(text));
        }
        if (total > bar->width() && !bar->usesScrollButtons())
            found << tabs->objectName() + QStringLiteral(": the tabs do not fit and do not scroll");
    }
    return found;
}

// Columns of view that reach beyond its visible width, or a view that
// scrolls sideways.
inline QStringList ColumnsOutOfView(const QTableView* view)
{
    QStringList found;
    const QHeaderView* header = view->horizontalHeader();
    if (view->horizontalScrollBar()->maximum() > 0)
        found << view->objectName() + QStringLiteral(": scrolls sideways");
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        const int right = header->sectionViewportPosition(c) + header->sectionSize(c);
        if (header->sectionViewportPosition(c) < 0 || right > view->viewport()->width())
            found << QStringLiteral("%1: column \"%2\" ends at %3 of %4 px")
                         .arg(view->objectName(),
                              view->model()->headerData(c, Qt::Horizontal).toString())
                         .arg(right)
                         .arg(view->viewport()->width());
    }
    return found;
}

// Column captions that do not fit their section: a word wider than the
// section, or more lines than the header is high.
inline QStringList CutCaptions(const QTableView* view)
{
    QStringList found;
    const QHeaderView* header = view->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true); // as a section with a selected cell paints it
    const QFontMetrics fm(bold);
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const bool wraps = (header->defaultAlignment().toInt() & Qt::TextWordWrap) != 0;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        const QString caption = view->model()->headerData(c, Qt::Horizontal).toString();
        const QRect room(0, 0, header->sectionSize(c) - 2 * margin, header->height());
        const QRect need = wraps ? fm.boundingRect(QRect(0, 0, room.width(), 1 << 16),
                                                   Qt::AlignCenter | Qt::TextWordWrap, caption)
                                 : fm.boundingRect(caption);
        if (need.width() > room.width() || need.height() > room.height())
            found << QStringLiteral("%1: caption \"%2\" needs %3x%4 px, has %5x%6")
                         .arg(view->objectName(), caption)
                         .arg(need.width())
                         .arg(need.height())
                         .arg(room.width())
                         .arg(room.height());
    }
    return found;
}

// Cells of a column whose text is wider than the column.
inline QStringList CutCells(const QTableView* view, int column)
{
    QStringList found;
    const QFontMetrics fm(view->font());
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QString text = view->model()->index(r, column).data(Qt::DisplayRole).toString();
        // The cell's own margins: the focus frame's on both sides.
        const int margins =
            2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        if (fm.horizontalAdvance(text) + margins > view->columnWidth(column))
            found << QStringLiteral("%1: \"%2\" is wider than its column (%3 px)")
                         .arg(view->objectName(), text)
                         .arg(view->columnWidth(column));
    }
    return found;
}

// Widgets of a side panel that lie below what the panel shows without
// scrolling.
inline QStringList BelowView(const QAbstractScrollArea* panel, const QList<QWidget*>& parts)
{
    QStringList found;
    const QWidget* viewport = panel->viewport();
    for (const QWidget* w : parts) {
        const QRect at(w->mapTo(viewport, QPoint(0, 0)), w->size());
        if (!w->isVisible() || at.bottom() >= viewport->height() || at.top() < 0)
            found << QStringLiteral("%1: %2..%3 of %4 px")
                         .arg(w->objectName())
                         .arg(at.top())
                         .arg(at.bottom())
                         .arg(viewport->height());
    }
    return found;
}

} // namespace LayoutCheck
