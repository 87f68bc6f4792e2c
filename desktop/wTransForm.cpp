/*
 * Translates a form's texts in place through Translate, with the form's object name as the section
 * and each component's object name plus a suffix such as ".Caption" or ".Hint" as the key; the
 * current text is passed as the fallback. TranslateForm handles the form's own title and the
 * application display name. FormTranslator then walks the object tree depth first and sends each
 * named object, by its Qt type, to the setters that type has. SelectQtTranslation separately keeps
 * at most one QTranslator for Qt's own strings installed, removing the previous one on each call.
 */
#include "wTransForm.h"

#include "wTrans.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolBox>
#include <QTranslator>
#include <QWidget>

#include <memory>

namespace {

// Separator that joins a combo box's items into its one ".List" entry and splits the translated
// entry back into lines.
const QString kCrLf = QStringLiteral("\r\n");

class FormTranslator
{
public:
    // The section is fixed here, so every key looked up through this translator goes under the
    // form's object name, even for components nested deep inside the form.
    explicit FormTranslator(QWidget* form) : FSection(form->objectName()) {}

    QString Tr(const QString& name, const char* suffix, const QString& text) const
    {
        // The key is the component's name with the suffix appended; for example "butCopy" and
        // ".Caption" give "butCopy.Caption".
        return Translate(FSection, name + QLatin1String(suffix), text);
    }

    // The hint of a widget, and its status tip where that repeats the hint.
    void Hint(const QString& name, QWidget* w) const
    {
        const QString hint = w->toolTip();
        const QString translated = Tr(name, ".Hint", hint);
        w->setToolTip(translated);
        // Compared with the hint read before setToolTip, so a status tip that differs from the
        // hint is left as it is.
        if (w->statusTip() == hint)
            w->setStatusTip(translated);
    }

    void Component(QObject* obj)
    {
        const QString name = obj->objectName();
        // Qt's own inner widgets carry names starting with "qt_".
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            return;
        // The casts are tried in this order and the first match wins. QAction and QMenu come
        // first, and QAbstractButton also covers check boxes and radio buttons, so a type later in
        // the chain is reached only when no earlier cast applied.
        if (auto* action = qobject_cast<QAction*>(obj)) {
            // Separators, including actions whose text is a lone dash, have nothing to translate
            // and get no key.
            if (action->isSeparator() || action->text() == QLatin1String("-"))
                return;
            action->setText(Tr(name, ".Caption", action->text()));
            const QString hint = action->toolTip();
            const QString translated = Tr(name, ".Hint", hint);
            action->setToolTip(translated);
            // The status bar shows the hint as well.
            if (action->statusTip() == hint)
                action->setStatusTip(translated);
        } else if (auto* menu = qobject_cast<QMenu*>(obj)) {
            menu->setTitle(Tr(name, ".Caption", menu->title()));
            menu->setToolTip(Tr(name, ".Hint", menu->toolTip()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(obj)) {
            button->setText(Tr(name, ".Caption", button->text()));
            Hint(name, button);
        } else if (auto* label = qobject_cast<QLabel*>(obj)) {
            label->setText(Tr(name, ".Caption", label->text()));
            Hint(name, label);
        } else if (auto* group = qobject_cast<QGroupBox*>(obj)) {
            group->setTitle(Tr(name, ".Caption", group->title()));
            Hint(name, group);
        } else if (auto* edit = qobject_cast<QLineEdit*>(obj)) {
            // A line edit has no caption; only its hint and its placeholder, under ".TextHint",
            // are translated.
            Hint(name, edit);
            edit->setPlaceholderText(Tr(name, ".TextHint", edit->placeholderText()));
        } else if (qobject_cast<QPlainTextEdit*>(obj) || qobject_cast<QTextEdit*>(obj)) {
            auto* w = static_cast<QWidget*>(obj);
            Hint(name, w);
        } else if (auto* combo = qobject_cast<QComboBox*>(obj)) {
            ComboBox(name, combo);
        } else if (auto* bar = qobject_cast<QToolBar*>(obj)) {
            // The title names the bar in the window's pop-up menu.
            bar->setWindowTitle(Tr(name, ".Caption", bar->windowTitle()));
        } else if (auto* tabs = qobject_cast<QTabWidget*>(obj)) {
            // Tab captions belong to the tab widget, but each is keyed by the page widget's own
            // object name; pages without a name keep their texts.
            for (int i = 0; i < tabs->count(); ++i) {
                const QString page = tabs->widget(i)->objectName();
                if (page.isEmpty())
                    continue;
                tabs->setTabText(i, Tr(page, ".Caption", tabs->tabText(i)));
                tabs->setTabToolTip(i, Tr(page, ".Hint", tabs->tabToolTip(i)));
            }
        } else if (auto* box = qobject_cast<QToolBox*>(obj)) {
            for (int i = 0; i < box->count(); ++i) {
                const QString page = box->widget(i)->objectName();
                if (page.isEmpty())
                    continue;
                box->setItemText(i, Tr(page, ".Caption", box->itemText(i)));
                box->setItemToolTip(i, Tr(page, ".Hint", box->itemToolTip(i)));
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(obj)) {
            dialog->setWindowTitle(Tr(name, ".Caption", dialog->windowTitle()));
            // All filters travel as one ";;"-joined entry and the translation is split on the same
            // separator. A translation may therefore change the number of filters.
            const QString filter = Tr(name, ".Filter", dialog->nameFilters().join(QStringLiteral(";;")));
            dialog->setNameFilters(filter.split(QStringLiteral(";;")));
        } else if (auto* view = qobject_cast<QAbstractItemView*>(obj)) {
            const QVariant empty = view->property("emptyText");
            // Only views that carry an "emptyText" property get it translated; other item views
            // are left untouched.
            if (empty.isValid())
                view->setProperty("emptyText", Tr(name, ".EmptyText", empty.toString()));
        }
    }

    // A drop-down list also carries its whole item list as one entry; the
    // returned lines replace the items.
    void ComboBox(const QString& name, QComboBox* combo)
    {
        // The current text is looked up for every combo box, but only an editable one takes the
        // result; a non-editable one shows the translated list instead.
        const QString text = Tr(name, ".Text", combo->currentText());
        if (combo->isEditable())
            combo->setEditText(text);
        Hint(name, combo);
        // An editable combo keeps its items untranslated and returns here after its hint.
        if (combo->isEditable())
            return;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        const QStringList lines = Tr(name, ".List", items.join(kCrLf)).split(kCrLf);
        const int current = combo->currentIndex();
        // Signals are blocked while items are rewritten, added and removed, so listeners see no
        // index or text change caused by the translation itself.
        const QSignalBlocker block(combo);
        for (int i = 0; i < lines.size(); ++i) {
            if (i < combo->count())
                combo->setItemText(i, lines.at(i));
            else
                combo->addItem(lines.at(i));
        }
        // Items beyond the translated lines are dropped from the end. For example, three items and
        // a two-line translation leave two items, and a current index of 2 then becomes -1 below.
        while (combo->count() > lines.size())
            combo->removeItem(combo->count() - 1);
        combo->setCurrentIndex(current < combo->count() ? current : -1);
    }

    void Walk(QObject* parent)
    {
        for (QObject* child : parent->children()) {
            // A child flagged "sarnOwnTexts" is skipped together with its whole subtree, because
            // the recursion below is never reached for it.
            if (child->property("sarnOwnTexts").toBool())
                continue;
            Component(child);
            // Actions of a menu are reached through the menu's children.
            Walk(child);
        }
    }

private:
    QString FSection;
};

}  // namespace

void TranslateForm(QWidget* form)
{
    // Without an open language file every text stays as built into the code.
    if (!form || CurLangFile().isEmpty())
        return;
    const QString formName = form->objectName();
    // The form's title uses the form's name as both section and key.
    form->setWindowTitle(Translate(formName, formName, form->windowTitle()));
    QApplication::setApplicationDisplayName(
        Translate(QString(), QString(), QApplication::applicationDisplayName()));
    // The form itself gets only the title lookup above; the walk translates its children and their
    // descendants.
    FormTranslator(form).Walk(form);
}

bool SelectQtTranslation()
{
    // Held here until the next call replaces it; the translator is also parented to the
    // application object.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // The language file's extension names its language; Qt's translations go
    // by the two-letter code.
    const QString file = CurLangFile();
    // For example, a language file with the suffix "deu" gives "de", and "qt_de" is then loaded
    // from Qt's translations directory.
    const QString lang = file.isEmpty() ? QStringLiteral("ru") : QFileInfo(file).suffix().left(2);
    // English needs no translator, and without an application object there is nothing to install
    // into. Both cases return true with nothing installed.
    if (lang == QLatin1String("en") || !QCoreApplication::instance())
        return true;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // When the load fails, the unique_ptr deletes the translator, so nothing stays installed after
    // a failure.
    if (!translator->load(QStringLiteral("qt_") + lang,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCWarning(lcLang, "Qt's translation for \"%s\" is not installed", qPrintable(lang));
        return false;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}
