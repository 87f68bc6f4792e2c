// 1 MB of line output through the serial terminal: the bytes go to libvterm in
// the chunks a serial port delivers (the kernel hands over at most 4 KB at a
// time), and the view paints its visible part offscreen into an image.
//
// BM_TerminalLineOutputShown paints as the window does: at most once per frame
// (TTerminalView::FrameInterval), whatever the rate of the output.
// BM_TerminalLineOutput paints after every chunk, the worst case of a view that
// never skips a frame. Target on the build machine: at least 10 MB/s
// (bytes_per_second) with 4 KB chunks as shown.

#include "Terminal.h"
#include "WidgetBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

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
