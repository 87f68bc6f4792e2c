/*
 * Builds the recurring widgets of the main windows: side-panel groups whose checkable header shows
 * or hides a content widget, flat buttons bound to an action, tab pages that come with a vertical
 * layout, a label that keeps status-bar hints, and a first window size limited to the screen. Each
 * function creates its widgets, wires them to one another with signal connections and returns
 * them. None of them keeps state of its own, and each connection is dropped when the context
 * object named in it is destroyed.
 */
#include "WindowParts.h"

#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QSizePolicy>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

QToolButton* AddGroup(QVBoxLayout* panel, const QString& name, const QString& caption,
                      QWidget* content)
{
    auto* header = new QToolButton;
    header->setObjectName(name);
    header->setText(caption);
    header->setCheckable(true);
    // The header is checked before the toggle handler is connected, so the content starts visible
    // without a call to the handler. Each later toggle flips both the content's visibility and the
    // arrow: down when open, right when folded.
    header->setChecked(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::DownArrow);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setAutoRaise(true);
    QFont f = header->font();
    f.setBold(true);
    header->setFont(f);
    // The content is the connection's context, so the handler goes away together with the content
    // widget.
    QObject::connect(header, &QToolButton::toggled, content, [header, content](bool open) {
        content->setVisible(open);
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    panel->addWidget(header);
    panel->addWidget(content);
    return header;
}

// With an empty caption the button takes the action whole through setDefaultAction. With a
// caption, the text stays the caption and the icon is copied once. The tooltip, status tip and
// enabled state are kept in step through connections, and a click triggers the action.
QToolButton* ActionButton(QAction* action, const QString& caption, const char* name)
{
    auto* b = new QToolButton;
    if (name)
        b->setObjectName(QString::fromLatin1(name));
    if (caption.isEmpty()) {
        b->setDefaultAction(action);
    } else {
        b->setText(caption);
        b->setIcon(action->icon());
        // The hints follow the action's, which are translated after the button is made.
        const auto hints = [b, action] {
            b->setToolTip(action->toolTip());
            b->setStatusTip(action->statusTip());
        };
        // Called once now so the button carries the hints before the action first changes.
        hints();
        QObject::connect(action, &QAction::changed, b, hints);
        b->setEnabled(action->isEnabled());
        QObject::connect(action, &QAction::enabledChanged, b, &QWidget::setEnabled);
        QObject::connect(b, &QToolButton::clicked, action, &QAction::trigger);
    }
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setAutoRaise(true);
    return b;
}

QWidget* AddPage(QTabWidget* tabs, const char* name, const QString& caption)
{
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    tabs->addTab(w, caption);
    // Captions are never cut: a bar too narrow for all of them scrolls.
    tabs->setElideMode(Qt::ElideNone);
    tabs->setUsesScrollButtons(true);
    // The layout is installed on the page, so callers reach it through the returned widget's
    // layout().
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(2, 2, 2, 2);
    return w;
}

void ShowHintsIn(QStatusBar* bar, QLabel* label)
{
    // An empty message, such as the one the bar reports after clearMessage below, is ignored, so
    // the label keeps the last hint. Clearing the bar right after copying keeps the hint from also
    // showing in the bar itself.
    QObject::connect(bar, &QStatusBar::messageChanged, label, [bar, label](const QString& text) {
        if (!text.isEmpty()) {
            label->setText(text);
            bar->clearMessage();
        }
    });
}

void ResizeWithinScreen(QWidget* window, const QSize& wanted)
{
    QSize size = wanted;
    if (const QScreen* screen = window->screen()) {
        // The frame's title bar is not part of the window's size.
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // Example: 1366x728 available and a title metric of 24 give room 1366x704, so a wanted
        // 1200x800 becomes 1200x704.
        const QSize room = screen->availableSize() - QSize(0, title);
        size = size.boundedTo(room);
    }
    // Without a screen, the wanted size is applied unchanged.
    window->resize(size);
}
