#pragma once

// The main of a benchmark executable: the Qt application object the code under measure needs, then
// the registered benchmarks with their command-line options. A benchmark that prepares something first
// (a profile directory, a running core) builds `bench::Main`, prepares, and returns `run()`; one that
// prepares nothing ends its file with ZELVIN_BENCH_MAIN(QCoreApplication) or
// ZELVIN_BENCH_MAIN(QApplication).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <type_traits>

namespace bench {

template <typename App>
class Main {
public:
    Main(int& argc, char** argv) : argc_(argc), argv_(argv), app_(argc, argv) {}

    // Runs the benchmarks the command line selects; 1 for an option it does not know.
    int run()
    {
        benchmark::Initialize(&argc_, argv_);
        if (benchmark::ReportUnrecognizedArguments(argc_, argv_))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

private:
    // Widgets draw offscreen unless QT_QPA_PLATFORM names a platform; set before the application reads it.
    static bool choosePlatform()
    {
        if (!std::is_same_v<App, QCoreApplication> && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return true;
    }

    int& argc_;
    char** argv_;
    bool platformChosen_ = choosePlatform();
    App app_;
};

}  // namespace bench

#define ZELVIN_BENCH_MAIN(App)                     \
    int main(int argc, char** argv)                \
    {                                              \
        return bench::Main<App>(argc, argv).run(); \
    }
