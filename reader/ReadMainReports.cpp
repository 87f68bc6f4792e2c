// The reader window's reports: the report menu, a report's period, preview
// and the designer. Templates, data and rendering live in ReportEngine.

#include "DiagrammFrame.h"
#include "ReadMain.h"
#include "ReportDialogs.h"
#include "sbdfile.h"

#include <algorithm>
#include <memory>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace {
// A template item's tag is this plus its index in the report list.
constexpr int ReportTagBase = 100;

bool ReadTemplate(const QString& path, QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    text = QString::fromUtf8(f.readAll());
    return true;
}
} // namespace

TReportSources TfrmMain::ReportSources()
{
    TReportSources s;
    s.Load = &FData.memLoad;
    s.Months = &FData.memMonth;
    s.Info = &FDiagramm->Info();
    s.Kept = {&FData.memCurrent, &FData.memLoad, &FData.memMonth,
              &FData.memEvent,   &FData.memDay,  &FDiagramm->Info()};
    s.MeterInfo = FDiagramm->Note();
    s.Copyright = ProgramCopyright();
    return s;
}

void TfrmMain::RebuildReportMenu()
{
    mnuReports->clear();
    mnuReports->addAction(actDesignReport);
    mnuReports->addSeparator();
    FReportList.clear();
    for (const TReportEntry& e : FindReports()) {
        QAction* item = mnuReports->addAction(e.Title);
        const int tag = ReportTagBase + int(FReportList.size());
        item->setData(tag);
        connect(item, &QAction::triggered, this,
                [this, tag] { Guarded("ShowReport", [this, tag] { miShowReport(tag); }); });
        FReportList << e.Path;
    }
    mnuReports->menuAction()->setVisible(!FReportList.isEmpty());
}

void TfrmMain::miShowReport(int tag)
{
    const int index = tag - ReportTagBase;
    if (index < 0 || index >= FReportList.size())
        return;
    const QString path = FReportList[index];
    QString text;
    // A template deleted since the menu was built is passed over without a word.
    if (!ReadTemplate(path, text))
        return;
    const QString title = ReportTitle(QFileInfo(path).fileName());
    TReportPeriod period;
    QString error;
    if (!TemplatePeriod(text, period, error)) {
        ShowError(error);
        return;
    }
    const bool chosen = FPrompts.ReportPeriod ? FPrompts.ReportPeriod(title, period)
                                              : AskReportPeriod(this, title, period);
    if (!chosen)
        return;
    LockCursor();
    TReportSources sources = ReportSources();
    const TReportResult r = RenderReport(text, sources, period);
    std::unique_ptr<TReportPages> report;
    if (r.Ok)
        report = std::make_unique<TReportPages>(r.Html);
    UnlockCursor();
    for (const QString& w : r.Warnings)
        ShowError(w);
    if (!r.Ok) {
        ShowError(r.Error);
        return;
    }
    if (FPrompts.ReportPreview)
        FPrompts.ReportPreview(*report, title);
    else
        ShowReportPreview(this, *report, title);
}

void TfrmMain::actDesignReportExecute()
{
    TfrmReportDesigner designer(
        [this](const QString& text) {
            TReportSources sources = ReportSources();
            // The live preview renders at every pause in typing: it gets less time.
            TReportLimits limits = ReportLimits();
            limits.MaxMilliseconds = std::min(limits.MaxMilliseconds, DesignerPreviewMaxMs);
            return RenderReport(text, sources, std::nullopt, limits);
        },
        this);
    // The designer starts on the template last edited (its changes kept when they
    // were not saved), else on the first one found.
    QString saved;
    const QString savedPath = FDesignerText.isEmpty() ? QString() : ResolveReport(FDesignerTitle);
    if (!savedPath.isEmpty() && ReadTemplate(savedPath, saved) && saved == FDesignerText) {
        designer.OpenTemplate(savedPath);
    } else if (!FDesignerText.isEmpty()) {
        designer.SetTemplate(FDesignerTitle, FDesignerText);
        designer.edText->document()->setModified(true);
    } else if (!FReportList.isEmpty()) {
        designer.OpenTemplate(FReportList.first());
    } else {
        designer.NewFromSample(QString());
    }
    if (FPrompts.ReportDesigner)
        FPrompts.ReportDesigner(designer);
    else
        designer.exec();
    FDesignerTitle = designer.edTitle->text();
    FDesignerText = designer.edText->toPlainText();
    RebuildReportMenu();
}
