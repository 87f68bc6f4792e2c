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
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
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

// The print preview of a laid-out report, with "Сохранить в PDF...", "Сохранить
// в HTML..." and "Сохранить в ODT..." on its tool bar. fileName: asks the file's
// name for a format (empty: cancelled).
QPrintPreviewDialog* MakeReportPreview(const TReportPages& report, const QString& title,
                                       const std::function<QString(TReportFormat)>& fileName,
                                       QWidget* parent);
void ShowReportPreview(QWidget* parent, const TReportPages& report, const QString& title);

// Edits a template beside its live preview over the current archive: the
// templates found on disk in a list beside the editor (any one opens), a new
// template started from a sample, the data sources, variables and functions a
// template may use (inserted at the cursor). Saves as "SARNREAD.<title>.html"
// in the user's folder, under the title shown (a new title: a new template).
class TfrmReportDesigner : public QDialog
{
    Q_OBJECT
public:
    // render: the report of a template text over the current archive.
    TfrmReportDesigner(std::function<TReportResult(const QString&)> render,
                       QWidget* parent = nullptr);

    // The templates the list offers (FindReports), also as the samples to start from.
    void SetTemplates(const std::vector<TReportEntry>& templates);
    // Fills the list again from the report folders, keeping the open template selected.
    void RefreshTemplates();
    void SetTemplate(const QString& title, const QString& text);
    // Opens a template file; false (error shown in the status line) when it cannot be read.
    bool OpenTemplate(const QString& path);
    // Starts a new template from a sample file (empty: a blank page), under a
    // title no template found has yet.
    bool NewFromSample(const QString& samplePath);
    // Inserts a catalogue item's text at the editor's cursor.
    void InsertSnippet(const QString& snippet);
    // Renders the text now (the editor waits for a pause in typing).
    void UpdatePreview();
    // Saves into folder; false (error shown in the status line) on failure.
    bool SaveTo(const QString& folder);
    // Saves under another title into the user's folder.
    bool SaveAs(const QString& title);
    // The file last saved, empty before.
    QString SavedFile() const { return FSavedFile; }
    // The file the editor holds, empty for a new template.
    QString CurrentFile() const { return FCurrentFile; }
    // The status line: the template's error with its line, or empty.
    QString ErrorText() const;

    // Asked before unsaved changes are dropped (another template opened or a
    // new one started); true: drop them. By default a question box.
    std::function<bool()> ConfirmDiscard;
    // Asks the title for "Сохранить как..." (empty: cancelled). By default an input box.
    std::function<QString(const QString& current)> AskTitle;

    QLineEdit* edTitle = nullptr;
    QPlainTextEdit* edText = nullptr;
    QTextBrowser* viewPreview = nullptr;
    QLabel* labError = nullptr;
    QListWidget* lstTemplates = nullptr;
    QTreeWidget* treeCatalog = nullptr;
    QPushButton* btnNew = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnSaveAs = nullptr;
    QPushButton* btnInsert = nullptr;

private:
    void MarkLine(int line);
    bool MayDiscard();
    void SelectCurrent();
    void FillSamples();
    void FillCatalog();
    void InsertCurrentItem();
    std::function<TReportResult(const QString&)> FRender;
    QTimer* FTimer = nullptr;
    QString FSavedFile;
    QString FCurrentFile;
    std::vector<TReportEntry> FTemplates;
};
