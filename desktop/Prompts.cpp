/*
 * Routes every question a window asks through its TPrompts. A member that is set answers in place
 * of the dialog, and an empty one falls back to the real Qt dialog or desktop service. The
 * exception report lives in one function-local static that SetExceptionReport replaces. Guarded
 * runs a handler and, on a throw, passes the failure to that report, else to the caller's
 * showError, else to qCritical.
 */
#include "Prompts.h"

#include "connection.h"
#include "wTrans.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <exception>
#include <utility>

namespace {

TExceptionReport& InstalledReport()
{
    // As a function-local static, the report is constructed on first use, whichever function
    // reaches it first.
    static TExceptionReport report;
    return report;
}

void Report(const QString& where, const QString& text,
            const std::function<void(const QString& text)>& showError)
{
    // The installed report takes priority and gets only the place name; showError and qCritical
    // get the text.
    if (InstalledReport())
        InstalledReport()(where);
    else if (showError)
        showError(text);
    else
        qCritical("%s: %s", qUtf8Printable(where), qUtf8Printable(text));
}

} // namespace

QMessageBox::StandardButton AskBox(const TPrompts& prompts, QWidget* parent, QMessageBox::Icon icon,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton)
{
    if (prompts.Ask)
        return prompts.Ask(icon, text, buttons, defaultButton);
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec returns the clicked button's value as an int, cast back here.
    return QMessageBox::StandardButton(box.exec());
}

void ShowErrorBox(const TPrompts& prompts, QWidget* parent, const QString& text)
{
    AskBox(prompts, parent, QMessageBox::Critical, text, QMessageBox::Ok);
}

QString AskFileName(const TPrompts& prompts, QWidget* parent, bool save, const QString& caption,
                    const QString& fileName, const QString& filter, const QString& defaultSuffix)
{
    QString name;
    if (prompts.FileName) {
        // An answer from the FileName member still goes through the suffix and replace handling
        // below.
        name = prompts.FileName(save, caption, fileName, filter);
    } else if (!save) {
        // Opening never gets a suffix or a replace question, so it returns at once.
        return QFileDialog::getOpenFileName(parent, caption, fileName, filter);
    } else {
        // The dialog adds the suffix itself, so that it asks about replacing
        // the file that will really be written.
        QFileDialog dialog(parent, caption, fileName, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(defaultSuffix);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        // value(0) gives an empty string when nothing was selected.
        name = dialog.selectedFiles().value(0);
    }
    // For example, "report" with suffix "txt" continues below as "report.txt", while "report.log"
    // or any open or cancelled name is returned unchanged.
    if (!save || name.isEmpty() || defaultSuffix.isEmpty() || !QFileInfo(name).suffix().isEmpty())
        return name;
    // A dialog that did not add the suffix itself did not ask about that name.
    name += u'.' + defaultSuffix;
    // The question is asked only when the suffixed file exists, with No as default. Any answer but
    // Yes gives an empty name, as a cancel does.
    if (QFileInfo::exists(name) &&
        AskBox(prompts, parent, QMessageBox::Warning,
               Translate(QStringLiteral("ReplaceConfirm"),
                         QStringLiteral("Файл %s уже существует. Заменить его?"))
                   .replace(QStringLiteral("%s"), QDir::toNativeSeparators(name)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return QString();
    return name;
}

bool AskConnection(const TPrompts& prompts, QWidget* parent, int& portNumber, int& connectionType,
                   QString& portPath, QString& imei, bool& imeiMode, QString& tcpAddress,
                   QString& modemInit)
{
    if (prompts.Connection)
        return prompts.Connection(portNumber, connectionType, portPath, imei, imeiMode, tcpAddress,
                                  modemInit);
    return DoConnection(portNumber, connectionType, portPath, imei, imeiMode, tcpAddress, modemInit,
                        parent);
}

bool OpenWithDesktop(const TPrompts& prompts, const QString& fileName)
{
    if (prompts.OpenFile)
        return prompts.OpenFile(fileName);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void SetExceptionReport(TExceptionReport report)
{
    // An empty function removes the report, and Guarded falls back to showError.
    InstalledReport() = std::move(report);
}

bool ExceptionReportInstalled()
{
    return bool(InstalledReport());
}

std::optional<QString> Guarded(const char* where, const std::function<void()>& handler,
                               const std::function<void(const QString& text)>& showError)
{
    const QString place = QString::fromLatin1(where);
    QString text;
    try {
        handler();
        // An empty result tells the caller that the handler returned normally.
        return std::nullopt;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
        // Report is called inside the catch block, so the installed report runs while the
        // exception is still current.
        Report(place, text, showError);
    } catch (...) {
        // An exception of no standard type has no text, so a translated message names the place
        // instead.
        text = Translate(QStringLiteral("InternalError"), QStringLiteral("Внутренняя ошибка (%s)."))
                   .replace(QStringLiteral("%s"), place);
        Report(place, text, showError);
    }
    // Both catch paths reach here, with the text already reported.
    return text;
}
