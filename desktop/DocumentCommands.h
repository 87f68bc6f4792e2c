#pragma once

// The file commands both windows give their document: the question whether
// to save changes, new, open, save and save as, with their dialogs and the
// rule that a name saved without a suffix gets the document's own. What a
// document is, how it opens and saves and what a window shows afterwards come
// as callbacks; the questions go through the window's prompts, so tests answer
// them.

#include "Prompts.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QWidget;

struct TDocumentFiles
{
    // The texts: the save question, the open and save dialogs' captions, the
    // dialogs' filter and the suffix a saved name gets (without its dot).
    QString SaveQuestion;
    QString OpenCaption;
    QString SaveCaption;
    QString Filter;
    QString Suffix;

    // The document: changed since it was created, opened or saved; new (no
    // name of its own yet); its file name (a new document's own name).
    std::function<bool()> Changed;
    std::function<bool()> IsNew;
    std::function<QString()> FileName;
    // Starts an empty document.
    std::function<void()> New;
    // Opens and saves under the name; false when it did not happen (the
    // window has told why).
    std::function<bool(const QString& fileName)> Open;
    std::function<bool(const QString& fileName)> Save;
};

class TDocumentCommands
{
public:
    // prompts and parent outlive the commands.
    TDocumentCommands(const TPrompts& prompts, QWidget* parent, TDocumentFiles files);

    // A changed document is offered for saving: true when the caller may go
    // on (saved, or not to be saved), false when cancelled or the save failed.
    bool QuerySave();
    // After QuerySave: an empty document. Returns whether one was started.
    bool FileNew();
    // After QuerySave: the file chosen in the open dialog (in the folder of the
    // document's file). Returns whether one was opened.
    bool FileOpen();
    // Under its own name; a new document asks for one (FileSaveAs).
    bool FileSave();
    // Under the name chosen in the save dialog, which starts at the
    // document's file (a new one's own name with the suffix in the home folder).
    bool FileSaveAs();

    // The window's handler edge: runs handler so that an escaping error is
    // shown, not lost; where names the handler.
    using TGuard = std::function<void(const char* where, const std::function<void()>& handler)>;
    // The window's actions run the commands, each through guard, for as long
    // as the commands live.
    void ConnectActions(QAction* fileNew, QAction* fileOpen, QAction* fileSave, QAction* fileSaveAs,
                        TGuard guard);

private:
    const TPrompts& FPrompts;
    QWidget* FParent;
    TDocumentFiles FFiles;
    QObject FContext; // of the actions' connections
};
