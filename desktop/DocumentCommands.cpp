/*
 * Runs a document's new, open, save and save-as commands over the callbacks in TDocumentFiles,
 * asking its questions through the window's prompts. New and Open first pass QuerySave, which may
 * save through FileSave. FileSave falls back to FileSaveAs for a new document, and both end in the
 * Save callback. ConnectActions wires each action to its command through the guard. FContext is
 * the connections' context, so they end when the commands are destroyed.
 */
#include "DocumentCommands.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

TDocumentCommands::TDocumentCommands(const TPrompts& prompts, QWidget* parent, TDocumentFiles files)
    : FPrompts(prompts), FParent(parent), FFiles(std::move(files))
{
}

bool TDocumentCommands::QuerySave()
{
    if (!FFiles.Changed())
        return true;
    // Besides Yes and No, any answer counts as cancel, including closing the box.
    switch (AskBox(FPrompts, FParent, QMessageBox::Question, FFiles.SaveQuestion,
                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        // Only a save that happened lets the caller go on.
        return FileSave();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

bool TDocumentCommands::FileNew()
{
    if (!QuerySave())
        return false;
    FFiles.New();
    return true;
}

bool TDocumentCommands::FileOpen()
{
    if (!QuerySave())
        return false;
    const QString folder =
        FFiles.IsNew() ? QString() : QFileInfo(FFiles.FileName()).absolutePath();
    const QString name =
        AskFileName(FPrompts, FParent, false, FFiles.OpenCaption, folder, FFiles.Filter);
    // An empty name means the dialog was cancelled, and Open is then not called.
    return !name.isEmpty() && FFiles.Open(name);
}

bool TDocumentCommands::FileSave()
{
    if (FFiles.IsNew())
        return FileSaveAs();
    return FFiles.Save(FFiles.FileName());
}

bool TDocumentCommands::FileSaveAs()
{
    // A new document named Untitled with suffix sarn starts the dialog at Untitled.sarn in the
    // home folder.
    const QString start =
        FFiles.IsNew() ? QDir::home().filePath(FFiles.FileName() + u'.' + FFiles.Suffix)
                       : FFiles.FileName();
    // The suffix is added before the question about an existing file, so that
    // the question is about the file that will really be written.
    const QString name = AskFileName(FPrompts, FParent, true, FFiles.SaveCaption, start,
                                     FFiles.Filter, FFiles.Suffix);
    return !name.isEmpty() && FFiles.Save(name);
}

void TDocumentCommands::ConnectActions(QAction* fileNew, QAction* fileOpen, QAction* fileSave,
                                       QAction* fileSaveAs, TGuard guard)
{
    const std::pair<QAction*, std::pair<const char*, std::function<void()>>> actions[] = {
        {fileNew, {"FileNew", [this] { FileNew(); }}},
        {fileOpen, {"FileOpen", [this] { FileOpen(); }}},
        {fileSave, {"FileSave", [this] { FileSave(); }}},
        {fileSaveAs, {"FileSaveAs", [this] { FileSaveAs(); }}},
    };
    for (const auto& [action, command] : actions)
        QObject::connect(action, &QAction::triggered, &FContext,
                         [guard, where = command.first, run = command.second] { guard(where, run); });
}
