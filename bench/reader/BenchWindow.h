#pragma once

// The reader's main window in a benchmark.

#include "ReadMain.h"

namespace bench {

// Prompts for a window that must run without a person: any message ends the
// run with its text, and the connection dialog is never accepted.
inline TReadMainPrompts WindowPrompts()
{
    TReadMainPrompts prompts;
    prompts.Ask = [](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons,
                     QMessageBox::StandardButton) {
        qFatal("unexpected message: %s", qPrintable(text));
        return QMessageBox::Ok;
    };
    prompts.Connection = [](int&, int&, QString&, QString&, bool&, QString&, QString&) {
        return false;
    };
    return prompts;
}

} // namespace bench
