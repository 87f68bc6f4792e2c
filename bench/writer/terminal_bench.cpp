// 1 MB of line output through the serial terminal: the bytes go to libvterm in
// the chunks a serial port delivers (the kernel hands over at most 4 KB at a
// time), and the view paints its visible part offscreen into an image.
//
// BM_TerminalLineOutputShown paints as the window does: at most once per frame
// (TTerminalView::FrameInterval), whatever the rate of the output.
// BM_TerminalLineOutput paints after every chunk, the worst case of a view that
// never skips a frame. Target on the build machine: at least 10 MB/s
// (bytes_per_second) with 4 KB chunks as shown.
// BM_TerminalHostileOutput: 10 MB of hostile data, each 4 KB chunk under 50 ms.

#include "Terminal.h"
#include "WidgetBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <iterator>

namespace {

// Log-like lines of varying length, every eighth with a coloured field.
QByteArray LineOutput(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 128);
    for (int n = 0; out.size() < bytes; ++n) {
        QByteArray line = QByteArray::number(n).rightJustified(7, '0') + ": ";
        if (n % 8 == 0)
            line += "\x1b[1;32mOK\x1b[0m ";
        line += QByteArray("+CSQ: 21,99 AT+CREG? the converter answers ").left(20 + n % 40);
        out += line + "\r\n";
    }
    out.truncate(bytes);
    return out;
}

void BM_TerminalLineOutput(benchmark::State& state)
{
    const QByteArray data = LineOutput(1 << 20);
    const qsizetype chunk = state.range(0);
    TTerminalView view;
    view.resize(view.sizeHint());
    view.show();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.Screen()->Clear();
        for (qsizetype at = 0; at < data.size(); at += chunk) {
            view.Screen()->Feed(data.mid(at, chunk));
            view.Render(image);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["paints"] = double((data.size() + chunk - 1) / chunk);
}
BENCHMARK(BM_TerminalLineOutput)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_TerminalLineOutputShown(benchmark::State& state)
{
    const QByteArray data = LineOutput(1 << 20);
    const qsizetype chunk = state.range(0);
    TTerminalView view;
    view.resize(view.sizeHint());
    view.show();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    int64_t paints = 0;
    for (auto _ : state) {
        view.Screen()->Clear();
        for (qsizetype at = 0; at < data.size(); at += chunk) {
            view.Screen()->Feed(data.mid(at, chunk));
            if (view.FrameDue()) {
                view.Render(image);
                ++paints;
            }
        }
        // The last output is always shown.
        view.Render(image);
        ++paints;
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["paints"] = double(paints) / double(state.iterations());
}
BENCHMARK(BM_TerminalLineOutputShown)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

// 10 MB of hostile line data (the parameter floods that crashed libvterm before the
// guard, endless strings, screen-filling and scrolling sequences with huge counts)
// in 4 KB chunks, fed and painted as the window does. Counters: the slowest chunk
// and the mean per chunk in milliseconds (target: under 50 ms per chunk).
QByteArray HostileOutput(qsizetype bytes)
{
    const QByteArray esc("\x1b");
    QByteArray flood = esc + "[";
    for (int i = 0; i < 200; ++i)
        flood += "1;";
    flood += "m";
    const QByteArray parts[] = {
        esc + "[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m",  // the 35-byte crash
        flood,
        esc + "]0;" + QByteArray(3000, 't') + "\x07",  // an over-long title
        esc + "P" + QByteArray(5000, 'q') + esc + "\\", // an over-long DCS
        esc + "#8",                                      // fill the screen with E
        esc + "[99999999L" + esc + "[99999999M",         // insert and delete lines
        esc + "[99999999@" + esc + "[99999999P",         // insert and delete characters
        esc + "[1;24r" + QByteArray(100, '\n'),          // scroll the region
        esc + "[2J" + esc + "[3;1H",
        esc + "[99999999b",                              // repeat the last character
        [&] {                                            // a chunk of the longest repeats passed
            QByteArray reps;
            for (int i = 0; i < 512; ++i)
                reps += esc + "[2000b";
            return reps;
        }(),
        QByteArray("text between the sequences\r\n"),
        esc + "[" + QByteArray(300, '\0') + "m",
    };
    QByteArray out;
    out.reserve(bytes + 8192);
    for (int n = 0; out.size() < bytes; ++n)
        out += parts[n % std::size(parts)];
    out.truncate(bytes);
    return out;
}

void BM_TerminalHostileOutput(benchmark::State& state)
{
    const QByteArray data = HostileOutput(qsizetype(state.range(0)) << 20);
    constexpr qsizetype chunk = 4096;
    TTerminalView view;
    view.resize(view.sizeHint());
    view.show();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    qint64 slowest = 0, total = 0, chunks = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        view.Screen()->Clear();
        for (qsizetype at = 0; at < data.size(); at += chunk) {
            timer.start();
            view.Screen()->Feed(data.mid(at, chunk));
            if (view.FrameDue())
                view.Render(image);
            const qint64 ns = timer.nsecsElapsed();
            slowest = std::max(slowest, ns);
            total += ns;
            ++chunks;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["slowest_chunk_ms"] = double(slowest) / 1e6;
    state.counters["mean_chunk_ms"] = double(total) / double(chunks) / 1e6;
    state.counters["dropped"] = double(view.Screen()->Guard().Dropped());
}
BENCHMARK(BM_TerminalHostileOutput)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two halves apart: libvterm taking the megabyte, and one paint of a full screen.
void BM_TerminalFeed(benchmark::State& state)
{
    const QByteArray data = LineOutput(1 << 20);
    TTerminalScreen screen;
    for (auto _ : state) {
        screen.Clear();
        for (qsizetype at = 0; at < data.size(); at += 4096)
            screen.Feed(data.mid(at, 4096));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}
BENCHMARK(BM_TerminalFeed)->Unit(benchmark::kMillisecond);

void BM_TerminalPaint(benchmark::State& state)
{
    TTerminalView view;
    view.resize(view.sizeHint());
    view.show();
    view.Screen()->Feed(LineOutput(8192));
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.Render(image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TerminalPaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
