#pragma once

// The reader's report windows: the period asked before a report, the print
// preview (zoom, page set-up, print, PDF) and the template designer. What a
// report contains comes from ReportEngine; these only ask and show.

#include "ReportEngine.h"

#include <QDialog>

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrintPreviewDialog;
class QTextBrowser;
class QTextDocument;
class QTimer;

// The period of a report: from and to, as whole days.
class TfrmReportPeriod : public QDialog
{
    Q_OBJECT
public:
    TfrmReportPeriod(const QString& title, const TReportPeriod& period, QWidget* parent = nullptr);
    TReportPeriod Period() const;

    QDateEdit* edFrom = nullptr;
    QDateEdit* edTo = nullptr;
};
// Asks the period, prefilled with period; false when cancelled.
bool AskReportPeriod(QWidget* parent, const QString& title, TReportPeriod& period);

// The print preview of a laid-out report, with "Сохранить в PDF..." on its tool bar.
// fileName: asks the PDF's name (empty: cancelled).
QPrintPreviewDialog* MakeReportPreview(QTextDocument& document, const QString& title,
                                       const std::function<QString()>& fileName,
                                       QWidget* parent);
void ShowReportPreview(QWidget* parent, QTextDocument& document, const QString& title);

// Edits a template beside its live preview over the current archive; saves it
// as "SARNREAD.<title>.html" in the user's folder.
class TfrmReportDesigner : public QDialog
{
    Q_OBJECT
public:
    // render: the report of a template text over the current archive.
    TfrmReportDesigner(std::function<TReportResult(const QString&)> render,
                       QWidget* parent = nullptr);

    void SetTemplate(const QString& title, const QString& text);
    // Renders the text now (the editor waits for a pause in typing).
    void UpdatePreview();
    // Saves into folder; false (error shown in the status line) on failure.
    bool SaveTo(const QString& folder);
    // The file last saved, empty before.
    QString SavedFile() const { return FSavedFile; }
    // The status line: the template's error with its line, or empty.
    QString ErrorText() const;

    QLineEdit* edTitle = nullptr;
    QPlainTextEdit* edText = nullptr;
    QTextBrowser* viewPreview = nullptr;
    QLabel* labError = nullptr;

private:
    void MarkLine(int line);
    std::function<TReportResult(const QString&)> FRender;
    QTimer* FTimer = nullptr;
    QString FSavedFile;
};
