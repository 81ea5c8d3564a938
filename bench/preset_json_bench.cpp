// Reading and writing preset JSON: the top patcher's state (what a host saves and restores) and a hostile state
// whose keys all share one tag hash (two four-byte blocks with equal tags, combined in every order).
#include "runtime/PresetJson.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kTopPatcherState = R"({"Dry":{"value":0.5},"HighPassFilter":{"value":40.0},"InstrumentRange":{"value":0.0},)"
                                     R"("LowPassFilter":{"value":8000.0},"Range":{"value":1.0},"Sub-1":{"value":1.0},"Sub-2":{"value":0.5},)"
                                     R"("SubMix":{"value":0.7},"Wave":{"value":0.0},"__presetid":"prt",)"
                                     R"("__sps":{"HPF":null,"LPF":null,"instrument_tracking_filter":null,"tracking_filters":null}})";

std::string collidingKeys(int blocks)
{
    std::string text = "{";
    for (long i = 0; i < (1L << blocks); ++i) {
        text += i == 0 ? "\"" : ",\"";
        for (int b = 0; b < blocks; ++b)
            text += (i >> b) & 1 ? "AaAo" : "bbb0";
        text += "\":1";
    }
    return text + "}";
}

void BM_ReadTopPatcherState(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PRT::patcherStateFromJSONString(kTopPatcherState));
}
BENCHMARK(BM_ReadTopPatcherState);

void BM_WriteTopPatcherState(benchmark::State& state)
{
    const auto preset = PRT::patcherStateFromJSONString(kTopPatcherState);
    for (auto _ : state)
        benchmark::DoNotOptimize(PRT::patcherStateToJSONString(*preset));
}
BENCHMARK(BM_WriteTopPatcherState);

void BM_ReadCollidingKeys(benchmark::State& state)
{
    const std::string text = collidingKeys(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PRT::patcherStateFromJSONString(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCollidingKeys)->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
