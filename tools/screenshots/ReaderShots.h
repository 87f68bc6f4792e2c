#pragma once

// The reader's main window in pictures: after a read-all of a three-phase and
// a single-phase meter, every tab, the load chart at its three window
// lengths, the four relay states and a family meter's reduced window; the
// grids' pop-up menu and the exception report (short and with details) of an
// error thrown in a slot and on a worker thread.

#include <QString>

#include <functional>

class QWidget;

struct TShotSink
{
    std::function<void(QWidget* widget, const QString& name)> Save;
    std::function<void(const QString& what)> Fail;
};

// three, single: host:port of a three-phase and a single-phase emulator.
void CaptureReader(const QString& three, const QString& single, const TShotSink& sink);

// The report menu, the period dialog, the preview of each sample template in
// reportsDir over a three-phase read-all, and the designer (also with an error).
void CaptureReports(const QString& three, const QString& reportsDir, const TShotSink& sink);
