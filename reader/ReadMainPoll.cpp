// The window's command for the unattended poll: the command line that polls
// the document's archive (the poll itself runs without any window:
// ArchivePoll.h).

#include "ReadMain.h"

#include "sbdfile.h"

void TfrmMain::actGenerateCommandLineExecute()
{
    TCommandLineDocument document;
    document.Ready = [this] {
        return FCurrentFile && !FCurrentFile->IsNew() && !IsChanged() && ConnectionReady();
    };
    document.Save = [this] { FFiles->FileSave(); };
    document.FileName = [this] { return FCurrentFile ? FCurrentFile->FileName() : QString(); };
    document.Ask = [this](const QString& text, QMessageBox::StandardButtons buttons) {
        return Ask(QMessageBox::Critical, text, buttons);
    };
    GenerateCommandLine(this, document);
}
