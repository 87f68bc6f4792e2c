#pragma once

// The exception report dialog of both programs and the handler that shows it.
//
// Once installed, an error that escapes an event handler (through
// TExceptApplication), a handler of the main window, or a worker thread (its
// stack taken on the worker, the dialog shown on the window's thread) is shown
// in TfrmExcept: a short text, and a technical report built after the dialog
// has painted, which the user can save, copy (Ctrl+C) or mail to support. A
// second error while the dialog is open goes to a plain message box. In
// unattended mode nobody is asked: the report goes to the log and to standard
// error.

#include "ExceptReport.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <exception>
#include <functional>

class QFrame;
class QUrl;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// A QApplication whose event delivery hands escaping errors to the handler.
class TExceptApplication : public QApplication
{
    Q_OBJECT
public:
    TExceptApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

struct TExceptOptions
{
    // The program's name in the reports (empty: the application's display name).
    QString Title;
    // The unattended poll: no dialog; each report line goes to Log and standard error.
    bool Unattended = false;
    std::function<void(const QString& line)> Log;
    // The support address the report is mailed to (empty: the user fills it in).
    QString SupportMail = DefaultSupportMail();
    // The program's exception log: a fatal signal's report goes there, and so
    // does a report too long for a mail (empty: DefaultExceptionLogFile of the
    // day). With LogEveryReport every report shown is appended to it as well,
    // once its details are built.
    QString ExceptionLog;
    bool LogEveryReport = false;
};

// The support address in the program's settings (application: its settings
// key, "SARNREAD" or "SARNWRITE"; group "Main", key SupportMailKey), else
// DefaultSupportMail; the default alone when the settings are not used (/NOREG).
QString SupportMailSetting(const char* application, bool useSettings);

// Installs the handler (the calling thread is the window's thread) and the crash
// handler; false, changing nothing, when it is already installed. Both programs
// install it in main() before their window exists.
bool InitializeHandler(const TExceptOptions& options = TExceptOptions());
void UnInitializeHandler();
bool ExceptionHandlerInstalled();

// Call inside a catch block: the current exception is reported. On another
// thread the report is taken there and shown on the window's thread.
void ExceptionHandler(const QString& where = QString());
// Shows one report (the window's thread).
void ShowException(const TExceptionInfo& info);

// Questions the dialog asks the desktop; tests answer them instead.
struct TExceptPrompts
{
    std::function<QString(const QString& proposed)> SaveFileName; // empty: cancelled
    std::function<bool(const QUrl& url)> OpenUrl;                 // the mail link
    std::function<void(const QString& text)> PlainBox;            // a second error
};
void SetExceptPrompts(const TExceptPrompts& prompts);

class TfrmExcept : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmExcept(const TExceptionInfo& info, const QStringList& activeControls,
                        QWidget* parent = nullptr);
    ~TfrmExcept() override;

    // The one dialog being shown, if any.
    static TfrmExcept* Current();

    bool DetailsVisible() const { return FDetailsVisible; }
    void SetDetailsVisible(bool value);
    bool DetailsComplete() const { return FDetailsComplete; }
    QString ShortText() const { return FShortText; }
    QStringList Report() const { return FReport; }
    QString ReportAsText() const;
    void CopyReportToClipboard();
    // The report appended to fileName; false with the reason in error.
    bool SaveReport(const QString& fileName, QString& error) const;
    // Builds the details now if they are not built yet (and, with LogEveryReport,
    // appends the report to the exception log).
    void BuildDetails();
    // What "Send" mails: the whole report when its link fits MaxMailLinkLength,
    // else the short text and the name of reportFile, where the report is saved.
    QUrl MailLink(const QString& reportFile, bool& wholeReport) const;

    QLabel* Icon = nullptr;
    QPlainTextEdit* TextMemo = nullptr;
    QPlainTextEdit* DetailsMemo = nullptr;
    QPushButton *OkBtn = nullptr, *SendBtn = nullptr, *SaveBtn = nullptr, *DetailsBtn = nullptr;
    QFrame* BevelDetails = nullptr;

signals:
    void detailsComplete();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SaveBtnClick();
    void SendBtnClick();

    TExceptionInfo FInfo;
    QStringList FActiveControls;
    QString FShortText;
    QStringList FReport;
    bool FDetailsVisible = true;
    bool FDetailsComplete = false;
    bool FDetailsQueued = false;
    int FNonDetailsHeight = 0;
    int FFullHeight = 0;
};
