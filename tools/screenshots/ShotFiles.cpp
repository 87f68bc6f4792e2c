/*
 * Holds the pictures' folder and the failure count shared by both programs. Save grabs a widget,
 * writes it as a PNG under OutDir and prints its path.
 */
#include "ShotFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QWidget>

#include <cstdio>

QString OutDir;
int Failures = 0;

void Settle(int ms)
{
    QDeadlineTimer d(ms);
    // Always runs for the full ms, even when no events arrive.
    while (!d.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Save(QWidget* w, const QString& name, bool settle)
{
    if (settle)
        Settle();
    const QString path = QDir(OutDir).filePath(name + QStringLiteral(".png"));
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        ++Failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}
