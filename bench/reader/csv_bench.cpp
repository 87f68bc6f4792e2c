// sarnfile csv on an archive at the size limit (1 GiB: 33 million half-hour load
// lines), run as a user runs it, its output thrown away. The archive is written
// into the benchmark's temporary folder and removed afterwards.
//
// Counters: the tool's peak memory (peak_mb, the child's maximum resident size)
// and the lines written. Target: under 200 MB for every table.

#include "sbdfile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>

extern char** environ;

namespace {

void PutI32(QByteArray& out, int32_t v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

void PutF64(QByteArray& out, double v)
{
    char b[8];
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToLittleEndian<quint64>(bits, b);
    out.append(b, 8);
}

// A version 5 archive of exactly SBDMaxFileSize bytes: a month, a day and as many
// load lines as fit, 30 minutes apart from 1 January 2000, written in pieces.
bool WriteArchiveAtTheLimit(const QString& path, qint64& loads)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    constexpr int CurLine = 128, LoadLine = 32;
    QByteArray head("Sarn SBD File\r\n\x1b\x1b", 17);
    PutI32(head, 5);
    PutI32(head, 0); // currents
    const auto curLine = [&](QByteArray& out, double dt) {
        PutF64(out, dt);
        for (int k = 0; k < 15; ++k)
            PutF64(out, 100.0 + k);
    };
    PutI32(head, 1);
    curLine(head, EncodeDate(2000, 1, 1));
    PutI32(head, 1);
    curLine(head, EncodeDate(2000, 1, 1));
    QByteArray tail;
    PutI32(tail, 0);        // events
    tail.append(char(3));   // phases
    PutI32(tail, 0);        // address
    PutI32(tail, 0);        // memo
    tail.append(char(0));   // no password
    PutI32(tail, 0);        // modem initialisation
    PutI32(tail, 0);        // phone
    PutI32(tail, 0);        // TCP address
    PutI32(tail, 3);        // connection type
    PutI32(tail, -1);       // port number
    PutI32(tail, 0);        // port path
    PutI32(tail, 0);        // parameters
    tail.append(char(0));   // IMEI mode
    PutI32(tail, 0);        // IMEI
    loads = (SBDMaxFileSize - head.size() - 4 - tail.size()) / LoadLine;
    PutI32(head, int32_t(loads));
    if (f.write(head) != head.size())
        return false;
    const TDateTime first = EncodeDate(2000, 1, 1);
    QByteArray chunk;
    for (qint64 i = 0; i < loads; ++i) {
        PutF64(chunk, first + double(i + 1) / 48.0);
        PutF64(chunk, 0.1 + double(i % 997) / 1000.0);
        PutF64(chunk, 0.01 * double(i % 10));
        PutF64(chunk, 0.001 * double(i % 7));
        if (chunk.size() >= (1 << 20)) {
            if (f.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    Q_UNUSED(CurLine);
    return f.write(chunk) == chunk.size() && f.write(tail) == tail.size();
}

struct TLimitArchive
{
    QTemporaryDir Dir;
    QString Path;
    qint64 Loads = 0;
    TLimitArchive()
    {
        Path = Dir.filePath(QStringLiteral("limit.sbd"));
        if (!WriteArchiveAtTheLimit(Path, Loads))
            qFatal("cannot write the benchmark archive");
    }
};

TLimitArchive& Archive()
{
    static TLimitArchive a;
    return a;
}

// Runs sarnfile csv on the archive; peak_mb is the child's maximum resident size.
void CsvOf(benchmark::State& state, const char* table)
{
    TLimitArchive& a = Archive();
    double peakMB = 0;
    for (auto _ : state) {
        // Spawned and waited for here, so that its resource use is its own.
        const QByteArray program = QByteArrayLiteral(SARNFILE_PATH);
        const QByteArray file = QFile::encodeName(a.Path);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("csv"),
                        const_cast<char*>(file.constData()), const_cast<char*>(table), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("sarnfile did not start");
            return;
        }
        int status = 0;
        struct rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("sarnfile csv failed");
            return;
        }
        peakMB = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["peak_mb"] = peakMB;
    state.counters["archive_mb"] = double(QFile(a.Path).size()) / (1024 * 1024);
    state.counters["load_lines"] = double(a.Loads);
}

void BM_CsvMonthOfAnArchiveAtTheLimit(benchmark::State& state)
{
    CsvOf(state, "month");
}
BENCHMARK(BM_CsvMonthOfAnArchiveAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CsvLoadOfAnArchiveAtTheLimit(benchmark::State& state)
{
    CsvOf(state, "load");
}
BENCHMARK(BM_CsvLoadOfAnArchiveAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
