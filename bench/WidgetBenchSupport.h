#pragma once

// main() of a benchmark of widgets: they are drawn offscreen unless the
// environment chooses a platform.

#include <benchmark/benchmark.h>

#include <QApplication>

namespace bench {

inline int RunWidgetBenchmarks(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
