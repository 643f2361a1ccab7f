// The main of a benchmark program that needs no more than a HOME and a
// data folder of its own (BenchHome): sets them up, hands the data folder
// to the program's benchmarks through `data`, and runs them.
#pragma once

#include <string>

#include <benchmark/benchmark.h>

#include "transferrun.h"

namespace transferbench {

inline int RunInBenchHome(const std::string& prefix, std::string& data, int argc, char** argv)
{
    BenchHome home(prefix);
    if (!home.Ok())
        return 1;
    data = home.DataDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace transferbench
