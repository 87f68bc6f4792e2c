// fleet_bench: one sarnpoll round over a fleet of emulated meters on paced gateways.
//
//   fleet_bench [METERS [GATEWAYS [BAUD [LETTERS]]]]     default 20 4 9600 C
//
// The default reads the current values only: a fresh archive read with L, D or M fetches the
// meter's whole history, minutes per meter on a paced line; give CLDME for that round.
//
// The emulator (sarn-meter-sim --fleet) carries every byte at the line's rate and counts the
// wire time of each gateway; the round's wall time is set against the busiest gateway's wire
// time, which no poll of that gateway can beat. The round's resident memory and CPU come from
// the kernel's accounting of the sarnpoll process; the memory per meter is measured against a
// round of one meter, less the archive each meter adds. Timings on a shared machine vary.

#include "sbdfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>

namespace {

struct Usage
{
    double cpuS = 0;
    long maxRssKb = 0;
};

Usage ChildrenUsage()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            u.ru_maxrss};
}

QJsonObject ReadJson(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                       : QJsonObject();
}

QList<double> WireMs(const QJsonObject& manifest)
{
    QList<double> w;
    for (const auto& g : manifest["gateways"].toArray())
        w.append(g.toObject()["wire_ms"].toDouble());
    return w;
}

struct Round
{
    bool ok = false;
    int exitCode = -1;
    double wallS = 0;
    Usage usage;
    int meters = 0;
    int read = 0;
};

// One sarnpoll round; the process is the only child reaped during it, so the children's
// accounting before and after gives its CPU, and its peak memory when it is the largest.
Round Poll(const QStringList& archives, const QString& letters)
{
    Round r;
    const Usage before = ChildrenUsage();
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(SARNPOLL_PATH),
            QStringList{QStringLiteral("--json"), QStringLiteral("--info"), letters} + archives);
    if (!p.waitForFinished(-1))
        return r;
    r.wallS = double(clock.nsecsElapsed()) / 1e9;
    const Usage after = ChildrenUsage();
    r.usage.cpuS = after.cpuS - before.cpuS;
    r.usage.maxRssKb = after.maxRssKb;
    r.exitCode = p.exitCode();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QStringLiteral("archive"))) {
            ++r.meters;
            r.read += o[QStringLiteral("result")].toString() == QStringLiteral("ok");
        }
    }
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int meters = args.size() > 0 ? args[0].toInt() : 20;
    const int gateways = args.size() > 1 ? args[1].toInt() : 4;
    const QString baud = args.size() > 2 ? args[2] : QStringLiteral("9600");
    const QString letters = args.size() > 3 ? args[3] : QStringLiteral("C");
    if (meters < 2 || gateways < 1 || meters % gateways != 0) {
        std::fprintf(stderr, "usage: fleet_bench [METERS [GATEWAYS [BAUD [LETTERS]]]]; "
                             "METERS at least 2 and a multiple of GATEWAYS\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString manifest = dir.filePath(QStringLiteral("manifest.json"));
    QProcess sim;
    sim.start(QStringLiteral(SARN_SIM_PATH),
              {QStringLiteral("--fleet"),
               QStringLiteral("%1x%2").arg(gateways).arg(meters / gateways),
               QStringLiteral("--pace"), baud, QStringLiteral("--manifest"), manifest,
               QStringLiteral("--model"), QStringLiteral("3ph")});
    QStringList archives;
    QString baselineArchive; // a second archive of the last meter, for the round of one
    for (int g = 0; g < gateways; ++g) {
        while (!sim.canReadLine() && sim.state() != QProcess::NotRunning)
            sim.waitForReadyRead(1000);
        const QStringList line = QString::fromLatin1(sim.readLine()).trimmed().split(' ');
        if (line.size() < 2) {
            std::fprintf(stderr, "the emulator did not start: %s\n",
                         sim.readAllStandardError().constData());
            return 1;
        }
        for (const QString& address : line.mid(1)) {
            for (const bool baseline : {false, true}) {
                if (baseline && !(g == gateways - 1 && address == line.last()))
                    continue;
                TSBDFile f;
                f.SetConnectionType(3);
                f.SetTCPAddress(line.first());
                f.SetAddress(address);
                f.SetPhases(3);
                const QString path = dir.filePath(
                    QString::fromLatin1(baseline ? "one%1.sbd" : "m%1.sbd").arg(address));
                QString error;
                if (!f.SaveToFile(path, error)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
                    return 1;
                }
                (baseline ? baselineArchive : archives.emplace_back()) = path;
            }
        }
    }

    // A round of one meter first: the memory every round needs whatever its size.
    const Round one = Poll({baselineArchive}, letters);
    QThread::msleep(700); // the manifest is rewritten within half a second
    const QList<double> wireBefore = WireMs(ReadJson(manifest));
    const Round all = Poll(archives, letters);
    QThread::msleep(700);
    const QJsonObject m = ReadJson(manifest);
    const QList<double> wireAfter = WireMs(m);
    sim.kill();
    sim.waitForFinished(3000);
    if (!one.ok || !all.ok) {
        std::fprintf(stderr, "sarnpoll did not finish\n");
        return 1;
    }
    double busiest = 0;
    for (qsizetype g = 0; g < wireAfter.size() && g < wireBefore.size(); ++g)
        busiest = std::max(busiest, wireAfter[g] - wireBefore[g]);
    qint64 archiveBytes = 0;
    for (const QString& a : archives)
        archiveBytes += QFileInfo(a).size();
    const int n = int(archives.size());
    const double perMeterKb =
        (double(all.usage.maxRssKb - one.usage.maxRssKb) - double(archiveBytes) / 1024) /
        std::max(1, n - 1);
    std::printf("fleet_bench: %d meters on %d gateways, %s Bd, %s (plus a round of 1 meter)\n", n,
                gateways, qPrintable(baud), qPrintable(letters));
    std::printf("  meters read ok           %d of %d (sarnpoll exit %d)\n", all.read, all.meters,
                all.exitCode);
    std::printf("  round wall time          %.2f s\n", all.wallS);
    std::printf("  busiest gateway wire     %.2f s\n", busiest / 1000);
    std::printf("  wall / wire              %.3f\n",
                busiest > 0 ? all.wallS * 1000 / busiest : 0.0);
    std::printf("  overlaps at gateways     %d\n", m["overlaps"].toInt(-1));
    std::printf("  peak RSS                 %ld KB (round of 1 meter: %ld KB)\n",
                all.usage.maxRssKb, one.usage.maxRssKb);
    std::printf("  archives                 %.1f KB per meter\n", double(archiveBytes) / 1024 / n);
    std::printf("  RSS per meter beyond its archive  %.1f KB\n", perMeterKb);
    std::printf("  CPU per meter            %.2f ms (round %.2f s user+system)\n",
                all.usage.cpuS * 1000 / n, all.usage.cpuS);
    return all.exitCode == 0 && m["overlaps"].toInt(-1) == 0 ? 0 : 1;
}
