#pragma once

// The user's side of a window's questions, scripted by a window test: the
// message boxes it asked, the answers and file names it is to get, and the
// connection dialogs it opened. A fixture derives from it and hands its
// prompts to the window.

#include "Prompts.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>

struct TAsked
{
    QMessageBox::Icon Icon;
    QString Text;
};

class TPromptScript
{
protected:
    QList<TAsked> asked;
    std::deque<QMessageBox::StandardButton> answers; // default: Ok / No
    std::deque<QString> fileNames;                   // default: cancelled
    QStringList fileCaptions;                        // of the file dialogs asked
    int connectionDialogs = 0;

    // The texts of the error boxes asked so far.
    QStringList ErrorsShown() const
    {
        QStringList out;
        for (const TAsked& a : asked)
            if (a.Icon == QMessageBox::Critical)
                out << a.Text;
        return out;
    }

    // Sets the message boxes, the file dialogs and the connection dialog of
    // prompts to this script; the connection dialog is counted and cancelled.
    void ScriptPrompts(TPrompts& prompts)
    {
        prompts.Ask = [this](QMessageBox::Icon icon, const QString& text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
            asked << TAsked{icon, text};
            if (!answers.empty()) {
                const QMessageBox::StandardButton b = answers.front();
                answers.pop_front();
                return b;
            }
            return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
        };
        prompts.FileName = [this](bool, const QString& caption, const QString&, const QString&) {
            fileCaptions << caption;
            if (fileNames.empty())
                return QString();
            const QString name = fileNames.front();
            fileNames.pop_front();
            return name;
        };
        prompts.Connection = [this](int&, int&, QString&, QString&, bool&, QString&, QString&) {
            ++connectionDialogs;
            return false;
        };
    }
};
