/*
 * Shows a session's exchange as a read-only, fixed-pitch, unwrapped text pane. Incoming text is
 * split into lines, and the pane can be copied to the clipboard or saved to a file. Writing goes
 * through QSaveFile, which replaces the target only on commit. SaveAs asks for the name through
 * the shared prompts, so the replace question and error box behave as in the rest of the window.
 */
#include "ExchangeLog.h"

#include "Prompts.h"
#include "wTrans.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QSaveFile>

TExchangeLog::TExchangeLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void TExchangeLog::AppendLine(const QString& text)
{
    // For example, "a\r\nb\r" becomes "a\nb\n" and then "a\nb", which appendPlainText adds as two
    // blocks.
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    if (t.endsWith(u'\n'))
        t.chop(1);
    appendPlainText(t);
}

bool TExchangeLog::TrimForSession()
{
    // The whole log is cleared, not only its oldest lines: 1001 blocks empties it, while 1000
    // leaves it untouched.
    if (document()->blockCount() <= MaxLines)
        return false;
    clear();
    return true;
}

void TExchangeLog::CopyAll() const
{
    QApplication::clipboard()->setText(toPlainText());
}

bool TExchangeLog::WriteTo(const QString& fileName) const
{
    QSaveFile f(fileName);
    // Text mode lets the platform translate each written "\n" into its own line ending.
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        // toPlainText has no trailing break, so adding one per line ends the file with exactly
        // one.
        const QStringList lines = toPlainText().split(u'\n');
        for (const QString& line : lines)
            ok = ok && f.write((line + QLatin1Char('\n')).toUtf8()) >= 0;
        // A failed write skips commit, and the old file stays as it was.
        ok = ok && f.commit();
    }
    return ok;
}

bool TExchangeLog::SaveAs(const TPrompts& prompts, const QString& caption, const QString& filter)
{
    const QString name =
        AskFileName(prompts, window(), true, caption, QString(), filter, QStringLiteral("txt"));
    if (name.isEmpty())
        return false;
    if (WriteTo(name))
        return true;
    ShowErrorBox(
        prompts, window(),
        Translate(QStringLiteral("SaveError"), QStringLiteral("Ошибка сохранения файла.")));
    return false;
}
