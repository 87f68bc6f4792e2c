/*
 * Keeps the older log's file name and a receiver object. PostLine queues each entry as a call on
 * the receiver's thread, where AddToLog opens the file, appends one formatted line and closes the
 * file again. InitLogs must run before PostLine succeeds, and after DoneLogs PostLine returns
 * false.
 */
#include "superlog.h"

#include "wlog.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <memory>

namespace superlog {
namespace {
QString FileName;
bool FirstWrite = true;
std::unique_ptr<QObject> Sink; // the receiver of posted entries
} // namespace

bool InitLogs(const QString& fileName)
{
    FileName = fileName.isEmpty() ? DefaultLogFileName() : fileName;
    // Reset on every InitLogs, so the run's first append to an existing file starts with an empty
    // line.
    FirstWrite = true;
    if (!Sink)
        Sink = std::make_unique<QObject>();
    return true;
}

void DoneLogs()
{
    Sink.reset();
}

QString LogFileName()
{
    return FileName;
}

bool PostLine(TDateTime time, const QString& text)
{
    if (!Sink)
        return false;
    return QMetaObject::invokeMethod(
        Sink.get(), [time, text] { AddToLog(text, time); }, Qt::QueuedConnection);
}

bool AddToLog(const QString& text, TDateTime time)
{
    QFile f(FileName);
    QByteArray out;
    if (QFileInfo::exists(FileName)) {
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        if (FirstWrite)
            out += "\r\n";
    } else if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // Cleared after a fresh creation too, so a new file gets no leading empty line.
    FirstWrite = false;
    out += (FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), time) +
            QStringLiteral(" : ") + text + QStringLiteral("\r\n"))
               .toUtf8();
    // True only when the separator and the whole line went out; the file closes when f leaves
    // scope.
    return f.write(out) == out.size();
}

} // namespace superlog
