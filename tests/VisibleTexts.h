/*
 * Gathers the visible texts of a widget tree by walking root and every widget below it, asking
 * each one for the texts its type shows and handing each non-blank text, tagged with the object
 * and property, to a callback. Actions and item models feed the same reporter as the widgets do.
 * Cyrillic runs this walk and keeps, without repeats, the tagged texts that hold Cyrillic letters.
 */
#pragma once

// Every text a person can see in a window and everything it holds: captions,
// titles, hints and status tips, labels, items of lists, tab captions, the
// headers and cells of grids, the status bar's message and the text of edits.
// The language tests use it to list the texts of a window that are not in the
// window's language.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolBox>
#include <QWidget>

#include <functional>

namespace VisibleTexts {

// Calls found(where, text) for every non-empty text shown by root, its
// children and their actions; where names the object and the property.
inline void Walk(QWidget* root, const std::function<void(const QString&, const QString&)>& found)
{
    // A text of only spaces counts as none. The tag is the objectName, or the class name when the
    // object is unnamed, then the property: an unnamed label showing "Файл" is reported as
    // "QLabel.text".
    const auto put = [&found](const QObject* o, const char* what, const QString& text) {
        if (text.trimmed().isEmpty())
            return;
        QString name = o->objectName();
        if (name.isEmpty())
            name = QString::fromLatin1(o->metaObject()->className());
        found(name + u'.' + QLatin1String(what), text);
    };
    // Separators carry no text. An action added to several widgets is reported once for each of
    // them, and the removeDuplicates in Cyrillic folds those repeats together.
    const auto action = [&put](const QAction* a) {
        if (a->isSeparator())
            return;
        put(a, "text", a->text());
        put(a, "iconText", a->iconText());
        put(a, "toolTip", a->toolTip());
        put(a, "statusTip", a->statusTip());
    };
    // Headers are read only across the top. Cells are read only at the top level (no parent index)
    // and only in the first 500 rows, so a model of 10000 rows and 3 columns gives at most 500×3×2
    // cell texts.
    const auto model = [&put](const QObject* view, const QAbstractItemModel* m) {
        if (!m)
            return;
        for (int c = 0; c < m->columnCount(); ++c)
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                put(view, "header", m->headerData(c, Qt::Horizontal, role).toString());
        for (int r = 0; r < m->rowCount() && r < 500; ++r)
            for (int c = 0; c < m->columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    put(view, "cell", m->index(r, c).data(role).toString());
    };

    // findChildren goes down every level, and prepending root makes it the first widget reported.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (w->isWindow())
            put(w, "windowTitle", w->windowTitle());
        put(w, "toolTip", w->toolTip());
        put(w, "statusTip", w->statusTip());
        put(w, "whatsThis", w->whatsThis());
        for (const QAction* a : w->actions())
            action(a);
        // Each widget takes only the first branch its type matches, in this order.
        if (auto* m = qobject_cast<QMenu*>(w)) {
            put(m, "title", m->title());
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            put(b, "text", b->text());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            put(l, "text", l->text());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            put(g, "title", g->title());
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            put(e, "placeholder", e->placeholderText());
            // displayText rather than text, so a password edit gives its mask characters.
            put(e, "text", e->displayText());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i)
                put(c, "item", c->itemText(i));
            put(c, "text", c->currentText());
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                put(t, "tab", t->tabText(i));
                put(t, "tabToolTip", t->tabToolTip(i));
            }
        } else if (auto* box = qobject_cast<QToolBox*>(w)) {
            for (int i = 0; i < box->count(); ++i) {
                put(box, "item", box->itemText(i));
                put(box, "itemToolTip", box->itemToolTip(i));
            }
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            put(p, "text", p->toPlainText());
            put(p, "placeholder", p->placeholderText());
        } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
            put(te, "text", te->toPlainText());
            put(te, "placeholder", te->placeholderText());
        } else if (auto* s = qobject_cast<QStatusBar*>(w)) {
            put(s, "message", s->currentMessage());
        } else if (auto* tb = qobject_cast<QToolBar*>(w)) {
            put(tb, "title", tb->windowTitle());
            put(tb, "toggleViewAction", tb->toggleViewAction()->text());
        } else if (auto* d = qobject_cast<QDockWidget*>(w)) {
            put(d, "title", d->windowTitle());
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            model(v, v->model());
        }
        // This check sits outside the chain, and tab captions are tagged with the page they name.
        // The tab bar inside the tab widget reports the same captions again under its own name.
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                put(tabs->widget(i), "tab", tabs->tabText(i));
    }
}

// True when any UTF-16 unit lies in U+0400–U+04FF; letters outside that block are not counted.
inline bool HasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// The texts of root with Cyrillic letters, one "where: text" a line.
inline QStringList Cyrillic(QWidget* root)
{
    QStringList out;
    Walk(root, [&out](const QString& where, const QString& text) {
        if (HasCyrillic(text))
            out << where + QStringLiteral(": ") + text;
    });
    // Repeats of the same "where: text" line keep only their first place.
    out.removeDuplicates();
    return out;
}

} // namespace VisibleTexts
