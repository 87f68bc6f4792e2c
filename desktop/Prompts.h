#pragma once

// What a window asks the person: message boxes, file names, the connection
// dialog, and opening a file with the desktop's application. A window keeps
// one TPrompts; a member left empty means the real dialog, and tests fill the
// members to answer instead of a person. Guarded runs the handler of an event
// so that no exception escapes it unreported.

#include <QMessageBox>

#include <functional>
#include <optional>

class QWidget;

struct TPrompts
{
    // A message box; returns the button chosen.
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        Ask;
    // A file dialog; returns the file chosen (as typed), empty when cancelled.
    std::function<QString(bool save, const QString& caption, const QString& fileName,
                          const QString& filter)>
        FileName;
    // The connection dialog on the window's values; false when cancelled.
    std::function<bool(int& portNumber, int& connectionType, QString& portPath, QString& imei,
                       bool& imeiMode, QString& tcpAddress, QString& modemInit)>
        Connection;
    // Opens a file with the desktop's application for its type; false when none is registered.
    std::function<bool(const QString& fileName)> OpenFile;
};

// A message box over parent titled with the application's display name.
// defaultButton NoButton leaves the box's own choice.
QMessageBox::StandardButton
AskBox(const TPrompts& prompts, QWidget* parent, QMessageBox::Icon icon, const QString& text,
       QMessageBox::StandardButtons buttons,
       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// An error box with one OK button.
void ShowErrorBox(const TPrompts& prompts, QWidget* parent, const QString& text);

// A file name from the open (save false) or save dialog; empty when cancelled.
// A save adds defaultSuffix (without its dot) to a name chosen without one, and
// the question whether to replace an existing file is asked about that full
// name: the real dialog asks it itself, otherwise it is asked here ("No" gives
// an empty name, as a cancel).
QString AskFileName(const TPrompts& prompts, QWidget* parent, bool save, const QString& caption,
                    const QString& fileName, const QString& filter,
                    const QString& defaultSuffix = QString());

// The connection dialog (DoConnection) on these values; true and the values
// edited when the person confirmed, false and nothing changed when cancelled.
bool AskConnection(const TPrompts& prompts, QWidget* parent, int& portNumber, int& connectionType,
                   QString& portPath, QString& imei, bool& imeiMode, QString& tcpAddress,
                   QString& modemInit);

// Opens fileName with the desktop's application for its type; false when
// nothing could open it.
bool OpenWithDesktop(const TPrompts& prompts, const QString& fileName);

// The program's report of an exception that escaped a handler, called inside
// the catch block (the exception report dialog installs one); where names the
// handler.
using TExceptionReport = std::function<void(const QString& where)>;
// Installs the report (empty: none); Guarded then hands exceptions to it.
void SetExceptionReport(TExceptionReport report);
bool ExceptionReportInstalled();

// Runs handler at an event's edge. An exception that escapes it is never lost:
// it goes to the installed exception report, else its text to showError (an
// exception of no standard type as "Внутренняя ошибка (where)."). Returns that
// text when the handler threw, nothing when it returned.
std::optional<QString> Guarded(const char* where, const std::function<void()>& handler,
                               const std::function<void(const QString& text)>& showError);
